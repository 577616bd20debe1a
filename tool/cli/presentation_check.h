#pragma once
// The presentation check (check-presentation): without a visible window it goes through the
// runner's settings file, the showing of completed frames on a window at resolution scales 1
// and 4 and every display aspect, texture sampling under the render-distance setting, window
// resizing, and, given the game, a live boot in which the graphics settings change while it
// runs. Every assertion is numbered in the order it runs; the first that fails ends the check
// with "Completed-frame presentation check {n} failed".
#include <filesystem>
#include <span>
#include <string>

namespace qorn {
struct TargetKnowledge;
struct CompiledFunction;
} // namespace qorn

namespace qorn::cli {

// Writes its files into `directory`, which must not exist yet; `xbe` and `iso` are both empty
// for a run without the game. Returns the report, "qorn-presentation-check-v1", also written
// to "report.json" there.
std::string check_presentation(const std::filesystem::path& directory, const std::filesystem::path& xbe,
                               const std::filesystem::path& iso, const TargetKnowledge& knowledge,
                               std::span<const CompiledFunction> functions);

} // namespace qorn::cli
