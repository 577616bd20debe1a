#pragma once
// The short history of the memory services that allocate and free, and the fault-free view of
// guest memory that it reads through.
#include <cstdint>
#include <span>

#include "kernel/service.h"
#include "kernel/state.h"

namespace qorn::Xbox {

// Host view of up to `length` guest bytes, shorter where the memory ends; empty where nothing
// is mapped. Never raises.
std::span<std::uint8_t> guest_memory_span(const State& state, std::uint32_t address,
                                          std::uint32_t length);

enum class FailureRule { status_negative, result_zero, never };

// No pointer argument.
inline constexpr int no_pointer = -1;

MemoryOperation begin_memory_operation(const State& state, const Cpu& cpu, std::uint32_t ordinal,
                                       unsigned argument_count, int base_pointer, int size_pointer);
void finish_memory_operation(State& state, const Cpu& cpu, MemoryOperation& operation,
                             int base_pointer, int size_pointer, FailureRule rule);

// A traced service; the pointer indices count the stack arguments from 0.
template <std::uint32_t Ordinal, Service Body, unsigned ArgumentCount, int BasePointer,
          int SizePointer, FailureRule Rule>
void traced_kernel_entry(void* context, Cpu& cpu, Memory& memory)
{
    State& state = *static_cast<State*>(context);
    MemoryOperation operation =
        begin_memory_operation(state, cpu, Ordinal, ArgumentCount, BasePointer, SizePointer);
    state.enter_service(Ordinal);
    run_service<Ordinal, Body>(state, cpu, memory);
    finish_memory_operation(state, cpu, operation, BasePointer, SizePointer, Rule);
}

} // namespace qorn::Xbox
