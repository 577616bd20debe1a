#pragma once
// Stock-taking of a disc image of the supported release: an inventory with the digest of
// every file, the executable (and on request the shader programs, or every file) extracted,
// a summary and the executable's inspection report beside them.
#include <filesystem>
#include <string>
#include <string_view>

namespace qorn {
struct TargetKnowledge;
}

namespace qorn::inspection {

enum class PreparationMode { executable, shaders, everything };

// "qorn-disc-preparation-v1", which is also written to disc-summary.json. A later run into
// the same folder reuses the files an earlier one extracted.
std::string run_prepare_command(const std::filesystem::path& iso, const std::filesystem::path& output,
                                PreparationMode mode, const TargetKnowledge& knowledge);

// The extension of a disc file name as the inventory counts it: from its last dot, lower
// case, "" when it has none.
std::string disc_name_extension(std::string_view name);

} // namespace qorn::inspection
