#pragma once
// The game-state values behind the Discord activity texts, read from captures of guest
// memory that the runner wrote, with the two texts made from them: the presence logic
// checked against saved game states without running the game.
#include <filesystem>
#include <span>
#include <string>

namespace qorn {
struct FileReader;
struct GuestActivity;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::cli {

// The variables of a capture's "guest-memory.bin", whose byte at offset X is the guest byte
// at address X; a variable past the file's end is refused.
GuestActivity presence_snapshot_reader(const FileReader& capture);

// "qorn-presence-v1": one object per capture directory, in the order given. The disc must be
// the supported release; its stage names name the stages.
std::string run_presence_inspection(const std::filesystem::path& iso,
                                    std::span<const std::filesystem::path> capture_directories,
                                    const TargetKnowledge& knowledge);

} // namespace qorn::cli
