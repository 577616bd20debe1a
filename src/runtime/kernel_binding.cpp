/*
 * Raises the error with which call_kernel stops when its ordinal has no handler.
 */
#include "runtime/kernel_binding.h"

#include <stdexcept>

#include <fmt/format.h>

namespace qorn {

void raise_unbound_kernel_ordinal(std::uint32_t ordinal, std::uint32_t eip)
{
    throw std::runtime_error(
        fmt::format("Unbound Xbox kernel ordinal {} at 0x{:08X}", ordinal, eip));
}

} // namespace qorn
