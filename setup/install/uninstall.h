#pragma once
// The removal of an installation: exactly the files that its manifest lists, provided each is
// one that the setup installs, then its launchers and registration where they name it, and
// the folders that became empty. Saved games, settings and everything else stay. Every check
// that can refuse comes before the first file is removed, and the uninstaller and the
// manifest go last. From the first removal on, a stop signal takes effect once the uninstall is
// whole; what a killed one leaves (the emptied folders, the lock, the launchers and the
// registration) the next uninstall finishes, and an install takes.
#include <filesystem>

#include "setup_context.h"

namespace qorn::setup {

void uninstall(const std::filesystem::path& folder, SetupContext& context);

} // namespace qorn::setup
