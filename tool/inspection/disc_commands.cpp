#include "inspection/disc_commands.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "io/disc_image.h"
#include "io/output_file.h"
#include "io/text.h"

namespace qorn::inspection {
namespace {

// `list` prints a stored byte that is not part of valid UTF-8 as the character of the same
// number, so a name shown that way must lead to the entry it came from. The path as given is
// taken first; else each component is matched against the shown form of the names, and a path
// that matches nothing that way stays as given (its lookup then names it as not found).
std::string stored_disc_path(DiscImage& image, std::string_view given)
{
    if (find_disc_entry(image, given))
        return std::string(given);
    std::string stored;
    DiscEntry current = image.root;
    for (std::size_t position = 0; position <= given.size();) {
        const std::size_t separator = std::min(given.find_first_of("/\\", position), given.size());
        const std::string_view component = given.substr(position, separator - position);
        if (!current.is_directory())
            return std::string(given);
        // A copy: the next directory read may replace a list that the image did not cache.
        const std::vector<DiscEntry> entries = parse_disc_directory(image, current);
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const DiscEntry& entry) {
            return disc_names_equal(readable_utf8(entry.name), component);
        });
        if (found == entries.end())
            return std::string(given);
        stored += (stored.empty() ? "" : "/") + found->name;
        current = *found;
        position = separator + 1;
    }
    return stored;
}

// The entry at a path as given or as `list` printed it.
DiscEntry find_listed_entry(DiscImage& image, std::string_view given)
{
    return find_disc_file(image, stored_disc_path(image, given));
}

} // namespace

std::string run_list_command(const std::filesystem::path& iso, std::string_view directory)
{
    DiscImage image = open_xiso(iso);
    const std::vector<DiscEntry> entries = parse_disc_directory(image, find_listed_entry(image, directory));
    std::string out = "{\"format\":\"qorn-disc-v1\",\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DiscEntry& entry = entries[i];
        out += fmt::format("{}{{\"name\":{},\"size\":{},\"sector\":{},\"directory\":{}}}", i == 0 ? "" : ",",
                           json_escape(entry.name), entry.size, entry.start_sector,
                           entry.is_directory() ? "true" : "false");
    }
    return out + "]}";
}

void run_extract_command(DiscImage& image, std::string_view disc_path, const std::filesystem::path& output)
{
    const DiscEntry entry = find_listed_entry(image, disc_path);
    if (entry.is_directory())
        throw std::runtime_error("Extract requires a file path");
    write_output_file(image.reader, std::uint64_t{entry.start_sector} * disc_sector_size, entry.size, output);
}

std::string run_extract_report(const std::filesystem::path& iso, std::string_view disc_path,
                               const std::filesystem::path& output)
{
    DiscImage image = open_xiso(iso);
    const DiscEntry entry = find_listed_entry(image, disc_path);
    run_extract_command(image, disc_path, output);
    return fmt::format("{{\"format\":\"qorn-extract-v1\",\"file\":{},\"bytes\":{}}}", json_escape(disc_path),
                       entry.size);
}

} // namespace qorn::inspection
