// The settings window's layout arithmetic, its fade, the offered refresh rates and choices,
// and the panel texture, without a window.
#include "overlay/settings_layout.h"

#include <gtest/gtest.h>

#include <set>

namespace qorn {
namespace {

TEST(SettingsLayout, TheWindowFitsTheWorkAreaWithinItsBounds)
{
    // The box is the work area less 12 on each side, capped at 1000 by 690 times the scale and
    // centred: here x is (1920 - 1000) / 2 = 460 and y is (1080 - 690) / 2 = 195.
    const Box2 large = settings_window_box({0, 0, 1920, 1080}, 1.0f);
    EXPECT_FLOAT_EQ(large.width, 1000);
    EXPECT_FLOAT_EQ(large.height, 690);
    EXPECT_FLOAT_EQ(large.x, 460);
    EXPECT_FLOAT_EQ(large.y, 195);
    // Below the cap the margins decide: 760 - 24 = 736 wide, and x is the area's own origin 10
    // plus 12.
    const Box2 small = settings_window_box({10, 20, 760, 520}, 1.0f);
    EXPECT_FLOAT_EQ(small.width, 736);
    EXPECT_FLOAT_EQ(small.height, 496);
    EXPECT_FLOAT_EQ(small.x, 22);
    EXPECT_FLOAT_EQ(small.y, 32);
    const Box2 scaled = settings_window_box({0, 0, 3840, 2160}, 2.0f);
    EXPECT_FLOAT_EQ(scaled.width, 2000);
    EXPECT_FLOAT_EQ(scaled.height, 1380);
    // Taking 24 from 10 would give a negative size, so each side stops at 1.
    const Box2 tiny = settings_window_box({0, 0, 10, 10}, 1.0f);
    EXPECT_FLOAT_EQ(tiny.width, 1);
    EXPECT_FLOAT_EQ(tiny.height, 1);
}

TEST(SettingsLayout, NarrowWindowsChoosePagesFromACombo)
{
    EXPECT_FALSE(shows_navigation_list(600, 1.0f));
    EXPECT_TRUE(shows_navigation_list(660, 1.0f));
    // The scale counts against the width: 1000 at scale 2 is worth 500, less than the 600 refused
    // above.
    EXPECT_FALSE(shows_navigation_list(1000, 2.0f));
}

TEST(SettingsLayout, BottomButtonsWrapAndShrinkThePage)
{
    // Room for two of four buttons: two rows, and the page loses one frame height with spacing.
    const ButtonRows two = bottom_button_rows(400, 12, 4, 1.0f);
    // Two buttons of 170 need 2 * 170 + 12 = 352 and fit in 400; three need 534 and do not.
    EXPECT_FLOAT_EQ(two.width, 170);
    EXPECT_EQ(two.per_row, 2);
    EXPECT_EQ(two.rows, 2);
    const ButtonRows one_row = bottom_button_rows(900, 12, 4, 1.0f);
    EXPECT_EQ(one_row.per_row, 4);
    EXPECT_EQ(one_row.rows, 1);
    EXPECT_FLOAT_EQ(page_area_height(500, one_row, 46, 1.0f) - page_area_height(500, two, 46, 1.0f), 46);
    // 500 less one row of 46 and a gap of 10 leaves 444. With a height of 100 the same sum gives
    // 44, and the floor of 120 takes over.
    EXPECT_FLOAT_EQ(page_area_height(500, one_row, 46, 1.0f), 444);
    EXPECT_FLOAT_EQ(page_area_height(100, one_row, 46, 1.0f), 120) << "never below 120 s";

    const ButtonRows narrow = bottom_button_rows(100, 12, 3, 1.0f);
    // A space narrower than one full button shrinks the button to fit and still holds one per row.
    EXPECT_FLOAT_EQ(narrow.width, 100);
    EXPECT_EQ(narrow.per_row, 1);
    EXPECT_EQ(narrow.rows, 3);
}

TEST(SettingsLayout, TheFadeRunsInAndOutAndEases)
{
    // A full fade takes 0.12 s in and 0.09 s out, so these steps each move it by a half; 0.9 + 0.5
    // and 0.1 - 0.5 are clamped to the ends.
    EXPECT_FLOAT_EQ(advance_fade(0, 0.06f, true), 0.5f);
    EXPECT_FLOAT_EQ(advance_fade(0.9f, 0.06f, true), 1.0f);
    EXPECT_FLOAT_EQ(advance_fade(1, 0.045f, false), 0.5f);
    EXPECT_FLOAT_EQ(advance_fade(0.1f, 0.045f, false), 0.0f);
    EXPECT_FLOAT_EQ(fade_progress(0), 0);
    EXPECT_FLOAT_EQ(fade_progress(0.5f), 0.5f);
    // The easing is 3t² - 2t³: 0.1875 - 0.03125 = 0.15625.
    EXPECT_FLOAT_EQ(fade_progress(0.25f), 0.15625f);
    EXPECT_FLOAT_EQ(fade_progress(1), 1);

    const FadedVertex half = fade_vertex(200, 100, 200, 100, 100, 0.5f);
    // Vertices are scaled about the centre (100, 100) by 0.65 + 0.35 * progress, which is 0.825
    // halfway, and alpha is multiplied by the progress.
    EXPECT_FLOAT_EQ(half.x, 100 + 100 * 0.825f);
    EXPECT_FLOAT_EQ(half.y, 100);
    EXPECT_EQ(half.alpha, 100);
    const FadedVertex gone = fade_vertex(200, 0, 255, 100, 100, 0);
    EXPECT_FLOAT_EQ(gone.x, 165);
    EXPECT_FLOAT_EQ(gone.y, 35);
    EXPECT_EQ(gone.alpha, 0);
}

TEST(SettingsLayout, RefreshRatesComeFromTheDisplayAndTheSetting)
{
    const float modes[] = {59.94f, 1200.0f, 29.4f, 144.0f, 100.2f};
    // 59.94 and 100.2 round to 60 and 100, 1200 and 29.4 add nothing, and 144 appears once
    // although the fixed list has it too. The stored 72 is added in sorted place.
    EXPECT_EQ(offered_refresh_rates(modes, 72),
              (std::vector<std::uint32_t>{0, 30, 60, 72, 75, 90, 100, 120, 144, 165, 180, 240, 360}));
    EXPECT_EQ(offered_refresh_rates({}, 0), (std::vector<std::uint32_t>{0, 30, 60, 75, 90, 120, 144, 165, 180, 240, 360}));
}

TEST(SettingsLayout, ChoicesShownForStoredValues)
{
    EXPECT_EQ(anisotropy_choice(0), 0);
    EXPECT_EQ(anisotropy_choice(16), 5);
    EXPECT_EQ(anisotropy_choice(3), 0) << "a value off the list shows the first entry";

    const auto four_only = [](std::uint32_t samples) { return samples == 4; };
    EXPECT_TRUE(antialiasing_choice_enabled(3, four_only));
    EXPECT_FALSE(antialiasing_choice_enabled(4, four_only));
    EXPECT_TRUE(antialiasing_choice_enabled(5, four_only));
    EXPECT_FALSE(antialiasing_choice_enabled(6, four_only)) << "no 8-sample MSAA";
    // With no predicate to ask, a choice that needs support is refused.
    EXPECT_FALSE(antialiasing_choice_enabled(5, {}));

    Settings s;
    default_settings(s, "/");
    EXPECT_FALSE(shows_upscaling_hint(s));
    s.upscaled_hud = true;
    EXPECT_TRUE(shows_upscaling_hint(s));
    // The hint needs the upscaled HUD together with the default resolution; raising the resolution
    // hides it again.
    s.resolution = 2;
    EXPECT_FALSE(shows_upscaling_hint(s));
}

TEST(SettingsLayout, ThePanelTextureIsOpaqueGrainedWood)
{
    const std::vector<std::uint8_t> pixels = panel_texture_pixels();
    ASSERT_EQ(pixels.size(), 512u * 256 * 4);
    // At the origin every wave and the grain are zero.
    EXPECT_EQ(pixels[0], 107);
    EXPECT_EQ(pixels[1], 70);
    EXPECT_EQ(pixels[2], 35);
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i + 3], 255);
        // Alpha is left out of the packed key, so the count below is of distinct colours alone.
        colours.insert(pixels[i] | pixels[i + 1] << 8 | pixels[i + 2] << 16);
    }
    EXPECT_GT(colours.size(), 100u);
    // Building the texture twice must give identical bytes, so the grain has to be repeatable.
    EXPECT_EQ(panel_texture_pixels(), pixels);
}

} // namespace
} // namespace qorn
