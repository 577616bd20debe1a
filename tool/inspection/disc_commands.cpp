/*
 * Turns the paths a user types into the bytes stored on the disc, looks them up in an opened
 * image, and answers with JSON or a copied file. Both commands go through find_listed_entry, so a
 * missing path fails before any output exists. A path that is malformed or not found is refused
 * with an error that quotes it as typed.
 */
#include "inspection/disc_commands.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "io/decimal_text.h"
#include "io/disc_image.h"
#include "io/output_file.h"
#include "io/text.h"

namespace qorn::inspection {
namespace {

// Listing and lookups name the path as the user typed it, not the bytes it stands for.
DiscEntry find_listed_entry(DiscImage& image, std::string_view listed)
{
    std::optional<DiscEntry> found = find_disc_entry(image, stored_disc_path(listed));
    if (!found)
        throw std::runtime_error("Disc file not found: " + std::string(listed));
    return std::move(*found);
}

} // namespace

std::string listed_disc_name(std::string_view stored)
{
    return escaped_utf8(stored, std::string_view(&listed_byte_mark, 1));
}

std::string stored_disc_path(std::string_view listed)
{
    std::string stored;
    stored.reserve(listed.size());
    for (std::size_t at = 0; at < listed.size(); ++at) {
        if (listed[at] != listed_byte_mark) {
            stored += listed[at];
            continue;
        }
        // A mark too near the end leaves high at -1, so nothing past the text is read, and low
        // becomes -1 as well. High must be at least 8 because bytes below 80 are listed as
        // themselves: ":C3" gives 12 * 16 + 3 = 195, while ":41" is refused.
        const int high = at + 2 < listed.size() ? hex_digit_value(listed[at + 1]) : -1;
        const int low = high < 0 ? -1 : hex_digit_value(listed[at + 2]);
        if (low < 0 || high < 8)
            throw std::runtime_error(fmt::format("Disc path {} holds a ':' that is not a byte as list shows it "
                                                 "(':' and two hexadecimal digits, 80 to FF)",
                                                 listed));
        stored += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step skips the mark.
        at += 2;
    }
    return stored;
}

std::string run_list_command(const std::filesystem::path& iso, std::string_view directory)
{
    DiscImage image = open_xiso(iso);
    const std::vector<DiscEntry> entries = parse_disc_directory(image, find_listed_entry(image, directory));
    std::string out = "{\"format\":\"qorn-disc-v1\",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DiscEntry& entry = entries[i];
        out += fmt::format("{}{{\"name\":{},\"size\":{},\"sector\":{},\"directory\":{}}}", i == 0 ? "" : ",",
                           json_escape(listed_disc_name(entry.name)), entry.size, entry.start_sector,
                           entry.is_directory() ? "true" : "false");
    }
    return out + "]}";
}

void run_extract_command(DiscImage& image, std::string_view disc_path, const std::filesystem::path& output)
{
    const DiscEntry entry = find_listed_entry(image, disc_path);
    if (entry.is_directory())
        throw std::runtime_error("Extract requires a file path");
    // Widened before multiplying, because a 32-bit byte offset would wrap beyond 4 GiB.
    write_output_file(image.reader, std::uint64_t{entry.start_sector} * disc_sector_size, entry.size, output);
}

std::string run_extract_report(const std::filesystem::path& iso, std::string_view disc_path,
                               const std::filesystem::path& output)
{
    DiscImage image = open_xiso(iso);
    // Looked up here for the size in the report, since run_extract_command returns nothing and
    // resolves the path again itself.
    const DiscEntry entry = find_listed_entry(image, disc_path);
    run_extract_command(image, disc_path, output);
    return fmt::format("{{\"format\":\"qorn-extract-v1\",\"file\":{},\"bytes\":{}}}", json_escape(disc_path),
                       entry.size);
}

} // namespace qorn::inspection
