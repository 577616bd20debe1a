#pragma once
// What the tool says about a game executable: the inspection report of everything the
// loader learned (also printed when a command refuses an executable that is not the
// supported one), and the check that the loader fills a guest image the way the game's own
// loader does.
#include <string>

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::inspection {

// "qorn-xbe-v1". Fails only when a section's digest cannot be computed.
std::string run_inspect_command(const Xbe& xbe, const TargetKnowledge& knowledge);

// "qorn-image-check-v1". Loads the supported executable twice into a scratch image filled
// with 0xA5 (preloaded sections only, then all) and proves every loaded byte equal to the
// file and every other byte of the sections zero; the first difference fails the command.
std::string run_check_image_command(const Xbe& xbe, const TargetKnowledge& knowledge);

// The supported target's identifier: its prefix and the first eight digits of its digest in
// lower case.
std::string target_identifier(const TargetKnowledge& knowledge);

} // namespace qorn::inspection
