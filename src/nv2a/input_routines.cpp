/*
 * Stores a thread's last-error code through its guest thread-local slots, and searches the table
 * of open input handles.
 */
#include "nv2a/input_routines.h"

#include "kernel/state.h"
#include "runtime/memory.h"

namespace qorn {

void set_guest_last_error(Xbox::State& state, std::uint32_t control_block, std::uint32_t code)
{
    Memory& memory = state.memory;
    const std::uint32_t slots = memory.load<std::uint32_t>(control_block + 4);
    const std::uint32_t index = memory.load<std::uint32_t>(state.tls_index_address);
    const std::uint32_t error_block = memory.load<std::uint32_t>(slots + 4 * index);
    memory.store<std::uint32_t>(error_block + 8, code);
}

std::uint32_t find_input_handle_slot(const InputHandleTable& table, std::uint32_t handle)
{
    std::uint32_t slot = 0;
    // The bound is tested before the slot is read; searching for handle 0 finds the first free
    // slot.
    while (slot < table.size() && table[slot].handle != handle)
        ++slot;
    return slot;
}

} // namespace qorn
