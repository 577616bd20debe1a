#pragma once
// The game's library routines that run natively instead of as translated code, keyed by the
// guest address of their entry in the supported executable.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorn {

struct NativeBinding {
    // A 32-bit guest address in a 64-bit slot, upper half 0.
    std::uint64_t address;
    std::string_view name;
    // The routine's leading code bytes as upper-case hexadecimal text.
    std::string_view signature;
    // Stack argument bytes the routine removes on return.
    std::uint64_t argument_bytes;
};

static_assert(offsetof(NativeBinding, address) == 0 && offsetof(NativeBinding, name) == 8);
static_assert(offsetof(NativeBinding, signature) == 24);
static_assert(offsetof(NativeBinding, argument_bytes) == 40 && sizeof(NativeBinding) == 48);

// One table for the runtime and the console tool, whose target knowledge takes its rows from
// it (knowledge/recovery_tables.cpp).
extern const std::array<NativeBinding, 33> native_bindings;

// The first row, in table order, whose 32-bit field at byte `key_offset` equals `key`; `end`
// when none does.
const NativeBinding* find_native_binding(const NativeBinding* first, const NativeBinding* end,
                                         std::uint32_t key, std::size_t key_offset);

} // namespace qorn
