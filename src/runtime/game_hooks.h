#pragma once
// The native game hooks that patched sites of translated code call by name. The game hooks
// define them; translated code also declares the ones it uses, with the same types.
#include <cstdint>

#include "runtime/floating_state.h"
#include "runtime/processor.h"

namespace qorn {

class Memory;

// Runs the bound platform routine at `routine` and completes its guest return.
void native_platform(Cpu& cpu, Memory& memory, std::uint32_t routine);
// At the patched head of the game's main loop; fills `frame_step` for this host frame.
void native_frame_begin(Cpu& cpu, Memory& memory, std::uint32_t loop_head);
// Paces the host frame.
void native_frame_wait(Cpu& cpu, Memory& memory);
// Records or replays the frame's presentation routines; address 0 replays.
void native_menu_layout(Cpu& cpu, Memory& memory, std::uint32_t routine, bool record);
// Stores the logic frame's view of an animation clip for the intermediate frames.
void frame_clip_commit(Memory& memory, std::uint32_t clip, std::uint32_t range, float value,
                       float rate);

} // namespace qorn
