#pragma once
// The installation: a verified disc image and a folder become a working installation. Until
// its last phase a failure or a cancellation leaves the folder as it was: everything is
// unpacked, checked and prepared in a staging folder inside it first, and only then moved
// into place, with a manifest in the folder at every moment that lists every file of the
// setup that can be there.
#include <filesystem>
#include <optional>
#include <vector>

#include "install/install_manifest.h"
#include "install/payload_manifest.h"
#include "setup_context.h"

namespace qorn::setup {

struct InstallRequest {
    std::filesystem::path game_image;
    std::filesystem::path install_folder;
    // Copy the image into the installation (true), or refer to it where it is.
    bool copy_game_image = true;
    // Unset keeps the desktop launcher as it is.
    std::optional<bool> desktop_shortcut;
    // The launchers and the uninstall registration.
    bool register_installation = true;
};

inline constexpr std::string_view uninstaller_name = "Uninstall";

// Every name that an installation of the payload can hold: the payload's members, the
// uninstaller and the game files.
std::vector<std::filesystem::path> installation_names(const std::vector<PayloadEntry>& payload);

// Every failure and the cancellation end it with an exception whose text is the message to
// show.
void install(const InstallRequest& request, SetupContext& context);

// Deletes what only the previous installation listed (regular files only, which the install
// made sure it may remove, and the folders that this leaves empty, those that can go), then
// moves the new manifest into place.
void remove_obsolete_files(const std::filesystem::path& folder, const std::filesystem::path& staging,
                           const EntrySet& previous, const EntrySet& current);

} // namespace qorn::setup
