/*
 * Builds, checks and trims the files of an on-disk texture cache. The header made from the
 * expected properties is also the yardstick on reading: a stored header has to match it byte for
 * byte, apart from one flag that is taken from the file. Reading runs the cheap checks first and
 * allocates the texels last, and a mismatch or failed read gives an empty optional. Trimming is
 * independent of this and goes by file names, sizes and write times, without opening a header.
 */
#include "render/hud/cache_file.h"

#include "host/file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <tuple>

namespace qorn {
namespace {

// Stores the lowest byte first whatever the host's byte order: 300 becomes 2C 01 00 00. get_u32
// relies on the same order.
void put_u32(HudCacheHeader& header, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        header[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const HudCacheHeader& header, std::size_t offset)
{
    std::uint32_t value = 0;
    // Each byte is widened to unsigned 32 bits before the shift; left to promote to int, a byte of
    // 128 or more shifted by 24 would reach the sign bit.
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{header[offset + i]} << (8 * i);
    return value;
}

constexpr std::size_t scale_offset = 12, width_offset = 16, height_offset = 20, networked_offset = 24;

// The extension from the last dot of the name, so that ".hud" itself counts as one.
bool is_cache_file_name(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    // Only the last dot counts, so "a.hud.tmp" is not taken for a cache file.
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, ".hud") == 0;
}

} // namespace

HudCacheHeader make_hud_cache_header(const HudWeightsDigest& digest, std::uint32_t scale, std::uint32_t width,
                                     std::uint32_t height, bool networked)
{
    HudCacheHeader header{};
    std::memcpy(header.data(), "QORNHUD1", 8);
    put_u32(header, 8, 1);
    put_u32(header, scale_offset, scale);
    put_u32(header, width_offset, width);
    put_u32(header, height_offset, height);
    put_u32(header, networked_offset, networked ? 1 : 0);
    // The digest fills bytes 28 to 59, directly after the four bytes of the networked field.
    std::copy(digest.begin(), digest.end(), header.begin() + 28);
    return header;
}

std::string hud_cache_file_name(std::uint64_t key, std::uint32_t scale)
{
    // The key is zero-padded to sixteen digits: key 0x1F at scale 2 gives
    // "000000000000001F-2.hud".
    return fmt::format("{:016X}-{}.hud", key, scale);
}

// Halves each side, rounding down but not below 1, until both are 1. For 4 x 2 the levels take 32,
// 8 and 4 bytes, 44 in all.
std::uint64_t mip_chain_bytes(std::uint32_t width, std::uint32_t height)
{
    std::uint64_t bytes = 0;
    for (;;) {
        bytes += std::uint64_t{width} * height * 4;
        if (width == 1 && height == 1)
            return bytes;
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
}

std::optional<HudCacheTexels> read_hud_cache_file(const std::filesystem::path& path, const HudCacheHeader& expected,
                                                  const std::function<bool(std::uint64_t bytes)>& reserve)
{
    host::File file = host::open_for_reading(path);
    if (!file.is_open())
        return std::nullopt;
    HudCacheHeader header{};
    std::uint64_t size = 0;
    if (!host::file_size(file, size) || size < header.size() || !host::read_at(file, 0, header))
        return std::nullopt;
    HudCacheHeader wanted = expected;
    // The caller can't know in advance which way the texels were made, so the file's own flag is
    // copied into the expected header before the comparison.
    std::copy_n(header.begin() + networked_offset, 4, wanted.begin() + networked_offset);
    if (header != wanted)
        return std::nullopt;
    // No enlargement is larger than 16384 texels a side.
    const std::uint32_t width = get_u32(header, width_offset), height = get_u32(header, height_offset);
    if (width == 0 || height == 0 || width > 16384 || height > 16384)
        return std::nullopt;
    const std::uint64_t texel_bytes = std::uint64_t{width} * height * 4;
    // An exact match turns away both a file cut short while being written and one with trailing
    // bytes.
    if (size != header.size() + texel_bytes)
        return std::nullopt;
    // The budget is asked before the texels are read: a refused file costs no memory.
    if (!reserve(mip_chain_bytes(width, height)))
        return std::nullopt;
    HudCacheTexels result;
    result.texels.resize(static_cast<std::size_t>(texel_bytes));
    if (!host::read_at(file, header.size(), result.texels))
        return std::nullopt;
    result.networked = get_u32(header, networked_offset) != 0;
    return result;
}

std::uint64_t trim_hud_folder(const std::filesystem::path& folder, std::uint64_t limit)
{
    struct Note {
        std::filesystem::file_time_type time;
        std::filesystem::path path;
    };
    std::vector<Note> notes;
    std::uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code status_error;
        // A link is judged as itself: its target is neither counted nor ever deleted here.
        const std::filesystem::file_status status = entry->symlink_status(status_error);
        if (status_error || !std::filesystem::is_regular_file(status) || !is_cache_file_name(entry->path()))
            continue;
        std::error_code size_error;
        const std::uintmax_t size = std::filesystem::file_size(entry->path(), size_error);
        if (!size_error)
            total += size;
        std::error_code time_error;
        std::filesystem::file_time_type time = std::filesystem::last_write_time(entry->path(), time_error);
        // A file without a readable time sorts as the oldest and so is the first to go.
        if (time_error)
            time = std::filesystem::file_time_type::min();
        notes.push_back({time, entry->path()});
    }
    // The path breaks ties between equal times, which keeps the order of deletion repeatable.
    std::sort(notes.begin(), notes.end(),
              [](const Note& a, const Note& b) { return std::tie(a.time, a.path) < std::tie(b.time, b.path); });
    // With files of 100, 200 and 300 bytes, oldest first, and a limit of 350, the total falls from
    // 600 to 500 to 300 and the newest file stays.
    for (const Note& note : notes) {
        if (total <= limit)
            break;
        std::error_code size_error, remove_error;
        // The size is read again because the file may have changed since it was counted; the min
        // below keeps the unsigned total from wrapping if it has grown.
        const std::uintmax_t size = std::filesystem::file_size(note.path, size_error);
        if (!size_error && std::filesystem::remove(note.path, remove_error) && !remove_error)
            total -= std::min<std::uint64_t>(total, size);
    }
    return total;
}

} // namespace qorn
