/*
 * Builds the setup window's two background pictures as pixel values and turns the window's state
 * into ImGui draw commands. The pictures come from arithmetic alone; they reach the painting as
 * texture handles, so they must be built, converted to bytes and uploaded before anything is
 * painted. Painting keeps no state of its own: each call reads a SetupPainting, scales its unit
 * rectangles through WindowScale and appends to the draw list from back to front. Button faces are
 * painted by a separate call that takes coordinates already scaled, and share the palette, font
 * and scale with the rest.
 */
#include "window/window_painting.h"

#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

namespace qorn::setup {
namespace {

constexpr ImU32 colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return IM_COL32(red, green, blue, 255);
}

constexpr ImU32 background_colour = colour(48, 27, 10);
constexpr ImU32 gold = colour(255, 212, 82);
constexpr ImU32 cream = colour(255, 242, 201);
constexpr ImU32 bronze = colour(183, 129, 51);
// Faces of the primary button: ready, held down and disabled. A secondary button has walnut in
// every state.
constexpr ImU32 amber = colour(255, 204, 31);
constexpr ImU32 amber_pressed = colour(242, 178, 10);
constexpr ImU32 amber_disabled = colour(147, 115, 37);
constexpr ImU32 ink = colour(30, 30, 9);
constexpr ImU32 walnut = colour(102, 61, 20);
constexpr ImU32 coral = colour(255, 200, 134);

// Text heights in the same units as the rectangles, so they grow with the DPI: 18 becomes 27
// pixels at 144 DPI.
constexpr int body_size = 18;
constexpr int title_size = 26;
constexpr int small_size = 15;
// Gap between a button's edge and its focus rectangle; the fitting of the button's text counts on
// the same value.
constexpr int focus_inset = 4;

enum class TextFormat { wrap, right };

// The rounding to whole pixels comes before the division by density, so edges land on real pixels:
// 7 units at 144 DPI are 11 pixels, or 5.5 interface units at density 2.
ImVec2 point(const WindowScale& scale, int x, int y)
{
    return {scale.length(x), scale.length(y)};
}

// Wrapped text starts at the left edge and breaks at the rectangle's width. Right-aligned text is
// one line, measured first and started that far left of the right edge: 130 wide in a rectangle
// ending at 840, it starts at 710. Both are clipped to the rectangle, so text that is too long
// loses its end below, or its beginning at the left, and never runs into its neighbours.
void draw_setup_text(ImDrawList& list, const SetupPainting& painting, const std::string& text, UnitRect rect,
                     ImU32 text_colour, int size, TextFormat format)
{
    const WindowScale& scale = painting.scale;
    const ImVec2 min = point(scale, rect.left, rect.top);
    const ImVec2 max = point(scale, rect.right, rect.bottom);
    const float font_size = scale.length(size);
    // Without a font of its own the painting takes ImGui's current one, which needs a current
    // ImGui context.
    ImFont* font = painting.font != nullptr ? painting.font : ImGui::GetFont();
    const ImVec4 clip(min.x, min.y, max.x, max.y);
    if (format == TextFormat::right) {
        const ImVec2 extent = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text.c_str());
        list.AddText(font, font_size, {max.x - extent.x, min.y}, text_colour, text.c_str(), nullptr, 0.0f, &clip);
    } else {
        list.AddText(font, font_size, min, text_colour, text.c_str(), nullptr, max.x - min.x, &clip);
    }
}

// Stretches the whole of picture B over the panel, whatever its proportions, then draws the frame
// last so that it covers the picture's edge.
void draw_panel(ImDrawList& list, const SetupPainting& painting, UnitRect rect)
{
    const WindowScale& scale = painting.scale;
    const ImVec2 min = point(scale, rect.left, rect.top);
    const ImVec2 max = point(scale, rect.right, rect.bottom);
    const float rounding = scale.length(7);
    list.AddImageRounded(ImTextureRef(static_cast<ImTextureID>(painting.background_b)), min, max, {0, 0}, {1, 1},
                         IM_COL32_WHITE, rounding);
    list.AddRect(min, max, bronze, rounding, 0, scale.length(2));
}

} // namespace

// Halves round away from zero: 7 units at 144 DPI are 10.5 and give 11, and -7 gives -11. Negative
// products are mirrored because integer division cuts towards zero, and adding 48 directly would
// give -10. The 64-bit product keeps large lengths from overflowing.
int WindowScale::pixels(int units) const
{
    const std::int64_t product = static_cast<std::int64_t>(units) * dpi;
    return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

SetupBackgrounds build_setup_backgrounds()
{
    SetupBackgrounds pictures;
    pictures.a.resize(std::size_t{background_width} * background_height);
    pictures.b.resize(pictures.a.size());
    for (std::uint32_t y = 0; y < background_height; ++y) {
        for (std::uint32_t x = 0; x < background_width; ++x) {
            const float fx = static_cast<float>(x);
            const float fy = static_cast<float>(y);
            const float t = fy * 0.025f;
            // The row number, displaced by at most 5 rows through two waves along x, so the bands
            // run across the picture and ripple. The phase t changes with the row, so neighbouring
            // bands are not exact copies.
            const float w = 3.0f * std::sin(0.013f * fx) + fy + 2.0f * std::sin(0.031f * fx + t);
            // Sums a medium, a fine and a broad band, repeating about every 10, 2 and 76 rows; k
            // stays within -16 to 16.
            const float k = 5.0f * std::sin(0.65f * w) + 3.0f * std::sin(2.7f * w) + 8.0f * std::sin(0.083f * w);
            const std::uint32_t p = y * 1013904223u;
            const std::uint32_t q = y * 2654435761u;
            // Unsigned products wrap by definition, so this hash gives the same grain on every
            // run; its top four bits are a value from 0 to 15.
            const std::uint32_t n = ((p + x * 1664525u) ^ (x * q)) >> 28;
            const float noise = static_cast<float>(n);
            // With k and the noise in their ranges, red stays within 91 to 126, green within 58 to
            // 83 and blue within 28 to 41. The masks change nothing at present, but larger
            // amplitudes would wrap round instead of saturating.
            const auto red = static_cast<std::uint32_t>(static_cast<std::int32_t>(noise * 0.2f + (k + 107.0f))) & 0xFF;
            const auto green =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(noise * 0.15f + (k * 0.72f + 70.0f))) & 0xFF;
            const auto blue = static_cast<std::uint32_t>(static_cast<std::int32_t>(k * 0.38f + 35.0f)) & 0xFF;
            const std::size_t at = std::size_t{y} * background_width + x;
            pictures.a[at] = blue | green << 8 | red << 16;
            // The same pixel darkened per channel, blue most and red least, multiplying before
            // dividing to keep precision. With k and noise 0, A holds 107, 70, 35 (0x6B4623) and B
            // holds 64, 38, 16 (0x402610).
            pictures.b[at] = blue * 118 / 255 | (green * 139 / 255) << 8 | (red * 153 / 255) << 16;
        }
    }
    return pictures;
}

std::vector<std::uint8_t> background_rgba(const std::vector<std::uint32_t>& picture)
{
    std::vector<std::uint8_t> rgba;
    rgba.reserve(picture.size() * 4);
    for (std::uint32_t value : picture) {
        rgba.push_back(static_cast<std::uint8_t>(value >> 16));
        rgba.push_back(static_cast<std::uint8_t>(value >> 8));
        rgba.push_back(static_cast<std::uint8_t>(value));
        // The picture's values leave their top byte zero, which as alpha would make the texture
        // invisible; every pixel is made opaque instead.
        rgba.push_back(0xFF);
    }
    return rgba;
}

std::string progress_heading(const SetupPainting& painting)
{
    // Busy is tested first, so a running job shows its step even if done is set: stage 2 at 37
    // percent of an installation reads "STEP 2 OF 4", then "37%".
    if (painting.busy)
        return fmt::format("STEP {} OF {}  \u00B7  {}%", painting.stage, painting.uninstall_window ? 1 : 4,
                           painting.percent);
    if (painting.done)
        return "COMPLETE";
    return painting.uninstall_window ? "UNINSTALLATION PROGRESS" : "INSTALLATION PROGRESS";
}

void paint_setup_window(ImDrawList& list, const SetupPainting& painting)
{
    const WindowScale& scale = painting.scale;
    const bool uninstalling = painting.uninstall_window;
    list.AddImage(ImTextureRef(static_cast<ImTextureID>(painting.background_a)), {0, 0},
                  point(scale, client_width, client_height));
    draw_panel(list, painting, {24, 116, 856, 432});
    draw_panel(list, painting, progress_area);
    if (!uninstalling) {
        // Dark strips in the lower part of the upper panel. The uninstall window leaves them out
        // because its folder text may wrap down over the same area.
        for (const UnitRect row : {UnitRect{48, 330, 832, 364}, UnitRect{48, 374, 832, 408}})
            list.AddRectFilled(point(scale, row.left, row.top), point(scale, row.right, row.bottom),
                               background_colour);
    }
    list.AddImage(ImTextureRef(static_cast<ImTextureID>(painting.icon)), point(scale, 28, 28),
                  point(scale, 28 + icon_units, 28 + icon_units));

    draw_setup_text(list, painting, uninstalling ? "Uninstallation" : "Installation", {100, 28, 850, 65}, gold,
                    title_size, TextFormat::wrap);
    draw_setup_text(list, painting, "v1.1.0 \u00B7 Linux x64", {640, 34, 840, 60}, gold, small_size,
                    TextFormat::right);
    draw_setup_text(list, painting,
                    uninstalling ? "Uninstall \u2014 your saved games and preferences will be kept."
                                 : "Select your copy of Tumblewick and get ready to play!",
                    {100, 70, 850, 106}, cream, small_size, TextFormat::wrap);
    if (uninstalling) {
        draw_setup_text(list, painting,
                        "Remove the installed program and its copied game files. Your original ISO, saved games, "
                        "and preferences are kept.",
                        {40, 140, 824, 215}, cream, body_size, TextFormat::wrap);
        // The folder whose installation goes, where the install window has its box.
        draw_setup_text(list, painting, "INSTALLATION FOLDER", {48, 254, 832, 276}, gold, small_size,
                        TextFormat::wrap);
        draw_setup_text(list, painting, painting.folder, {48, 286, 832, 420}, cream, body_size, TextFormat::wrap);
    } else {
        draw_setup_text(list, painting, "YOUR GAME IMAGE", {48, 140, 832, 162}, gold, small_size, TextFormat::wrap);
        draw_setup_text(list, painting, "Use a US Xbox XISO image. Game files are verified before installation.",
                        {48, 218, 832, 242}, cream, small_size, TextFormat::wrap);
        draw_setup_text(list, painting, "INSTALLATION FOLDER", {48, 254, 832, 276}, gold, small_size,
                        TextFormat::wrap);
    }

    // The heading, the phase and the line below them lie inside progress_area; a changing text
    // placed outside it would not be covered by that rectangle.
    draw_setup_text(list, painting, progress_heading(painting), {40, 452, 840, 476}, gold, small_size,
                    TextFormat::wrap);
    draw_setup_text(list, painting, painting.phase, {40, 483, 840, 517}, cream, body_size, TextFormat::wrap);
    // One place serves three messages: an error hides the elapsed time even while a job is busy,
    // and the standing hint appears when there is neither.
    if (!painting.error.empty()) {
        draw_setup_text(list, painting, painting.error, {40, 552, 840, 618}, coral, small_size, TextFormat::wrap);
    } else if (painting.busy) {
        // Minutes are not split into hours: 125400 ms reads 2:05, and a full hour reads 60:00.
        const std::uint64_t minutes = painting.elapsed_ms / 60000;
        const std::uint64_t seconds = painting.elapsed_ms / 1000 % 60;
        draw_setup_text(list, painting,
                        fmt::format("Elapsed: {}:{:02}  \u00B7  You can leave this window open while setup works.",
                                    minutes, seconds),
                        {40, 552, 840, 592}, cream, small_size, TextFormat::wrap);
    } else {
        draw_setup_text(list, painting,
                        uninstalling ? "Only files recorded by this installer are removed."
                                     : "Your original game image and saved games are kept.",
                        {40, 552, 840, 592}, cream, small_size, TextFormat::wrap);
    }
}

void paint_button_face(ImDrawList& list, const SetupPainting& painting, ButtonRole role, const ImVec2& min,
                       const ImVec2& max, const std::string& text, bool enabled, bool pressed, bool focused)
{
    const WindowScale& scale = painting.scale;
    ImU32 face = walnut;
    // Disabled wins over pressed, so a disabled primary button does not appear to react.
    if (role == ButtonRole::primary)
        face = !enabled ? amber_disabled : pressed ? amber_pressed : amber;
    const float rounding = scale.length(4);
    list.AddRectFilled(min, max, face, rounding);
    list.AddRect(min, max, bronze, rounding, 0, 1.0f / scale.density);

    ImFont* font = painting.font != nullptr ? painting.font : ImGui::GetFont();
    float font_size = scale.length(body_size);
    ImVec2 extent = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text.c_str());
    // The faces are narrow for the font at hand: a text that would reach the focus rectangle is
    // drawn just small enough to stay clear of it, so that none is cut off at the face's ends.
    const float room = max.x - min.x - 2 * scale.length(focus_inset + 1);
    if (extent.x > room) {
        // Text width grows roughly in proportion to its size, so one step is enough: 120 wide at
        // size 18 in a room of 90 gives 13.5, rounded down to 13 to stay inside.
        font_size = std::floor(font_size * room / extent.x);
        // Measured again because the centring below uses the extent; the old one would push the
        // smaller text up and to the left.
        extent = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text.c_str());
    }
    const ImVec2 at{std::floor((min.x + max.x - extent.x) / 2), std::floor((min.y + max.y - extent.y) / 2)};
    const ImVec4 clip(min.x, min.y, max.x, max.y);
    list.AddText(font, font_size, at, role == ButtonRole::primary ? ink : cream, text.c_str(), nullptr, 0.0f, &clip);

    if (focused) {
        // Drawn after the face and text, one pixel thick at any density, in the text's colour so
        // that it stands out from the face.
        const float inset = scale.length(focus_inset);
        list.AddRect({min.x + inset, min.y + inset}, {max.x - inset, max.y - inset},
                     role == ButtonRole::primary ? ink : cream, 0.0f, 0, 1.0f / scale.density);
    }
}

} // namespace qorn::setup
