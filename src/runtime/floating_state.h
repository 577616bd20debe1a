#pragma once
// The guest's x87, MMX and SSE state as it is kept inside the processor record.
#include <cstddef>
#include <cstdint>

namespace qorn {

struct FloatingState {
    // 32-bit protected-mode FNSAVE layout: control word at 0, status at 4, tag at 8,
    // instruction offset 12, selector 16 with the opcode at 18, operand offset 20, operand
    // selector 24, ST0 to ST7 as 80-bit values from 28. Authoritative while `loaded` is 0.
    std::uint8_t image[108] = {0x7F, 0x03, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // Follows `image` directly: the floating-point routines address both as one 112-byte area.
    std::uint32_t mxcsr = 0x1F80;
    // Kept by translated code itself, because the host unit would record host addresses.
    std::uint32_t instruction = 0;
    std::uint32_t data = 0;
    std::uint16_t opcode = 0;
    std::uint16_t code_selector = 0;
    std::uint16_t data_selector = 0;
    // 1 while a scope has this state loaded into the host unit; `host_state` is then that
    // scope's save area for the host's own state.
    std::uint8_t loaded = 0;
    void* host_state = nullptr;
    // XMM0 to XMM7, word 0 the lowest; each register on a 16-byte boundary, because SSE
    // routines take a register's storage as an aligned operand.
    alignas(16) std::uint32_t xmm[8][4] = {};
};

static_assert(offsetof(FloatingState, mxcsr) == 108);
static_assert(offsetof(FloatingState, xmm) % 16 == 0);
static_assert(alignof(FloatingState) == 16);

} // namespace qorn
