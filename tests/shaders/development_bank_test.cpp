// The development bank that the build writes from the built-in shaders holds the bytes
// recorded beside this test, so that a change to the text any built-in shader hands to the
// offline compiler is seen and made on purpose. After such a change, development_bank.sha256
// takes the digest of the new build/generated/shader_bank.cpp.
#include "io/digest.h"
#include "io/file_reader.h"
#include "support/environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qorn::test {
namespace {

TEST(DevelopmentBank, HoldsTheRecordedBytes)
{
    const std::filesystem::path bank = QORN_DEVELOPMENT_BANK;
    if (bank.empty())
        GTEST_SKIP() << "this build links a bank that compile-shaders wrote";
    std::ifstream recorded_file(std::filesystem::path(required_variable("QORN_TEST_DATA")) / "development_bank.sha256");
    std::string recorded;
    ASSERT_TRUE(recorded_file >> recorded);

    const FileReader reader = open_input_file(bank);
    EXPECT_EQ(hash_file_prefix(&reader, 0, reader.size, false, {}), recorded) << bank;
}

} // namespace
} // namespace qorn::test
