#include "host/status_codes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qorn::host {
namespace {

// Sorted by status.
constexpr std::pair<std::uint32_t, std::uint32_t> mapping[] = {
    {0x00000000, 0},    // success
    {0x00000103, 997},  // pending: I/O pending
    {0x80000005, 234},  // buffer overflow: more data
    {0x80000006, 18},   // no more files
    {0x80000011, 170},  // device busy
    {0x8000001A, 259},  // no more entries
    {0xC0000001, 31},   // unsuccessful: general failure
    {0xC0000002, 1},    // not implemented: invalid function
    {0xC0000003, 87},   // invalid information class
    {0xC0000004, 24},   // information length mismatch: bad length
    {0xC0000005, 998},  // access violation: no access
    {0xC0000008, 6},    // invalid handle
    {0xC000000D, 87},   // invalid parameter
    {0xC000000E, 2},    // no such device
    {0xC000000F, 2},    // no such file
    {0xC0000010, 1},    // invalid device request
    {0xC0000011, 38},   // end of file: handle end of file
    {0xC0000013, 21},   // no media in device: not ready
    {0xC0000017, 8},    // no memory: not enough memory
    {0xC0000018, 487},  // conflicting addresses: invalid address
    {0xC000001C, 1},    // invalid system service
    {0xC0000022, 5},    // access denied
    {0xC0000023, 122},  // buffer too small: insufficient buffer
    {0xC0000024, 6},    // object type mismatch: invalid handle
    {0xC0000033, 123},  // object name invalid
    {0xC0000034, 2},    // object name not found: file not found
    {0xC0000035, 183},  // object name collision: already exists
    {0xC0000039, 161},  // object path invalid: bad path name
    {0xC000003A, 3},    // object path not found: path not found
    {0xC000003B, 161},  // object path syntax bad
    {0xC0000043, 32},   // sharing violation
    {0xC0000045, 87},   // invalid page protection
    {0xC0000047, 298},  // semaphore limit exceeded: too many posts
    {0xC000004A, 156},  // suspend count exceeded: signal refused
    {0xC0000056, 5},    // delete pending: access denied
    {0xC000007F, 112},  // disk full
    {0xC000009A, 1450}, // insufficient resources: no system resources
    {0xC000009C, 23},   // device data error: CRC
    {0xC00000A2, 19},   // media write protected
    {0xC00000BA, 5},    // file is a directory: access denied
    {0xC00000BB, 50},   // not supported
    {0xC00000E8, 1784}, // invalid user buffer
    {0xC0000101, 145},  // directory not empty
    {0xC0000103, 267},  // not a directory: directory name invalid
    {0xC0000106, 206},  // name too long: file name too long
    {0xC0000120, 995},  // cancelled: operation aborted
    {0xC0000128, 6},    // file closed: invalid handle
    {0xC0000185, 1117}, // I/O device error
};

constexpr bool is_sorted_by_status()
{
    for (std::size_t i = 1; i < std::size(mapping); ++i)
        if (mapping[i - 1].first >= mapping[i].first)
            return false;
    return true;
}
static_assert(is_sorted_by_status());

} // namespace

std::uint32_t status_to_win32_error(std::uint32_t status)
{
    if ((status & 0x3FFF0000) == 0x00070000 && (status & 0xC0000000) != 0)
        return status & 0xFFFF;
    auto found = std::lower_bound(std::begin(mapping), std::end(mapping), status,
                                  [](const auto& entry, std::uint32_t value) { return entry.first < value; });
    if (found != std::end(mapping) && found->first == status)
        return found->second;
    return 317;
}

} // namespace qorn::host
