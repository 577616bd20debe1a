// The guest status of each host file error.
#include <gtest/gtest.h>

#include "kernel/io/file_errors.h"

namespace qorn::test {
namespace {

// Looks up fifteen host error codes and expects an exception for codes without a mapping.
TEST(NativeFileErrors, MapEveryKnownErrorAndRefuseTheRest)
{
    // Several errors may share a status: 39 and 112 both give 0xC000007F.
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {2, 0xC0000034},   {3, 0xC000003A},  {5, 0xC0000022},   {8, 0xC0000017},
        {19, 0xC00000A2},  {32, 0xC0000043}, {38, 0xC0000011},  {39, 0xC000007F},
        {112, 0xC000007F}, {80, 0xC0000035}, {183, 0xC0000035}, {87, 0xC000000D},
        {123, 0xC000000D}, {145, 0xC0000101}, {995, 0xC0000120},
    };
    for (const auto& [error, status] : table)
        EXPECT_EQ(Xbox::native_file_error_status(error), status) << error;
    // Zero is refused too, so callers may ask only after a failure. The largest value must print
    // unsigned, as 4294967295.
    for (std::uint32_t error : {0u, 1u, 6u, 4294967295u}) {
        try {
            Xbox::native_file_error_status(error);
            ADD_FAILURE() << error;
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(failure.what(), "Unmapped native file error " + std::to_string(error));
        }
    }
}

} // namespace
} // namespace qorn::test
