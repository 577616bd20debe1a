#pragma once
// Font files of the host, found through its font configuration.
#include <filesystem>
#include <string_view>

namespace qorn::host {

// The file of the family's upright regular face, or of its italic (or oblique) face; empty
// when the host has no such face of that very family.
std::filesystem::path find_font_file(std::string_view family, bool italic);

} // namespace qorn::host
