/*
 * Carries guest port accesses to the kernel's port handlers and checks the descriptor behind a far
 * jump. What the guest itself would fault on becomes GuestTrap; what the runtime does not support
 * becomes NativeBoundary.
 */
#include "runtime/ports.h"

#include <cstring>

#include <fmt/format.h>

#include "runtime/exceptions.h"
#include "runtime/floating_scope.h"
#include "runtime/kernel_binding.h"
#include "runtime/memory.h"

namespace qorn {

std::uint32_t read_port(Cpu& cpu, std::uint16_t port, std::uint32_t bits)
{
    KernelBindings* kernel = cpu.kernel;
    if (kernel == nullptr || kernel->input_port == nullptr) {
        throw NativeBoundary(cpu.eip, fmt::format("unbound {}-bit input port 0x{:04X}", bits, port));
    }
    HostFloatingScope host(cpu.floating);
    return kernel->input_port(kernel->context, port, bits);
}

void write_port(Cpu& cpu, std::uint16_t port, std::uint32_t bits, std::uint32_t value)
{
    KernelBindings* kernel = cpu.kernel;
    if (kernel == nullptr || kernel->output_port == nullptr) {
        throw NativeBoundary(cpu.eip,
                             fmt::format("unbound {}-bit output port 0x{:04X}", bits, port));
    }
    HostFloatingScope host(cpu.floating);
    kernel->output_port(kernel->context, port, bits, value);
}

void load_code_selector(Cpu& cpu, Memory& memory, std::uint16_t selector, std::uint32_t offset)
{
    const std::uint32_t position = selector & ~std::uint32_t{7};
    // The descriptor's last byte must lie within the table: with the default limit 0x3F, selector
    // 0x38 passes (0x38 + 7 = 0x3F) and 0x40 traps.
    if (cpu.gdt_limit < position + 7) {
        throw GuestTrap(13, cpu.eip, cpu.eip);
    }
    std::uint64_t descriptor;
    std::memcpy(&descriptor, memory.access(cpu.gdt_base + position, 8), 8);

    // Bits 47 down to 43: present, privilege level 00, code or data, executable.
    if (((descriptor >> 43) & 0x1F) != 0b10011) {
        throw GuestTrap(13, cpu.eip, cpu.eip);
    }
    const bool default_32 = (descriptor >> 54) & 1;
    // The base is split: its low 24 bits sit at bits 16 to 39, its high 8 at bits 56 to 63.
    const std::uint64_t segment_base = ((descriptor >> 16) & 0xFFFFFF) | ((descriptor >> 56) << 24);
    if (!default_32 || segment_base != 0) {
        throw NativeBoundary(cpu.eip, "non-flat or 16-bit code segment");
    }
    std::uint64_t limit = (descriptor & 0xFFFF) | (((descriptor >> 48) & 0xF) << 16);
    if ((descriptor >> 55) & 1) {
        // With the granularity bit set the limit counts 4096-byte pages, so 0xFFFFF becomes
        // 0xFFFFFFFF.
        limit = limit * 4096 + 4095;
    }
    // The limit is the last valid offset.
    if (offset > limit) {
        throw GuestTrap(13, cpu.eip, cpu.eip);
    }
    // Stored last, so a failed check leaves the old selector in place. Setting eip is left to the
    // caller.
    cpu.cs_selector = selector;
}

} // namespace qorn
