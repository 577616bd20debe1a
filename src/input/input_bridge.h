#pragma once
// The game's input library answered natively: seven routines, known by their guest
// addresses, that the native platform dispatcher routes here. Each reads its stdcall
// arguments from the guest stack, works on the library's records in guest memory and the
// input service, and returns to the guest as the routine would.
#include <array>
#include <cstdint>

#include "kernel/state.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {

namespace input_routine {
inline constexpr std::uint32_t init_devices = 0x003417A3;
inline constexpr std::uint32_t open = 0x00342242;
inline constexpr std::uint32_t close = 0x00342298;
inline constexpr std::uint32_t get_state = 0x003422A4;
inline constexpr std::uint32_t set_state = 0x00342317;
inline constexpr std::uint32_t get_devices = 0x00342371;
inline constexpr std::uint32_t get_device_changes = 0x00342393;
} // namespace input_routine

// The library's device type records: the gamepad type, which the bridge keeps up to date,
// and a second type that is accepted where a type is checked but never connected.
inline constexpr std::uint32_t gamepad_device_type = 0x0034148C;
inline constexpr std::uint32_t other_device_type = 0x003414F0;

void input_call(Xbox::State& state, Cpu& cpu, std::uint32_t routine);

// The first slot whose handle is `handle` (0 finds a free slot), or the end of the table.
Xbox::InputHandleSlot* find_input_handle_slot(std::array<Xbox::InputHandleSlot, Xbox::input_handle_slots>& slots,
                                              std::uint32_t handle);

// Stores a Win32 error code as the guest thread's last error: in the error block that the
// executable's thread-local storage slot of the thread (control block at `fs_base`) points at.
void set_guest_last_error(Xbox::State& state, std::uint32_t fs_base, std::uint32_t code);

} // namespace qorn
