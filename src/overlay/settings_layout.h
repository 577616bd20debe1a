#pragma once
// The arithmetic of the settings window's layout, its fade and its offered choices, apart
// from the interface library so that it can be checked on its own. Sizes are in interface
// points; `scale` is the interface scale.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "settings/settings.h"

namespace qorn {

struct Box2 {
    float x = 0, y = 0, width = 0, height = 0;
};

// The window: the work area less 24 s on each axis, at most 1000 s by 690 s, at least 1 by 1,
// centred in the work area.
Box2 settings_window_box(const Box2& work_area, float scale);

// The navigation list beside the pages needs 660 s; narrower windows get a combo box.
bool shows_navigation_list(float available_width, float scale);

struct ButtonRows {
    float width = 0;  // of each button
    int per_row = 1;
    int rows = 1;
};
ButtonRows bottom_button_rows(float available_width, float item_spacing, int buttons, float scale);

// The page area's height above the bottom rows.
float page_area_height(float available_height, const ButtonRows& rows, float frame_height_with_spacing, float scale);

// The fade after `seconds`: in over 0.12 s while open, out over 0.09 s while closed.
float advance_fade(float fade, float seconds, bool open);
// The eased progress of a fade (smoothstep).
float fade_progress(float fade);
// Where a vertex moves and what its alpha becomes at a fade's progress: scaled about `centre`
// by 0.65 + 0.35 p, alpha times p.
struct FadedVertex {
    float x, y;
    std::uint8_t alpha;
};
FadedVertex fade_vertex(float x, float y, std::uint8_t alpha, float centre_x, float centre_y, float progress);

// The rates the General page offers: unlimited, the common ones, the display's fullscreen
// modes within 30..1000 Hz (rounded) and the current setting, ascending and unique.
std::vector<std::uint32_t> offered_refresh_rates(std::span<const float> mode_rates, std::int32_t setting);

// The 512 x 256 RGBA8 texture behind the window's panels.
inline constexpr std::uint32_t panel_texture_width = 512;
inline constexpr std::uint32_t panel_texture_height = 256;
std::vector<std::uint8_t> panel_texture_pixels();

// The entry the anisotropy combo shows for a value (a value not on the list shows the first).
int anisotropy_choice(std::int32_t anisotropy);
inline constexpr std::array<std::int32_t, 6> anisotropy_values = {0, 1, 2, 4, 8, 16};
// Whether an antialiasing level (0..6) can be chosen: the MSAA levels need the device's
// support of their sample count.
bool antialiasing_choice_enabled(int level, const std::function<bool(std::uint32_t samples)>& supports_msaa);
// "(upscaling needs 2x or higher)" is shown.
bool shows_upscaling_hint(const Settings& settings);

} // namespace qorn
