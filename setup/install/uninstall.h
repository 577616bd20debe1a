#pragma once
// The removal of an installation: exactly the files that its manifest lists, provided each is
// one that the setup installs, then its launchers and registration where they name it, and
// the folders that became empty. Everything else stays: what the runner writes (runner_outputs:
// the settings, the HUD cache, the saves, the captures, the reports of stopped games), with
// which the folder is one that an install takes again, and whatever else the player put
// there. Every check that can refuse comes before the first file is removed, and the
// uninstaller and the manifest go last. From the first removal on, a stop signal takes effect
// once the uninstall is whole; what a killed one leaves (the emptied folders, the lock, the
// launchers and the registration) the next uninstall finishes, and an install takes.
#include <filesystem>

#include "setup_context.h"

namespace qorn::setup {

void uninstall(const std::filesystem::path& folder, SetupContext& context);

} // namespace qorn::setup
