#pragma once
// Corrections of the game's English dialog scripts, applied to the bytes of a whole script
// right after the game has read it from the disc. The disc itself is never changed.
#include <cstdint>
#include <span>
#include <string_view>

namespace qorn {

struct TargetKnowledge;

// `path` is the guest path of the open file, `offset` the file offset at which the read
// began. Only a whole, unaltered script in a folder "dlg" is corrected; returns whether the
// bytes were changed.
bool patch_dialog_script(std::string_view path, std::uint64_t offset, std::span<std::uint8_t> bytes,
                         const TargetKnowledge& knowledge);

} // namespace qorn
