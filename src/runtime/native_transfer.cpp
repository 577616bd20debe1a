/*
 * Sends a guest transfer whose target is known only at run time either to a kernel handler or to a
 * translated function found by binary search; a target with neither raises NativeBoundary.
 */
#include "runtime/native_transfer.h"

#include "runtime/diagnostics.h"
#include "runtime/exceptions.h"
#include "runtime/floating_scope.h"
#include "runtime/kernel_binding.h"

namespace qorn {

// Lower-bound search, so the rows must ascend by address. An empty table fails the bounds test
// before first is read.
const CompiledFunction* find_compiled_function(std::span<const CompiledFunction> table,
                                               std::uint32_t address)
{
    const CompiledFunction* first = table.data();
    std::size_t count = table.size();
    while (count > 0) {
        const std::size_t half = count / 2;
        if (first[half].address < address) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    if (first != table.data() + table.size() && first->address == address) {
        return first;
    }
    return nullptr;
}

void invoke_native(Cpu& cpu, Memory& memory, std::uint32_t target,
                   std::span<const CompiledFunction> table)
{
    if (call_trace.enabled) {
        record_call(cpu, memory, target);
    }
    // Until here eip still holds the transfer site; both throws below leave it at the target.
    cpu.eip = target;
    // The sum wraps: ordinal 1 gives 0xF, ordinal 511 gives 0x1FEF, while ordinal 0 gives
    // 0xFFFFFFFF and is refused.
    if (target + 0xFFFFFU < 0x1FFFU && (target & 0xF) == 0) {
        const std::uint32_t ordinal = (target + 0x100000U) >> 4;
        KernelBindings* kernel = cpu.kernel;
        if (kernel == nullptr || kernel->handlers[ordinal] == nullptr) {
            throw NativeBoundary(target, "kernel function is unbound");
        }
        HostFloatingScope host(cpu.floating);
        kernel->handlers[ordinal](kernel->context, cpu, memory);
        return;
    }
    const CompiledFunction* row = find_compiled_function(table, target);
    if (row == nullptr) {
        throw NativeBoundary(target, "function is absent from the fixed native table");
    }
    row->function(cpu, memory);
}

} // namespace qorn
