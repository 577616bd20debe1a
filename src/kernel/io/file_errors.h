#pragma once
// The status the guest sees for a failed host file operation. The host's file layer reports
// its failures with Win32 error numbers, so that every file service shares one table.
#include <cstdint>

namespace qorn::Xbox {

// "Unmapped native file error {}" for a code without a guest status.
std::uint32_t native_file_error_status(std::uint32_t error);

} // namespace qorn::Xbox
