/*
 * Turns a capture of guest memory into a list of address and byte runs. The path version bounds
 * the file's size, reads it whole and hands it to the parser, which walks the runs from offset 8
 * until an all-zero header. The first malformed run throws, so a caller gets the complete list or
 * nothing.
 */
#include "diagnostics/virtual_memory_file.h"

#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "io/file_reader.h"

namespace qorn {
namespace {

constexpr std::uint32_t page = 4096;

std::uint32_t read_word(std::span<const std::uint8_t> bytes, std::size_t at)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

} // namespace

std::vector<VirtualMemoryRun> parse_virtual_memory_file(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 8 || std::memcmp(bytes.data(), virtual_memory_magic.data(), 8) != 0)
        throw std::runtime_error("Not a virtual memory capture");
    std::vector<VirtualMemoryRun> runs;
    std::size_t at = 8;
    for (;;) {
        // This subtraction cannot wrap: the magic check proves 8 bytes, and each accepted run is
        // checked to end inside the file.
        if (bytes.size() - at < 8)
            throw std::runtime_error("Virtual memory capture has no terminator");
        const std::uint32_t address = read_word(bytes, at);
        const std::uint32_t length = read_word(bytes, at + 4);
        if (address == 0 && length == 0)
            break;
        // A zero length with a nonzero address is refused here, so it cannot pass for a
        // terminator.
        if (length == 0 || length % page != 0)
            throw std::runtime_error(fmt::format("Virtual memory run at offset {} is not whole pages", at));
        if (bytes.size() - at - 8 < length)
            throw std::runtime_error(fmt::format("Virtual memory run at offset {} leaves the file", at));
        // The sum is 64-bit so that address 0xFFFFF000 with length 0x1000 gives exactly
        // 0x100000000 and is accepted.
        if (std::uint64_t{address} + length > 0x100000000ull)
            throw std::runtime_error(fmt::format("Virtual memory run at offset {} passes the guest address space", at));
        runs.push_back({address, std::vector<std::uint8_t>(bytes.begin() + at + 8, bytes.begin() + at + 8 + length)});
        at += 8 + length;
    }
    if (at + 8 != bytes.size())
        throw std::runtime_error("Virtual memory capture goes on after its terminator");
    return runs;
}

std::vector<VirtualMemoryRun> read_virtual_memory_file(const std::filesystem::path& path)
{
    FileReader reader = open_regular_file_reader(path);
    // Whole pages of a 4 GiB space with their headers bound what a capture can hold.
    if (reader.size > (1ull << 33))
        throw std::runtime_error("Virtual memory capture goes on after its terminator");
    return parse_virtual_memory_file(read_file_range(reader, 0, reader.size));
}

} // namespace qorn
