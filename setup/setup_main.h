#pragma once
// The entry of the setup program: its event log, then one of its modes by the command line:
// the window for an installation or an uninstallation, a silent installation or
// uninstallation, or a picture of the window.
#include <cstdint>
#include <string>

#include "setup_context.h"

namespace qorn::setup {

// The exit code: 0 when the chosen mode finished, 1 when it failed.
int setup_main(int argc, char** argv, const SetupResources& resources, const TargetKnowledge& knowledge);

// One or more decimal digits and nothing else, at most 4294967295; else "Invalid numeric
// installer option".
std::uint32_t parse_option_number(const std::string& text);

} // namespace qorn::setup
