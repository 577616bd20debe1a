#include "kernel/file_errors.h"

#include <stdexcept>

#include <fmt/format.h>

namespace qorn::Xbox {

std::uint32_t native_file_error_status(std::uint32_t error)
{
    switch (error) {
    case 2:
        return 0xC0000034; // file not found
    case 3:
        return 0xC000003A; // path not found
    case 5:
        return 0xC0000022; // access denied
    case 8:
        return 0xC0000017; // not enough memory
    case 19:
        return 0xC00000A2; // write protected
    case 32:
        return 0xC0000043; // sharing violation
    case 38:
        return 0xC0000011; // end of file
    case 39:
    case 112:
        return 0xC000007F; // disk full
    case 80:
    case 183:
        return 0xC0000035; // already exists
    case 87:
    case 123:
        return 0xC000000D; // invalid parameter or name
    case 145:
        return 0xC0000101; // directory not empty
    case 995:
        return 0xC0000120; // cancelled
    default:
        throw std::runtime_error(fmt::format("Unmapped native file error {}", error));
    }
}

} // namespace qorn::Xbox
