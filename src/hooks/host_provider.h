#pragma once
// The check that every hook served by the kernel state makes before its body: the processor
// record must be bound by this run's kernel state and the hook must have been handed that
// state's own guest memory.
#include <cstdint>
#include <string_view>

#include "kernel/state.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {

// The kernel state that bound `cpu`, or null when the binding was not made by a kernel state.
Xbox::State* bound_state(const Cpu& cpu);

// Raises NativeBoundary at `address` with "<label> requires the Xbox host provider" or
// "<label> received another guest memory".
Xbox::State& require_host_provider(const Cpu& cpu, const Memory& memory, std::uint32_t address,
                                   std::string_view label);

} // namespace qorn
