#pragma once
// Two guest-memory routines of the controller library's answers: a thread's last-error value,
// and the slot table of open input handles.
#include <array>
#include <cstdint>

namespace qorn {

namespace Xbox {
class State;
}

struct InputHandleSlot {
    std::uint32_t handle = 0; // 0: free
    std::uint32_t port = 0;
};
using InputHandleTable = std::array<InputHandleSlot, 32>;

// Stores `code` as the last error of the thread whose control block is at `control_block`;
// a fault on the way writes nothing.
void set_guest_last_error(Xbox::State& state, std::uint32_t control_block, std::uint32_t code);

// The first slot holding `handle`, or the table's size when none does.
std::uint32_t find_input_handle_slot(const InputHandleTable& table, std::uint32_t handle);

} // namespace qorn
