#pragma once
// Everything the setup window shows apart from its controls: a procedural background picture
// (brown bands with a fine noise), two framed panels, the program's icon, the title and hint
// texts and the progress texts, and the faces of the window's buttons. Positions and sizes
// are in units of 1/96 inch, scaled to the window's DPI when drawn.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ImDrawList;
struct ImFont;
struct ImVec2;

namespace qorn::setup {

struct UnitRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Units of 1/96 inch to the interface library's coordinates.
struct WindowScale {
    std::uint32_t dpi = 96;
    // Pixels per interface unit of the window (1 for a picture).
    float density = 1.0f;

    // A length in pixels: multiplied by dpi / 96, to the nearest whole pixel.
    int pixels(int units) const;
    float length(int units) const { return static_cast<float>(pixels(units)) / density; }
};

inline constexpr int client_width = 880;
inline constexpr int client_height = 692;
inline constexpr int icon_units = 56;
inline constexpr int background_width = 512;
inline constexpr int background_height = 256;
inline constexpr UnitRect progress_area{24, 440, 856, 628};

// Pictures A (the window) and B (the panels), 512 × 256 values each with blue in the lowest
// byte, then green and red, rows top to bottom.
struct SetupBackgrounds {
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
};
SetupBackgrounds build_setup_backgrounds();

// A picture's values as RGBA bytes for a texture.
std::vector<std::uint8_t> background_rgba(const std::vector<std::uint32_t>& picture);

// What one painting shows: the art, and copies of the shared state's texts and numbers.
struct SetupPainting {
    WindowScale scale;
    bool uninstall_window = false;
    std::uint64_t background_a = 0;
    std::uint64_t background_b = 0;
    std::uint64_t icon = 0;
    ImFont* font = nullptr;
    // The folder that the uninstall window removes the installation from.
    std::string folder;
    std::string phase;
    std::string error;
    std::uint32_t percent = 0;
    std::uint32_t stage = 0;
    bool busy = false;
    bool done = false;
    std::uint64_t elapsed_ms = 0;
};

void paint_setup_window(ImDrawList& list, const SetupPainting& painting);

// The progress heading: the step while busy, else whether the last job completed, else
// which job the window serves.
std::string progress_heading(const SetupPainting& painting);

enum class ButtonRole { primary, secondary };

// A button face over `rect` (interface coordinates) in its state.
void paint_button_face(ImDrawList& list, const SetupPainting& painting, ButtonRole role, const ImVec2& min,
                       const ImVec2& max, const std::string& text, bool enabled, bool pressed, bool focused);

} // namespace qorn::setup
