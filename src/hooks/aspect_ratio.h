#pragma once
// The display aspect mode carried into the running game: its widescreen setting, its layout
// constants and its own two refresh routines.
#include <cstdint>

#include "kernel/state.h"

namespace qorn {

inline constexpr std::uint32_t aspect_refresh_routines[2] = {0x000ADCA0, 0x000ADD70};

// Stack below the current thread's stack pointer that a change needs: the 64-byte frame the
// refresh routines are entered with and room for what they call.
inline constexpr std::uint32_t aspect_refresh_headroom = 1800;

// Aspect 0 = 4:3, 1 = 16:9, 2 = 21:9. Runs the refresh routines on a copy of the current
// guest thread's processor record, below its stack pointer.
void change_game_aspect_ratio(Xbox::State& state, std::uint32_t aspect);

} // namespace qorn
