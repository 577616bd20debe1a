/*
 * Checks the executable before the disc image is opened, so a wrong executable is reported first;
 * success is simply a return without an exception.
 */
#include "settings/game_files.h"

#include <stdexcept>

#include "io/disc_image.h"
#include "io/xbe.h"

namespace qorn {

void validate_game_files(const Settings& settings, const TargetKnowledge& knowledge)
{
    const Xbe xbe = parse_xbe(settings_executable_path(settings));
    if (!is_verified_target(xbe, knowledge))
        throw std::runtime_error("Select the supported US Xbox release of Tumblewick");
    DiscImage disc = open_xiso(settings_disc_image_path(settings));
    verify_default_xbe(disc, knowledge);
}

} // namespace qorn
