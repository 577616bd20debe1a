/*
 * Checks how seed files turn into a list of unique addresses, and which message each refused file
 * gives. The fixture writes a synthetic executable and parses it back, and seed text is then read
 * against that executable. A test has to call write_executable first, since it fills in the parsed
 * executable and the section addresses that the seed lines use. Failure cases go through the same
 * read path and compare the complete message. The address limit is tested on a SeedSet directly,
 * without any file.
 */
#include "cli/seeds.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "io/xbe.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"

namespace qorn::cli {
namespace {

std::string hex(std::uint32_t value)
{
    // The result takes 11 bytes with its terminator: two for the prefix, eight digits and the
    // zero.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

class SeedFile : public ::testing::Test {
protected:
    // A code section, then a data section that starts with the words and is `data_size`
    // bytes long.
    void write_executable(const std::vector<std::uint32_t>& words, std::uint32_t data_size = 0x1000)
    {
        // The section must have room for the words, at least 4 * words.size() bytes, because the
        // loop below writes without a range check. Words are stored low byte first: 0x11100
        // becomes 00 11 01 00.
        std::vector<std::uint8_t> data(data_size, 0);
        for (std::size_t i = 0; i < words.size(); ++i)
            for (int byte = 0; byte < 4; ++byte)
                data[4 * i + byte] = static_cast<std::uint8_t>(words[i] >> (8 * byte));
        test::XbeBuilder builder;
        builder.sections = {test::xbe_section(".text", xbe_section_preload | xbe_section_executable,
                                              std::vector<std::uint8_t>(0x1000, 0xCC)),
                            test::xbe_section(".data", xbe_section_preload, data)};
        const test::BuiltXbe built = builder.build();
        built.write(folder / "game.xbe");
        xbe = parse_xbe(folder / "game.xbe");
        // The addresses come from the built layout, so the tests need not repeat where the builder
        // places its sections.
        code = built.layout.section_virtual[0];
        data_start = built.layout.section_virtual[1];
    }

    std::vector<std::uint32_t> read(const std::string& text)
    {
        test::write_file(folder / "seeds.txt", text);
        return read_seed_file(folder / "seeds.txt", xbe).list;
    }

    // Reading must throw a std::runtime_error with exactly this message. Accepted text is recorded
    // as a failure without ending the test, so the remaining cases still run; another exception
    // type is not caught here.
    void expect_failure(const std::string& text, const std::string& message)
    {
        try {
            read(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), message) << text;
        }
    }

    test::TempDirectory folder;
    Xbe xbe;
    std::uint32_t code = 0;
    std::uint32_t data_start = 0;
};

TEST_F(SeedFile, ReadsNumbersEntryAndCommentsInFirstSeenOrder)
{
    write_executable({});
    // The expected list relies on this: the word entry and the decimal number on the last line
    // then name the same address, which may appear only once.
    ASSERT_EQ(xbe.entry_point, code);
    EXPECT_EQ(read("# seeds\n"
                   "0x11010 # one address and a comment\n"
                   "\r\n"
                   "   \t\n"
                   "entry\r\n"
                   "70000\n"
                   "0x11010\n" +
                   std::to_string(code)), // the entry point again, on a last line without a line feed
              (std::vector<std::uint32_t>{0x11010, code, 70000}));
}

TEST_F(SeedFile, TableLineAddsEveryPointerButZeroAndAllOnes)
{
    // Six words make 24 bytes, and END is exclusive. Zero and all ones are dropped, 0x11200 is
    // already known from the line before, and the second 0x11100 is a repeat, which leaves 0x11100
    // and 0x11300 to append.
    write_executable({0x11100, 0, 0x11200, 0xFFFFFFFF, 0x11100, 0x11300});
    EXPECT_EQ(read("0x11200\ntable " + hex(data_start) + " " + hex(data_start + 24) + "\n"),
              (std::vector<std::uint32_t>{0x11200, 0x11100, 0x11300}));
}

TEST_F(SeedFile, TableOfExactly128KiBIsReadAcrossChunks)
{
    // These are 32768 different values, none of them zero or all ones, so no word is dropped and
    // the seed count must equal the word count.
    std::vector<std::uint32_t> words(0x20000 / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = 0x100000 + static_cast<std::uint32_t>(i);
    write_executable(words, 0x20000);
    const std::vector<std::uint32_t> seeds =
        read("table " + hex(data_start) + " " + hex(data_start + 0x20000) + "\n");
    ASSERT_EQ(seeds.size(), words.size());
    EXPECT_EQ(seeds.front(), 0x100000u);
    EXPECT_EQ(seeds.back(), 0x100000u + words.size() - 1);
}

TEST_F(SeedFile, MalformedLinesFailWithTheirMessages)
{
    // The data section is longer than the largest table, so the case that ends at 0x20004 is still
    // backed by data and fails for its length, not for leaving the section.
    write_executable({}, 0x21000);
    const std::string start = hex(data_start);
    const std::string pointer_table = "Pointer table must be aligned and at most 128 KiB";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"0x11000 0x11004\n", "Expected one address per seed line"},
        {"entry 1\n", "Expected one address per seed line"},
        {"table " + start + "\n", "Table seed needs START END addresses"},
        {"table\n", "Table seed needs START END addresses"},
        {"table " + start + " " + hex(data_start + 8) + " 3\n", "Table seed needs START END addresses"},
        {"table " + start + " " + start + "\n", pointer_table},
        {"table " + start + " " + hex(data_start + 6) + "\n", pointer_table},
        {"table " + hex(data_start + 2) + " " + hex(data_start + 8) + "\n", pointer_table},
        {"table " + hex(data_start + 8) + " " + start + "\n", pointer_table},
        {"table " + start + " " + hex(data_start + 0x20004) + "\n", pointer_table},
        {"table 0x00040000 0x00040010\n", "Address is not backed by executable data: 0x00040000"},
        {"Entry\n", "Invalid unsigned number: Entry"},
        {"0x11000\nnonsense\n", "Invalid unsigned number: nonsense"},
    };
    for (const auto& c : cases)
        expect_failure(c.text, c.message);
}

TEST_F(SeedFile, RefusesAFileOverOneMiBAndAMissingFile)
{
    write_executable({});
    expect_failure(std::string(largest_seed_file + 1, '\n'), "Seed file exceeds 1 MiB");
    // The spaces, the digit and the line feed add up to exactly the largest size, which is still
    // accepted.
    EXPECT_EQ(read(std::string(largest_seed_file - 2, ' ') + "7\n"), std::vector<std::uint32_t>{7});

    try {
        // Calls the reader directly, because the fixture's read would create the file first.
        read_seed_file(folder / "absent.txt", xbe);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Cannot open "), std::string::npos);
    }
}

TEST(SeedSet, FailsAtTheFirstAddressPastTheLimitEvenBeforeLaterRepeats)
{
    SeedSet seeds;
    // Fills the set to its limit. Address 0 counts here like any other; zero is skipped for words
    // of a table.
    for (std::uint32_t address = 0; address < largest_seed_count; ++address)
        insert_seed_address(seeds, address);
    insert_seed_address(seeds, 5); // a repeat adds nothing
    EXPECT_EQ(seeds.list.size(), largest_seed_count);
    EXPECT_THROW(
        {
            try {
                insert_seed_address(seeds, 0x100000);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Seed file exceeds 65536 unique addresses");
                // Thrown again so that EXPECT_THROW sees the exception after its text has been
                // checked.
                throw;
            }
        },
        std::runtime_error);
}

} // namespace
} // namespace qorn::cli
