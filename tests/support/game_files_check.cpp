/*
 * Finds the executable and the disc image named in the application folder's settings file and
 * checks both against the target knowledge before returning their paths.
 */
#include "support/game_files_check.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "io/disc_image.h"
#include "io/xbe.h"
#include "support/temp_directory.h"

namespace qorn::test {

InstalledGameFiles check_installed_game_files(const std::filesystem::path& application_folder,
                                              const TargetKnowledge& knowledge)
{
    const std::vector<std::uint8_t> bytes = read_file(application_folder / "data/local/settings.cfg");
    const std::string text(bytes.begin(), bytes.end());
    std::string executable, disc;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the end of the text.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first equals sign splits, so a value may contain more; a repeated key keeps its
        // last value.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        if (key == "executable")
            executable = line.substr(equals + 1);
        else if (key == "disc")
            disc = line.substr(equals + 1);
    }
    // An absolute path in the settings replaces the folder instead of being appended to it.
    InstalledGameFiles files{application_folder / executable, application_folder / disc};
    const Xbe xbe = parse_xbe(files.executable);
    if (!is_verified_target(xbe, knowledge))
        throw std::runtime_error("Select the supported US Xbox release of Tumblewick");
    DiscImage image = open_xiso(files.disc);
    verify_default_xbe(image, knowledge);
    return files;
}

} // namespace qorn::test
