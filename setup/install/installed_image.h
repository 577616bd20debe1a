#pragma once
// The disc image that an existing installation plays from, for the setup window to offer
// again: the last "disc=" line of its settings, or else its own copy of the image.
#include <filesystem>

namespace qorn::setup {

// `holds_copy` comes in as whether the installation's manifest lists its copy of the image,
// and goes out as whether the returned image is that copy. Empty when there is no image.
std::filesystem::path find_installed_game_image(const std::filesystem::path& folder, bool& holds_copy);

} // namespace qorn::setup
