#pragma once
// The guest's x87, MMX and SSE state as it is kept inside the processor record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
    // routines take a register's storage (`xmm[n].data()`) as an aligned operand.
    alignas(16) std::array<std::array<std::uint32_t, 4>, 8> xmm = {};

    // After an FNSTENV or FNSAVE thunk stored the live unit at `image` (guest memory): the unit
    // recorded host addresses, so the guest's own pointer fields replace them.
    void environment(void* image) const
    {
        auto* bytes = static_cast<std::uint8_t*>(image);
        std::memcpy(bytes + 12, &instruction, 4);
        std::memcpy(bytes + 16, &code_selector, 2);
        std::memcpy(bytes + 18, &opcode, 2);
        std::memcpy(bytes + 20, &data, 4);
        std::memcpy(bytes + 24, &data_selector, 2);
    }

    // After an FLDENV or FRSTOR thunk loaded the unit from `image` (guest memory).
    void restore_environment(const void* image)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(image);
        std::memcpy(&instruction, bytes + 12, 4);
        std::memcpy(&code_selector, bytes + 16, 2);
        std::memcpy(&opcode, bytes + 18, 2);
        opcode &= 0x7FF;
        std::memcpy(&data, bytes + 20, 4);
        std::memcpy(&data_selector, bytes + 24, 2);
    }
};

static_assert(offsetof(FloatingState, image) == 0);
static_assert(offsetof(FloatingState, mxcsr) == 108);
static_assert(offsetof(FloatingState, instruction) == 112 && offsetof(FloatingState, data) == 116);
static_assert(offsetof(FloatingState, opcode) == 120 && offsetof(FloatingState, code_selector) == 122);
static_assert(offsetof(FloatingState, data_selector) == 124 && offsetof(FloatingState, loaded) == 126);
static_assert(offsetof(FloatingState, host_state) == 128);
static_assert(offsetof(FloatingState, xmm) % 16 == 0 && sizeof(FloatingState::xmm) == 128);
static_assert(alignof(FloatingState) == 16);

} // namespace qorn
