/*
 * Compares hashes of a prefix, a file range or both with the published digests of the empty input
 * and of "abc", which tie the result to the standard algorithms. The flag selects SHA-1 when true
 * and SHA-256 when false, and the digest comes back as upper-case hex. Large files are compared
 * with the same bytes passed wholly as a prefix, so no further constants are needed.
 */
#include "io/digest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "io/file_reader.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

// The span points into the caller's text and leaves out the terminating zero; string literals live
// long enough for it.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(HashFilePrefix, WithoutAFileHashesOnlyThePrefix)
{
    EXPECT_EQ(hash_file_prefix(nullptr, 0, 0, true, {}), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(hash_file_prefix(nullptr, 0, 0, false, {}),
              "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(hash_file_prefix(nullptr, 0, 0, false, bytes_of("abc")),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    try {
        // One byte is asked for with no reader to supply it. An exception of another type would
        // not be caught here and would fail the test.
        hash_file_prefix(nullptr, 0, 1, false, {});
        ADD_FAILURE() << "hashed a range without a file";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "A hash without a file covers only its prefix");
    }
}

TEST(HashFilePrefix, PrefixThenFileRange)
{
    test::TempDirectory folder;
    test::write_file(folder / "f", "xxabcyy");
    FileReader reader = open_input_file(folder / "f");
    // "a" as prefix and "bc" from the file hash as "abc".
    EXPECT_EQ(hash_file_prefix(&reader, 3, 2, false, bytes_of("a")),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(hash_file_prefix(&reader, 2, 3, true, {}), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // The file has 7 bytes, and 5 + 3 = 8 reaches past them.
    EXPECT_THROW(hash_file_prefix(&reader, 5, 3, true, {}), std::runtime_error);
}

TEST(HashFilePrefix, ChunkBoundariesDoNotChangeTheDigest)
{
    // Files of exactly one and two chunks, and one byte past, against one in-memory digest.
    test::TempDirectory folder;
    for (std::size_t size : {262144u, 524288u, 524289u}) {
        std::vector<std::uint8_t> data(size);
        // Without the shifted term the bytes would repeat every 256, and a read displaced by such
        // a step could go unnoticed.
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
        test::write_file(folder / "big", data);
        // Opened anew in each round, because a reader keeps the size it found when it was opened.
        FileReader reader = open_input_file(folder / "big");
        EXPECT_EQ(hash_file_prefix(&reader, 0, size, false, {}), hash_file_prefix(nullptr, 0, 0, false, data))
            << size;
    }
}

} // namespace
} // namespace qorn
