#pragma once
// Locked read-modify-write on host bytes shared with native code. Each returns the operand's
// value from before the operation; the compare-exchange routines return no flag, the caller
// compares the result with what it expected. None of them raises.
#include <cstdint>

extern "C" {
std::uint8_t atomic_exchange_u8(std::uint8_t* operand, std::uint8_t value) noexcept;
std::uint16_t atomic_exchange_u16(std::uint16_t* operand, std::uint16_t value) noexcept;
std::uint32_t atomic_exchange_u32(std::uint32_t* operand, std::uint32_t value) noexcept;
std::uint8_t atomic_fetch_add_u8(std::uint8_t* operand, std::uint8_t addend) noexcept;
std::uint16_t atomic_fetch_add_u16(std::uint16_t* operand, std::uint16_t addend) noexcept;
std::uint32_t atomic_fetch_add_u32(std::uint32_t* operand, std::uint32_t addend) noexcept;
std::uint8_t atomic_compare_exchange_u8(std::uint8_t* operand, std::uint8_t expected,
                                        std::uint8_t desired) noexcept;
std::uint16_t atomic_compare_exchange_u16(std::uint16_t* operand, std::uint16_t expected,
                                          std::uint16_t desired) noexcept;
std::uint32_t atomic_compare_exchange_u32(std::uint32_t* operand, std::uint32_t expected,
                                          std::uint32_t desired) noexcept;
}
