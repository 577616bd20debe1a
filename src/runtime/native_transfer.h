#pragma once
// Transfers to a guest address that no translated call site could name in advance: kernel
// pseudo-addresses go to their handler, translated entry addresses through the function table.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/processor.h"

namespace qorn {

class Memory;

// One row of the guest function table.
struct CompiledFunction {
    std::uint32_t address;
    std::string_view executable_sha256;
    void (*function)(Cpu& cpu, Memory& memory);
};

static_assert(offsetof(CompiledFunction, address) == 0);
static_assert(offsetof(CompiledFunction, executable_sha256) == 8);
static_assert(offsetof(CompiledFunction, function) == 24);

// Rows in strictly ascending order of address; written by the batch recompiler.
extern const std::span<const CompiledFunction> compiled_batch;

// The guest import thunks hold 0xFFF00000 + 16 x ordinal for ordinals 1 to 511.
inline constexpr std::uint32_t kernel_pseudo_address(std::uint32_t ordinal)
{
    return 0xFFF00000U + 16U * ordinal;
}

// The row whose address equals `address`, or null.
const CompiledFunction* find_compiled_function(std::span<const CompiledFunction> table,
                                               std::uint32_t address);

// Dispatch over `table`; the caller has left the guest registers and stack as the guest
// transfer leaves them and eip at the site of the transfer.
void invoke_native(Cpu& cpu, Memory& memory, std::uint32_t target,
                   std::span<const CompiledFunction> table);

inline void invoke_native(Cpu& cpu, Memory& memory, std::uint32_t target)
{
    invoke_native(cpu, memory, target, compiled_batch);
}

} // namespace qorn
