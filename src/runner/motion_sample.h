#pragma once
// A snapshot of the game's own motion variables at fixed guest addresses: the mode, the
// ball's state and position, the selections and the stage. The motion report, the run's
// summary and the benchmark window all use this one text.
#include <string>

namespace qorn {

class Memory;

// One JSON object without a line feed. A float that is not finite is written as null. An
// unmapped address raises the guest memory fault.
std::string sample_motion(const Memory& memory);

} // namespace qorn
