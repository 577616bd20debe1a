/*
 * Formats the messages of the two address-carrying exceptions and throws two fixed-text failures
 * as plain `std::runtime_error`.
 */
#include "runtime/exceptions.h"

#include <fmt/format.h>

#include "runtime/processor.h"
#include "runtime/vector.h"

namespace qorn {

// `address` inside the format call is the parameter; the member is not yet initialized while the
// base is built.
NativeBoundary::NativeBoundary(std::uint32_t address, std::string_view text)
    : std::runtime_error(fmt::format("Native boundary at 0x{:08X}: {}", address, text)),
      address(address)
{
}

// Vector 14 at 0x401000 reads "Guest exception 14 at 0x00401000"; `resume` stays out of the
// message.
GuestTrap::GuestTrap(std::uint32_t vector, std::uint32_t address, std::uint32_t resume)
    : std::runtime_error(fmt::format("Guest exception {} at 0x{:08X}", vector, address)),
      vector(vector), address(address), resume(resume)
{
}

// Never returns, and handlers for `GuestTrap` or `NativeBoundary` do not catch it.
void raise_unaligned_stream()
{
    throw std::runtime_error("Unaligned guest MOVNTPS");
}

void raise_missing_clock()
{
    throw std::runtime_error("Guest timestamp counter has no clock binding");
}

} // namespace qorn
