/*
 * Records what a memory service was asked and what it left behind, in two ring buffers of the
 * kernel state. begin_memory_operation must run before the service, while its arguments are still
 * on the guest stack, and finish_memory_operation after it, on the same record. Both read guest
 * memory through guest_memory_span, which gives an empty view instead of a fault, so that tracing
 * cannot stop the guest on a bad pointer.
 */
#include "kernel/memory_trace.h"

#include <cstring>
#include <stdexcept>

#include "kernel/memory_lookup.h"
#include "runtime/memory.h"

namespace qorn::Xbox {
namespace {

std::uint32_t read_traced(const State& state, std::uint32_t address)
{
    const std::span<std::uint8_t> view = guest_memory_span(state, address, 4);
    // Fewer than four visible bytes read as 0, so the history cannot tell an unmapped pointer from
    // a stored zero.
    if (view.size() < 4)
        return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, view.data(), 4);
    return value;
}

} // namespace

std::span<std::uint8_t> guest_memory_span(const State& state, std::uint32_t address,
                                          std::uint32_t length)
{
    // Low plain addresses and everything from 0x80000000 up are answered from RAM directly; what
    // lies between must belong to a virtual allocation.
    if (address < state.ram.size || address >= 0x80000000) {
        if (address == 0 || is_refused_address(address))
            return {};
        const std::uint32_t offset = ram_offset(address);
        // Through an alias the range below image_end is hidden, while the same bytes stay readable
        // at their plain address.
        if ((address >= 0x80000000 && offset < state.image_end) || offset >= state.ram.size)
            return {};
        const std::uint64_t available = state.ram.size - offset;
        return {state.ram.host + offset,
                static_cast<std::size_t>(std::min<std::uint64_t>(length, available))};
    }
    auto found = containing_allocation(state.allocations, address);
    if (found == state.allocations.end() || !found->second.is_virtual())
        return {};
    const std::uint64_t available = std::uint64_t{found->first} + found->second.size - address;
    const auto clamped = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, available));
    try {
        return {state.memory.access(address, clamped), clamped};
    } catch (const std::runtime_error&) {
        return {};
    }
}

MemoryOperation begin_memory_operation(const State& state, const Cpu& cpu, std::uint32_t ordinal,
                                       unsigned argument_count, int base_pointer, int size_pointer)
{
    MemoryOperation operation{};
    operation.tick = state.vblank_count;
    operation.ordinal = ordinal;
    operation.thread = state.current_thread_id();
    const std::uint32_t stack = cpu.registers[esp];
    operation.callsite = read_traced(state, stack);
    operation.argument_count = argument_count;
    // The record has room for five arguments. The pointer indices select from these saved values,
    // so they must name one that was copied.
    for (unsigned i = 0; i < argument_count && i < 5; ++i)
        operation.arguments[i] = read_traced(state, stack + 4 + 4 * i);
    if (base_pointer != no_pointer)
        operation.base_before = read_traced(state, operation.arguments[base_pointer]);
    if (size_pointer != no_pointer)
        operation.size_before = read_traced(state, operation.arguments[size_pointer]);
    return operation;
}

void finish_memory_operation(State& state, const Cpu& cpu, MemoryOperation& operation,
                             int base_pointer, int size_pointer, FailureRule rule)
{
    operation.result = cpu.registers[eax];
    // The pointers come from the arguments saved at the start, because the service has already
    // returned and the stack may no longer hold them.
    if (base_pointer != no_pointer)
        operation.base_after = read_traced(state, operation.arguments[base_pointer]);
    if (size_pointer != no_pointer)
        operation.size_after = read_traced(state, operation.arguments[size_pointer]);
    switch (rule) {
    case FailureRule::status_negative:
        // The top bit decides: 0xC0000017 is negative as a signed number and counts as a failure,
        // 0 does not.
        operation.failed = static_cast<std::int32_t>(operation.result) < 0;
        break;
    case FailureRule::result_zero:
        operation.failed = operation.result == 0;
        break;
    case FailureRule::never:
        operation.failed = 0;
        break;
    }
    if (operation.failed != 0) {
        operation.memory_at_failure = state.guest_memory_statistics();
        // The count is taken before it grows, so the 17th failure, at count 16, overwrites slot 0.
        // The ring of 64 below works alike.
        state.recent_memory_failures[state.memory_failure_count % 16] = operation;
        ++state.memory_failure_count;
    }
    state.recent_memory_operations[state.memory_operation_count % 64] = operation;
    ++state.memory_operation_count;
}

} // namespace qorn::Xbox
