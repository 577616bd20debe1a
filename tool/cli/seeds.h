#pragma once
// The seed addresses that start a batch discovery, and the seed file they are read from.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

namespace qorn {
struct Xbe;
}

namespace qorn::cli {

inline constexpr std::size_t largest_seed_count = 65536;
inline constexpr std::uint64_t largest_seed_file = 1 << 20;
inline constexpr std::uint32_t largest_seed_table = 0x20000;

struct SeedSet {
    std::set<std::uint32_t> known;   // for the duplicate test
    std::vector<std::uint32_t> list; // first-seen order, what the batch is given
};

// Adds a new address at the end; a repeated one keeps its first place. Fails with "Seed file
// exceeds 65536 unique addresses" once the list would pass the limit.
void insert_seed_address(SeedSet& seeds, std::uint32_t address);

// Reads a seed file of at most 1 MiB: per line, after cutting a "#" comment, nothing, one
// Number, "entry" (the executable's entry point) or "table START END" (every word of that
// pointer table in the executable that is neither 0 nor 0xFFFFFFFF).
SeedSet read_seed_file(const std::filesystem::path& path, const Xbe& xbe);

} // namespace qorn::cli
