#pragma once
// The user's disc image read in place: one directory listed, one file copied out.
#include <filesystem>
#include <string>
#include <string_view>

namespace qorn {
struct DiscImage;
}

namespace qorn::inspection {

// "qorn-disc-v1": the entries of the directory at the disc path (the root when empty), in
// case-insensitive name order.
std::string run_list_command(const std::filesystem::path& iso, std::string_view directory);

// Copies the file at the disc path into the new host file `output`.
void run_extract_command(DiscImage& image, std::string_view disc_path, const std::filesystem::path& output);

// "qorn-extract-v1": opens the image, extracts, and reports the disc path as given.
std::string run_extract_report(const std::filesystem::path& iso, std::string_view disc_path,
                               const std::filesystem::path& output);

} // namespace qorn::inspection
