/*
 * Computes the settings window's geometry, its fade, its background texture and the choices its
 * controls offer. The functions keep no state: results depend on the arguments alone, and the
 * caller holds the fade between frames. A fade passes through advance_fade, then fade_progress,
 * then fade_vertex.
 */
#include "overlay/settings_layout.h"

#include <algorithm>
#include <cmath>

namespace qorn {

Box2 settings_window_box(const Box2& work, float s)
{
    Box2 box;
    // A 1920 x 1080 area at scale 1 gives a 1000 x 690 box at 460, 195. The lower bound keeps the
    // size positive when the area is smaller than the margin.
    box.width = std::max(1.0f, std::min(work.width - 24 * s, 1000 * s));
    box.height = std::max(1.0f, std::min(work.height - 24 * s, 690 * s));
    box.x = work.x + (work.width - box.width) * 0.5f;
    box.y = work.y + (work.height - box.height) * 0.5f;
    return box;
}

bool shows_navigation_list(float available_width, float scale)
{
    return available_width >= 660 * scale;
}

ButtonRows bottom_button_rows(float available_width, float item_spacing, int buttons, float scale)
{
    ButtonRows rows;
    rows.width = std::min(available_width, 170 * scale);
    // n buttons have only n - 1 gaps, so one spacing is added before dividing. With 700 available,
    // spacing 12 and scale 1, 712 / 182 gives 3 per row.
    const int fit = static_cast<int>((available_width + item_spacing) / (rows.width + item_spacing));
    rows.per_row = std::clamp(fit, 1, std::max(buttons, 1));
    // Rounds up: 5 buttons at 3 per row take 2 rows.
    rows.rows = (buttons + rows.per_row - 1) / rows.per_row;
    return rows;
}

float page_area_height(float available_height, const ButtonRows& rows, float frame_height_with_spacing, float scale)
{
    // The 56 s include the first button row; only further rows take extra height. 600 available
    // with 2 rows of 46 leaves 498 at scale 1.
    return std::max(available_height - 56 * scale - static_cast<float>(rows.rows - 1) * frame_height_with_spacing,
                    120 * scale);
}

float advance_fade(float fade, float seconds, bool open)
{
    fade += open ? seconds / 0.12f : -seconds / 0.09f;
    // The clamp stops a long frame from overshooting either end.
    return std::clamp(fade, 0.0f, 1.0f);
}

float fade_progress(float fade)
{
    return fade * fade * (3.0f - 2.0f * fade);
}

FadedVertex fade_vertex(float x, float y, std::uint8_t alpha, float centre_x, float centre_y, float progress)
{
    // At progress 0.5 the factor is 0.825, so a point 100 from the centre moves to 82.5 and alpha
    // 255 becomes 128.
    const float factor = 0.65f + 0.35f * progress;
    return {centre_x + (x - centre_x) * factor, centre_y + (y - centre_y) * factor,
            static_cast<std::uint8_t>(std::lround(alpha * progress))};
}

std::vector<std::uint32_t> offered_refresh_rates(std::span<const float> mode_rates, std::int32_t setting)
{
    std::vector<std::uint32_t> rates = {0, 30, 60, 75, 90, 120, 144, 165, 180, 240, 360};
    for (float rate : mode_rates) {
        // Rounding first lets 59.94 merge with the listed 60.
        const float rounded = std::round(rate);
        if (std::isfinite(rounded) && rounded >= 30 && rounded <= 1000)
            rates.push_back(static_cast<std::uint32_t>(rounded));
    }
    // Added even when outside the display's range, so the current value is always among the
    // choices.
    if (setting >= 0)
        rates.push_back(static_cast<std::uint32_t>(setting));
    std::sort(rates.begin(), rates.end());
    // unique removes only neighbours, so it depends on the sort.
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

std::vector<std::uint8_t> panel_texture_pixels()
{
    std::vector<std::uint8_t> pixels(std::size_t{panel_texture_width} * panel_texture_height * 4);
    std::uint32_t w = 0;
    for (std::uint32_t y = 0; y < panel_texture_height; ++y, w += 1013904223u) {
        const float t = 0.025f * static_cast<float>(y);
        std::uint32_t h = 0;
        for (std::uint32_t x = 0; x < panel_texture_width; ++x) {
            const float a = std::sin(0.013f * static_cast<float>(x));
            const float b = 2 * std::sin(0.031f * static_cast<float>(x) + t) + 3 * a + static_cast<float>(y);
            // The sines keep e within -16..16, so with the grain red stays within 91..126, green
            // within 58..84 and blue within 28..42, and the byte casts cannot overflow.
            const float e = 5 * std::sin(0.65f * b) + 3 * std::sin(2.7f * b) + 8 * std::sin(0.083f * b);
            // A grain of 16 levels from a cheap hash of the position.
            const float n = static_cast<float>((h ^ (w + 1664525u * x)) >> 28);
            h -= 1640531535u * y;
            std::uint8_t* pixel = &pixels[(std::size_t{y} * panel_texture_width + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(static_cast<int>(e + 107 + 0.2f * n));
            pixel[1] = static_cast<std::uint8_t>(static_cast<int>(0.15f * n + 0.72f * e + 70));
            pixel[2] = static_cast<std::uint8_t>(static_cast<int>(0.38f * e + 35));
            pixel[3] = 255;
        }
    }
    return pixels;
}

int anisotropy_choice(std::int32_t anisotropy)
{
    // 8 gives entry 4; 3 is not listed and gives entry 0.
    auto found = std::find(anisotropy_values.begin(), anisotropy_values.end(), anisotropy);
    return found == anisotropy_values.end() ? 0 : static_cast<int>(found - anisotropy_values.begin());
}

bool antialiasing_choice_enabled(int level, const std::function<bool(std::uint32_t samples)>& supports_msaa)
{
    if (level < 4)
        return true;
    // Levels 4, 5 and 6 ask for 2, 4 and 8 samples. An empty callback counts as no support.
    const std::uint32_t samples = 1u << (level - 3);
    return supports_msaa && supports_msaa(samples);
}

bool shows_upscaling_hint(const Settings& settings)
{
    return (settings.upscaled_movies || settings.upscaled_hud) && settings.resolution == 1;
}

} // namespace qorn
