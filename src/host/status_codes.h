#pragma once
// The guest kernel's status values (NTSTATUS) as Win32 error codes, as the console's own
// runtime library converts them.
#include <cstdint>

namespace qorn::host {

// Codes of the Win32 facility carry their error in the low 16 bits; a status without a
// known mapping gives 317 (the message-not-found error), as the original conversion does.
std::uint32_t status_to_win32_error(std::uint32_t status);

} // namespace qorn::host
