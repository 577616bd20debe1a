/*
 * Linear search over binding rows, comparing the 32-bit field at a byte offset that the caller
 * picks, so one loop serves any such column.
 */
#include "runtime/native_bindings.h"

#include <cstring>

namespace qorn {

const NativeBinding* find_native_binding(const NativeBinding* first, const NativeBinding* end,
                                         std::uint32_t key, std::size_t key_offset)
{
    for (const NativeBinding* row = first; row != end; ++row) {
        std::uint32_t field;
        // memcpy makes the read legal at any offset.
        std::memcpy(&field, reinterpret_cast<const std::uint8_t*>(row) + key_offset, 4);
        if (field == key) {
            return row;
        }
    }
    return end;
}

} // namespace qorn
