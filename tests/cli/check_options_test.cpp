/*
 * Runs the parsers of the check and replay options on argument lists in memory and compares either
 * the parsed fields or the text of the failure. failure_of() turns a thrown error into a string,
 * so a wrong option, a wrong number and an unexpected success are told apart by one comparison.
 * Paths in the arguments are compared as names, and the tests create no such files.
 */
#include "cli/check_options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/usage.h"

namespace qorn::cli {
namespace {

using Arguments = std::vector<std::string>;

// Catches std::runtime_error alone; another exception type passes through and fails the test. The
// message is copied into a string because the error object ends with the handler.
template <typename Parse>
std::string failure_of(Parse parse)
{
    try {
        parse();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no failure";
}

const std::string usage(usage_text());

TEST(ImageCheckOptions, ReadsWarpSamplesAndScaleInAnyOrder)
{
    struct Case {
        Arguments arguments;
        bool scale_allowed;
        bool warp;
        // Not the sample count itself: 2, 4 and 8 samples parse to 4, 5 and 6, and 0 stands for no
        // --msaa.
        std::uint32_t antialiasing;
        std::uint32_t scale;
    };
    const Case cases[] = {
        {{}, false, false, 0, 1},
        {{"--warp"}, false, true, 0, 1},
        {{"--msaa", "2"}, false, false, 4, 1},
        {{"--msaa", "4", "--warp"}, false, true, 5, 1},
        {{"--msaa", "8"}, true, false, 6, 1},
        {{"--msaa", "2", "--msaa", "0x8"}, true, false, 6, 1}, // the last one wins
        {{"--scale", "4", "--warp", "--scale", "3"}, true, true, 0, 3},
    };
    for (const Case& c : cases) {
        const ImageCheckOptions parsed = parse_image_check_options(c.arguments, c.scale_allowed);
        EXPECT_EQ(parsed.warp, c.warp);
        EXPECT_EQ(parsed.antialiasing, c.antialiasing);
        EXPECT_EQ(parsed.scale, c.scale);
    }
}

TEST(ImageCheckOptions, MalformedOptionsFailWithTheUsageText)
{
    // The flag is scale_allowed. A number that is not an accepted value fails with the usage text,
    // as 3 does for --msaa and 5 for --scale.
    const std::pair<Arguments, bool> cases[] = {
        {{"--msaa", "3"}, true},
        {{"--msaa", "1"}, false},
        {{"--msaa"}, false},
        {{"--warp", "--scale"}, true},
        {{"--scale", "0"}, true},
        {{"--scale", "5"}, true},
        {{"--scale", "2"}, false}, // only the blit check scales
        {{"--WARP"}, false},
        {{"extra"}, true},
    };
    for (const auto& [arguments, scale_allowed] : cases)
        EXPECT_EQ(failure_of([&] { parse_image_check_options(arguments, scale_allowed); }), usage);
    // Text that is no number keeps the number reader's own message, unlike the 3 above, which is a
    // number but no accepted sample count.
    EXPECT_EQ(failure_of([&] { parse_image_check_options(Arguments{"--msaa", "two"}, false); }),
              "Invalid unsigned number: two");
}

TEST(UpscalingCheckOptions, KeepsPathsInOrderUpToTheirLimit)
{
    // Three paths just fill the limit of 3; the option between them does not count towards it.
    const UpscalingCheckOptions hud =
        parse_upscaling_check_options(Arguments{"a.png", "--warp", "b.png", "c.png"}, 3);
    EXPECT_TRUE(hud.warp);
    EXPECT_EQ(hud.images, (std::vector<std::filesystem::path>{"a.png", "b.png", "c.png"}));

    const UpscalingCheckOptions movie = parse_upscaling_check_options(Arguments{"--warp", "movie.bin"}, 1);
    EXPECT_EQ(movie.images, std::vector<std::filesystem::path>{"movie.bin"});
    EXPECT_EQ(failure_of([&] { parse_upscaling_check_options(Arguments{"one.bin", "two.bin"}, 1); }), usage);
}

TEST(ReplayOptions, DefaultsStandForOptionsNotGiven)
{
    const ReplayOptions parsed = parse_replay_options({});
    EXPECT_EQ(parsed.through, option_not_given);
    EXPECT_EQ(parsed.draw, option_not_given);
    EXPECT_FALSE(parsed.join_arrays);
    EXPECT_EQ(parsed.sample_bounds, option_not_given);
    EXPECT_EQ(parsed.tolerance, 0u);
}

TEST(ReplayOptions, EveryOptionLandsInItsOwnFieldAndTheLastValueWins)
{
    // The fields get different numbers, so a value stored in the wrong one shows. --draw comes
    // twice: 3, then 0x10, which is 16.
    const ReplayOptions parsed = parse_replay_options(Arguments{
        "--tolerance", "1", "--through", "2", "--draw", "3", "--join-arrays", "--antialiasing", "4",
        "--anisotropy", "5", "--unlimited-render-distance", "6", "--upscaled-movies", "7",
        "--upscaled-hud", "8", "--sample-bounds", "9", "--draw", "0x10"});
    EXPECT_EQ(parsed.tolerance, 1u);
    EXPECT_EQ(parsed.through, 2u);
    EXPECT_EQ(parsed.draw, 16u);
    EXPECT_TRUE(parsed.join_arrays);
    EXPECT_EQ(parsed.antialiasing, 4u);
    EXPECT_EQ(parsed.anisotropy, 5u);
    EXPECT_EQ(parsed.unlimited_render_distance, 6u);
    EXPECT_EQ(parsed.upscaled_movies, 7u);
    EXPECT_EQ(parsed.upscaled_hud, 8u);
    EXPECT_EQ(parsed.sample_bounds, 9u);
}

TEST(ReplayOptions, MalformedOptionsFailInTheirOrder)
{
    // 4294967295 fits in 32 bits and is refused by the range check; 4294967296 is one more and
    // already fails as a number. --join-arrays takes no value, which leaves --tolerance without
    // one.
    const std::pair<Arguments, std::string> cases[] = {
        {{"--draw"}, usage},
        {{"--join-arrays", "--tolerance"}, usage},
        {{"--bogus", "1"}, usage},
        // The value is read before the name is checked.
        {{"--bogus", "x"}, "Invalid unsigned number: x"},
        {{"--draw", "4294967295"}, "Replay option exceeds its range"},
        {{"--tolerance", "0xFFFFFFFF"}, "Replay option exceeds its range"},
        {{"--draw", "4294967296"}, "Invalid unsigned number: 4294967296"},
    };
    for (const auto& [arguments, message] : cases)
        EXPECT_EQ(failure_of([&] { parse_replay_options(arguments); }), message);
}

} // namespace
} // namespace qorn::cli
