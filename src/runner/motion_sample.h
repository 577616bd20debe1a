#pragma once
// A snapshot of the game's own motion variables at fixed guest addresses: the mode, the
// ball's state and position, the selections and the stage. The motion report, the run's
// summary and the benchmark window all use this one text.
#include <cstdint>
#include <string>

namespace qorn {

class Memory;

// The game's mode word and its ball's state byte, which the benchmark window also follows.
inline constexpr std::uint32_t motion_mode_address = 0x006C9354;
inline constexpr std::uint32_t motion_ball_state_address = 0x00738DF3;

// One JSON object without a line feed. A float that is not finite is written as null. An
// unmapped address raises the guest memory fault.
std::string sample_motion(const Memory& memory);

} // namespace qorn
