/*
 * Turns the trailing arguments of a check into an option struct, starting from the struct's
 * defaults and walking the arguments once from left to right. A flag stands alone, while an option
 * with a value also consumes the argument after it. A later option overwrites an earlier one of
 * the same name, and image paths are collected in the order given.
 */
#include "cli/check_options.h"

#include <stdexcept>
#include <string_view>

#include "cli/numbers.h"
#include "cli/usage.h"

namespace qorn::cli {

ImageCheckOptions parse_image_check_options(std::span<const std::string> options, bool accepts_scale)
{
    ImageCheckOptions parsed;
    for (std::size_t at = 0; at < options.size(); ++at) {
        const std::string& option = options[at];
        if (option == "--warp") {
            parsed.warp = true;
            continue;
        }
        const bool msaa = option == "--msaa";
        // Without accepts_scale, "--scale" is refused like an unknown name. The last test refuses
        // an option that has no value after it, which keeps the ++at below inside the span.
        if ((!msaa && !(accepts_scale && option == "--scale")) || at + 1 == options.size())
            fail_with_usage();
        const std::uint32_t value = parse_unsigned_argument(options[++at]);
        if (msaa) {
            switch (value) {
            case 2: parsed.antialiasing = 4; break;
            case 4: parsed.antialiasing = 5; break;
            case 8: parsed.antialiasing = 6; break;
            default: fail_with_usage();
            }
        } else {
            if (value < 1 || value > 4)
                fail_with_usage();
            parsed.scale = value;
        }
    }
    return parsed;
}

UpscalingCheckOptions parse_upscaling_check_options(std::span<const std::string> options,
                                                    std::size_t largest_image_count)
{
    UpscalingCheckOptions parsed;
    for (const std::string& option : options) {
        if (option == "--warp") {
            parsed.warp = true;
            continue;
        }
        // The limit counts paths only, so "--warp" is still accepted after the last one. Any other
        // text is taken as a path, even a misspelt flag such as "--wrap".
        if (parsed.images.size() == largest_image_count)
            fail_with_usage();
        parsed.images.emplace_back(option);
    }
    return parsed;
}

ReplayOptions parse_replay_options(std::span<const std::string> options)
{
    ReplayOptions parsed;
    for (std::size_t at = 0; at < options.size(); ++at) {
        const std::string_view option = options[at];
        if (option == "--join-arrays") {
            parsed.join_arrays = true;
            continue;
        }
        if (at + 1 == options.size())
            fail_with_usage();
        // The value is read before the name is known, so a bad number is reported as such
        // even after an unknown option.
        const std::uint32_t value = parse_unsigned_argument(options[++at]);
        // Choosing the member by pointer lets all the options with a value share one range check
        // and one store.
        std::uint32_t* field = option == "--tolerance"                   ? &parsed.tolerance
                               : option == "--through"                   ? &parsed.through
                               : option == "--draw"                      ? &parsed.draw
                               : option == "--antialiasing"              ? &parsed.antialiasing
                               : option == "--anisotropy"                ? &parsed.anisotropy
                               : option == "--unlimited-render-distance" ? &parsed.unlimited_render_distance
                               : option == "--upscaled-movies"           ? &parsed.upscaled_movies
                               : option == "--upscaled-hud"              ? &parsed.upscaled_hud
                               : option == "--sample-bounds"             ? &parsed.sample_bounds
                                                                         : nullptr;
        if (!field)
            fail_with_usage();
        // Stored in a field, this value could not be told from an option that was left out.
        if (value == option_not_given)
            throw std::runtime_error("Replay option exceeds its range");
        *field = value;
    }
    return parsed;
}

} // namespace qorn::cli
