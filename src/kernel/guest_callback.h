#pragma once
// Guest routines that native code runs on top of a guest thread's stack: user APCs, the
// completion callbacks of the game's libraries, and queued DPCs.
#include <cstdint>
#include <initializer_list>

#include "kernel/state.h"
#include "runtime/processor.h"

namespace qorn::Xbox {

inline constexpr std::uint32_t user_apc_limit = 1024;

// Runs `routine` with the stdcall `arguments` on `cpu` and gives the record back as it was,
// also when the routine raises.
void call_guest_callback(State& state, Cpu& cpu, std::uint32_t routine,
                         std::initializer_list<std::uint32_t> arguments, bool caller_cleans);

// Runs the current thread's queued user APCs when it may take them; true when any ran.
bool deliver_user_apcs(State& state);
// The same after finishing the background requests that are done, whose completions queue
// user APCs of their own.
bool poll_and_deliver_user_apcs(State& state);

// False when the DPC is queued already, its arguments unchanged.
bool queue_dpc(State& state, std::uint32_t dpc, std::uint32_t argument1, std::uint32_t argument2);

} // namespace qorn::Xbox
