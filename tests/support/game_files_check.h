#pragma once
// What the runner checks of an installation before it starts the game, as the tests state
// it: data/local/settings.cfg names the executable and the disc image (relative to the
// application folder unless absolute), the executable is the supported one and the image's
// default.xbe is too. The runner's own check is built with the runner; until then the
// tests of the installation hold its result to this.
#include <filesystem>

#include "knowledge/target_knowledge.h"

namespace qorn::test {

struct InstalledGameFiles {
    std::filesystem::path executable;
    std::filesystem::path disc;
};

// Throws the runner's refusals: "Select the supported US Xbox release of Tumblewick" for
// another executable, the disc reader's errors for the image.
InstalledGameFiles check_installed_game_files(const std::filesystem::path& application_folder,
                                              const TargetKnowledge& knowledge);

} // namespace qorn::test
