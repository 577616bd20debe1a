#include "inspection/disc_commands.h"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "io/disc_image.h"
#include "io/output_file.h"
#include "io/text.h"

namespace qorn::inspection {

std::string run_list_command(const std::filesystem::path& iso, std::string_view directory)
{
    DiscImage image = open_xiso(iso);
    const std::vector<DiscEntry> entries = list_disc_directory(image, directory);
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
    const DiscEntry entry = find_disc_file(image, disc_path);
    if (entry.is_directory())
        throw std::runtime_error("Extract requires a file path");
    write_output_file(image.reader, std::uint64_t{entry.start_sector} * disc_sector_size, entry.size, output);
}

std::string run_extract_report(const std::filesystem::path& iso, std::string_view disc_path,
                               const std::filesystem::path& output)
{
    DiscImage image = open_xiso(iso);
    const DiscEntry entry = find_disc_file(image, disc_path);
    run_extract_command(image, disc_path, output);
    return fmt::format("{{\"format\":\"qorn-extract-v1\",\"file\":{},\"bytes\":{}}}", json_escape(disc_path),
                       entry.size);
}

} // namespace qorn::inspection
