#pragma once
// The kernel's handler table as translated code reaches it, and the per-ordinal stubs.
#include <cstddef>
#include <cstdint>

#include "runtime/floating_scope.h"
#include "runtime/processor.h"

namespace qorn {

class Memory;

// The whole kernel function: reads its stdcall arguments from the guest stack, writes the
// result to eax (and edx), sets eip to the return address and pops the arguments.
using KernelHandler = void (*)(void* context, Cpu& cpu, Memory& memory);

struct KernelBindings {
    static constexpr std::size_t ordinal_count = 512;

    void* context = nullptr;
    // Indexed by export ordinal; entry 0 is never used, null is an ordinal without handler.
    KernelHandler handlers[ordinal_count] = {};
    std::uint32_t (*input_port)(void* context, std::uint16_t port, std::uint32_t bits) = nullptr;
    void (*output_port)(void* context, std::uint16_t port, std::uint32_t bits,
                        std::uint32_t value) = nullptr;
    void (*publish_memory)(void* context) = nullptr;
};

static_assert(offsetof(KernelBindings, context) == 0);
static_assert(offsetof(KernelBindings, handlers) == 8);
static_assert(offsetof(KernelBindings, input_port) == 8 + 8 * 512);
static_assert(offsetof(KernelBindings, output_port) == offsetof(KernelBindings, input_port) + 8);
static_assert(offsetof(KernelBindings, publish_memory)
              == offsetof(KernelBindings, output_port) + 8);

// "Unbound Xbox kernel ordinal {} at 0x{:08X}".
[[noreturn]] void raise_unbound_kernel_ordinal(std::uint32_t ordinal, std::uint32_t eip);

// The stub of one kernel export ordinal; translated code has stored the address of its call
// or jump in eip.
template <std::uint32_t N> void call_kernel(Cpu& cpu, Memory& memory)
{
    static_assert(N > 0 && N < KernelBindings::ordinal_count);
    KernelBindings* kernel = cpu.kernel;
    if (kernel == nullptr || kernel->handlers[N] == nullptr) [[unlikely]] {
        raise_unbound_kernel_ordinal(N, cpu.eip);
    }
    HostFloatingScope host(cpu.floating);
    kernel->handlers[N](kernel->context, cpu, memory);
}

} // namespace qorn
