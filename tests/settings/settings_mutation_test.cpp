// Seeded mutations of a full settings file: every mutant is read or refused with the
// reader's own message, leaves a valid record, and an accepted one survives a save and a
// second read unchanged (see support/settings_inputs.h).
#include <gtest/gtest.h>

#include "support/mutation.h"
#include "support/settings_inputs.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

TEST(SettingsMutation, MutantsAreReadOrRefusedCleanly)
{
    const std::string text = test::seed_settings_text();
    const std::vector<std::uint8_t> seed(text.begin(), text.end());
    ASSERT_EQ(test::check_settings_input(seed, test::TempDirectory() / "settings.cfg"), "");
    const std::vector<std::string> tokens = {
        "=",  "\n", "\r", "\r\n", std::string(1, '\0'), "#", "-", "+", " ", "0", "1", "9", "2147483648",
        "-2147483649", "volume=", "aspect=", "resolution=", "refresh_rate=", "antialiasing=", "anisotropy=",
        "key_up=", "pad_up=", "pad_right_stick_up=", "disc=", "executable=", std::string(2100, 'p'),
    };
    const std::map<std::string, int> outcomes =
        test::run_mutants(seed, {}, 3000, 0x5EED0101, test::check_settings_input, tokens);
    EXPECT_GT(outcomes.count(""), 0u) << test::describe(outcomes);
    EXPECT_GT(outcomes.count("Settings contain an embedded zero byte"), 0u) << test::describe(outcomes);
    EXPECT_GT(outcomes.count("Text exceeds destination capacity"), 0u) << test::describe(outcomes);
}

} // namespace
} // namespace qorn
