/*
 * Maps 32-bit kernel statuses to Win32 error numbers and checks the mapping against a table of
 * pairs.
 */
#include "host/status_codes.h"

#include <gtest/gtest.h>

namespace qorn::host {
namespace {

TEST(StatusCodes, ConvertsTheStatusesTheKernelProduces)
{
    struct Case {
        std::uint32_t status, error;
    };
    // Different statuses may share an error: 0xC0000022 and 0xC00000BA both give 5. In the Win32
    // facility the low 16 bits are the answer, so 0x80070057 gives 0x57 = 87, but 0x00070005 lacks
    // the error bit and falls to 317.
    const Case cases[] = {
        {0x00000000, 0},   {0xC0000034, 2},   {0xC000003A, 3},   {0xC0000022, 5},  {0xC0000017, 8},
        {0xC00000A2, 19},  {0xC0000043, 32},  {0xC0000011, 38},  {0xC000007F, 112}, {0xC0000035, 183},
        {0xC000000D, 87},  {0xC0000101, 145}, {0xC0000120, 995}, {0xC0000008, 6},  {0xC0000023, 122},
        {0xC0000013, 21},  {0xC0000103, 267}, {0xC00000BA, 5},   {0xC00000BB, 50}, {0xC0000024, 6},
        {0xC0000047, 298}, {0xC000004A, 156}, {0x80000005, 234}, {0x80000006, 18},
        // The Win32 facility carries its own error.
        {0xC0070005, 5},   {0x80070057, 87},
        // Unknown statuses.
        {0xC0FFEE00, 317}, {0x00070005, 317},
    };
    for (const Case& c : cases)
        EXPECT_EQ(status_to_win32_error(c.status), c.error) << std::hex << c.status;
}

} // namespace
} // namespace qorn::host
