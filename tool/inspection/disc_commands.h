#pragma once
// The user's disc image read in place: one directory listed, one file copied out.
#include <filesystem>
#include <string>
#include <string_view>

namespace qorn {
struct DiscImage;
}

namespace qorn::inspection {

// A stored name as `list` shows it: valid UTF-8 as it is, and each byte that is not part of
// valid UTF-8 as ':' and its two upper-case hexadecimal digits (0xFF as ":FF"). The disc
// reader refuses ':' in a stored name, so no other name lists alike.
inline constexpr char listed_byte_mark = ':';
std::string listed_disc_name(std::string_view stored);
// The stored bytes of a disc path written as `list` shows its names (either case of the
// digits); ':' that begins no byte from 80 to FF is refused with the path.
std::string stored_disc_path(std::string_view listed);

// "qorn-disc-v1": the entries of the directory at the disc path (the root when empty), in
// case-insensitive name order, with their names as listed_disc_name shows them. The disc
// paths of both commands are read with stored_disc_path.
std::string run_list_command(const std::filesystem::path& iso, std::string_view directory);

// Copies the file at the disc path into the new host file `output`.
void run_extract_command(DiscImage& image, std::string_view disc_path, const std::filesystem::path& output);

// "qorn-extract-v1": opens the image, extracts, and reports the disc path as given.
std::string run_extract_report(const std::filesystem::path& iso, std::string_view disc_path,
                               const std::filesystem::path& output);

} // namespace qorn::inspection
