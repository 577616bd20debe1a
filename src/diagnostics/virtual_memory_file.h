#pragma once
// `virtual-memory.bin` of a game-state capture: the magic "QORNVM1\n", then runs of
// consecutive committed guest pages (u32 address, u32 length, the bytes), then eight zero
// bytes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qorn {

inline constexpr std::array<std::uint8_t, 8> virtual_memory_magic = {'Q', 'O', 'R', 'N', 'V', 'M', '1', '\n'};

// One run of `virtual-memory.bin`: consecutive committed pages and their bytes.
struct VirtualMemoryRun {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// Reads `virtual-memory.bin`. Refusals: "Not a virtual memory capture" (no magic),
// "Virtual memory run at offset {} is not whole pages", "Virtual memory run at offset {}
// leaves the file", "Virtual memory run at offset {} passes the guest address space",
// "Virtual memory capture has no terminator", "Virtual memory capture goes on after its
// terminator".
std::vector<VirtualMemoryRun> parse_virtual_memory_file(std::span<const std::uint8_t> bytes);
std::vector<VirtualMemoryRun> read_virtual_memory_file(const std::filesystem::path& path);

} // namespace qorn
