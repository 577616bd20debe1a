#pragma once
// Proof, against the user's disc image and without running the game, that the subtitle
// corrections rewrite exactly the reads they should and that every corrected script still
// parses with its cue labels, entries, timing and style codes, in the English font.
#include <filesystem>
#include <string>

namespace qorn {
struct TargetKnowledge;
}

namespace qorn::inspection {

// "qorn-subtitle-check-v1" listing every changed entry before and after; the first check
// that fails ends the command with "Subtitle check failed: " and the check's text.
std::string run_subtitle_check(const std::filesystem::path& iso, const TargetKnowledge& knowledge);

} // namespace qorn::inspection
