/*
 * Finds the lowest stack address of the running guest thread and tests whether a hook's frame fits
 * above it.
 */
#include "hooks/guest_frames.h"

#include "hooks/host_provider.h"
#include "kernel/guest_thread.h"

namespace qorn {

std::uint32_t guest_stack_limit(const Xbox::State& state)
{
    return state.current_thread != nullptr ? state.current_thread->stack_base : 0;
}

bool guest_stack_has_room(const Xbox::State& state, std::uint32_t esp, std::uint32_t bytes)
{
    // Added in 64 bits, since a limit near the top of the address space plus `bytes` could wrap.
    return std::uint64_t{esp} >= std::uint64_t{guest_stack_limit(state)} + bytes;
}

bool guest_stack_has_room(const Cpu& cpu, std::uint32_t esp, std::uint32_t bytes)
{
    const Xbox::State* state = bound_state(cpu);
    const std::uint32_t limit = state != nullptr ? guest_stack_limit(*state) : 0;
    return std::uint64_t{esp} >= std::uint64_t{limit} + bytes;
}

} // namespace qorn
