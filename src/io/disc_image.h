#pragma once
// The user's disc image: an XISO file whose byte 0 is sector 0 of its XDVDFS file system.
// Served read-only: directory listings, lookup of relative disc paths and reads of files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_reader.h"

namespace qorn {

struct TargetKnowledge;

inline constexpr std::uint64_t disc_sector_size = 2048;
inline constexpr std::uint8_t disc_directory_attribute = 0x10;

struct DiscEntry {
    std::string name; // bytes as stored on the disc; empty for the root
    std::uint32_t start_sector = 0;
    std::uint32_t size = 0;
    std::uint8_t attributes = 0;

    bool is_directory() const { return (attributes & disc_directory_attribute) != 0; }
};

// One image is used from one thread at a time: its caches change on every lookup.
struct DiscImage {
    FileReader reader;
    DiscEntry root;
    // Keyed by start sector << 32 | size; only grows.
    std::map<std::uint64_t, std::vector<DiscEntry>> directory_cache;
    std::uint64_t cached_charge = 0;
    // The latest parsed directory that the cache did not admit.
    std::vector<DiscEntry> uncached_directory;
};

DiscImage open_xiso(const std::filesystem::path& path);

// The entries of a directory, sorted by case-folded name. The list stays owned by the image:
// a cached list lives as long as the image, a list from `uncached_directory` only until the
// next parse that the cache does not admit.
const std::vector<DiscEntry>& parse_disc_directory(DiscImage& image, const DiscEntry& directory);

// A relative disc path, components separated by "/" or "\"; the empty path names the root.
// The entry found carries its name as stored on the disc.
std::optional<DiscEntry> find_disc_entry(DiscImage& image, std::string_view path);
DiscEntry find_disc_file(DiscImage& image, std::string_view path);
std::vector<DiscEntry> list_disc_directory(DiscImage& image, std::string_view path);

// Fills the whole destination with the entry's bytes from `offset` on.
void read_disc_file(const DiscImage& image, const DiscEntry& entry, std::uint64_t offset,
                    std::span<std::uint8_t> destination);

// The entry of "default.xbe" when it is the supported executable; throws otherwise.
DiscEntry verify_default_xbe(DiscImage& image, const TargetKnowledge& knowledge);

// The order of disc names: bytes compared unsigned after folding A to Z to lower case.
bool disc_name_less(std::string_view left, std::string_view right);
bool disc_names_equal(std::string_view left, std::string_view right);

} // namespace qorn
