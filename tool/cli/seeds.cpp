/*
 * Turns the text of a seed file into a list of unique addresses in first-seen order. The reader
 * walks the text line by line and hands single addresses, the entry point and the words of pointer
 * tables to the same insertion, which drops repeats and enforces the limit. Failures are thrown,
 * so a bad line leaves the caller without a partial set.
 */
#include "cli/seeds.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/numbers.h"
#include "io/file_reader.h"
#include "io/text.h"
#include "io/xbe.h"

namespace qorn::cli {
namespace {

constexpr std::uint32_t table_chunk = 4096;


void add_pointer_table(SeedSet& seeds, const Xbe& xbe, std::string_view start_text,
                       std::string_view end_text)
{
    const std::uint32_t start = parse_unsigned_argument(start_text);
    const std::uint32_t end = parse_unsigned_argument(end_text);
    // Testing start >= end first keeps the unsigned subtraction from wrapping. With both ends
    // multiples of 4 and chunks of 4096 bytes, no word is split between two reads.
    if (start >= end || end - start > largest_seed_table || start % 4 != 0 || end % 4 != 0)
        throw std::runtime_error("Pointer table must be aligned and at most 128 KiB");
    for (std::uint32_t address = start; address < end;) {
        const std::uint32_t length = std::min(table_chunk, end - address);
        const std::vector<std::uint8_t> bytes =
            read_file_range(xbe.file, xbe_section_for_address(xbe, address, length), length);
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            // Bytes 78 56 34 12 give 0x12345678, whatever the host's byte order.
            const std::uint32_t word = std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                                       std::uint32_t{bytes[at + 2]} << 16 |
                                       std::uint32_t{bytes[at + 3]} << 24;
            if (word != 0 && word != 0xFFFFFFFFu)
                insert_seed_address(seeds, word);
        }
        address += length;
    }
}

} // namespace

void insert_seed_address(SeedSet& seeds, std::uint32_t address)
{
    if (seeds.known.insert(address).second)
        seeds.list.push_back(address);
    // The test follows the insertion, so a repeat at 65536 entries passes and the 65537th new
    // address throws.
    if (seeds.list.size() > largest_seed_count)
        throw std::runtime_error("Seed file exceeds 65536 unique addresses");
}

SeedSet read_seed_file(const std::filesystem::path& path, const Xbe& xbe)
{
    const FileReader reader = open_regular_file_reader(path);
    if (reader.size > largest_seed_file)
        throw std::runtime_error("Seed file exceeds 1 MiB");
    const std::vector<std::uint8_t> bytes = read_file_range(reader, 0, reader.size);
    // The view borrows from bytes, which must outlive the parsing.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    SeedSet seeds;
    for (std::size_t at = 0; at < text.size();) {
        // Without a final line feed find gives npos; the minimum turns that into the end of the
        // text, and the next start, one past it, ends the loop.
        std::size_t line_end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, line_end - at);
        at = line_end + 1;
        line = line.substr(0, line.find('#'));

        const std::vector<std::string_view> tokens = split_words(line);
        if (tokens.empty())
            continue;
        if (tokens[0] == "table") {
            if (tokens.size() != 3)
                throw std::runtime_error("Table seed needs START END addresses");
            add_pointer_table(seeds, xbe, tokens[1], tokens[2]);
            continue;
        }
        if (tokens.size() > 1)
            throw std::runtime_error("Expected one address per seed line");
        insert_seed_address(seeds, tokens[0] == "entry" ? xbe.entry_point
                                                        : parse_unsigned_argument(tokens[0]));
    }
    return seeds;
}

} // namespace qorn::cli
