/*
 * Supplies the overlay's ImGui style and fits it to the display. settings_style builds the
 * unscaled style, which the overlay keeps as base_style, and apply_interface_scale derives the
 * live style from that copy whenever the scale changes. The live style's FontScaleDpi doubles as
 * the record of the scale in force, which interface_scale hands to the layout code.
 */
#include "overlay/overlay_parts.h"

#include <cmath>

namespace qorn {
namespace {

// One override of an ImGui colour; slots without an entry keep the dark theme's value.
struct StyleColour {
    ImGuiCol slot;
    ImVec4 colour;
};

// Maps 0..255 to ImGui's 0..1, opaque by default: rgba(38, 24, 12, 236) gives about 0.149, 0.094,
// 0.047, 0.925.
constexpr ImVec4 rgba(int r, int g, int b, int a = 255)
{
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// Amber and burnt-wood tones over the dark base, so the window reads as the game's own menus.
constexpr StyleColour warm_colours[] = {
    {ImGuiCol_Text, rgba(246, 232, 206)},
    {ImGuiCol_TextDisabled, rgba(176, 150, 116)},
    {ImGuiCol_WindowBg, rgba(38, 24, 12, 236)},
    {ImGuiCol_ChildBg, rgba(52, 33, 16, 120)},
    {ImGuiCol_PopupBg, rgba(44, 28, 14, 246)},
    {ImGuiCol_Border, rgba(142, 98, 44, 160)},
    {ImGuiCol_BorderShadow, rgba(0, 0, 0, 0)},
    {ImGuiCol_FrameBg, rgba(76, 48, 22, 220)},
    {ImGuiCol_FrameBgHovered, rgba(112, 72, 30, 230)},
    {ImGuiCol_FrameBgActive, rgba(138, 90, 36, 240)},
    {ImGuiCol_TitleBg, rgba(58, 36, 16)},
    {ImGuiCol_TitleBgActive, rgba(92, 58, 24)},
    {ImGuiCol_TitleBgCollapsed, rgba(40, 25, 12, 200)},
    {ImGuiCol_MenuBarBg, rgba(56, 36, 18)},
    {ImGuiCol_ScrollbarBg, rgba(30, 19, 9, 150)},
    {ImGuiCol_ScrollbarGrab, rgba(134, 92, 42)},
    {ImGuiCol_ScrollbarGrabHovered, rgba(172, 120, 52)},
    {ImGuiCol_ScrollbarGrabActive, rgba(214, 156, 64)},
    {ImGuiCol_CheckMark, rgba(255, 204, 74)},
    {ImGuiCol_SliderGrab, rgba(222, 160, 58)},
    {ImGuiCol_SliderGrabActive, rgba(255, 200, 80)},
    {ImGuiCol_Button, rgba(118, 74, 30, 230)},
    {ImGuiCol_ButtonHovered, rgba(160, 104, 40)},
    {ImGuiCol_ButtonActive, rgba(196, 132, 48)},
    {ImGuiCol_Header, rgba(132, 84, 32, 200)},
    {ImGuiCol_HeaderHovered, rgba(168, 110, 42, 220)},
    {ImGuiCol_HeaderActive, rgba(204, 140, 52)},
    {ImGuiCol_Separator, rgba(150, 104, 48, 170)},
    {ImGuiCol_SeparatorHovered, rgba(196, 138, 58)},
    {ImGuiCol_SeparatorActive, rgba(234, 170, 70)},
    {ImGuiCol_ResizeGrip, rgba(150, 100, 40, 90)},
    {ImGuiCol_ResizeGripHovered, rgba(200, 140, 56, 170)},
    {ImGuiCol_ResizeGripActive, rgba(240, 176, 70, 240)},
    {ImGuiCol_InputTextCursor, rgba(255, 222, 150)},
    {ImGuiCol_Tab, rgba(92, 58, 24, 220)},
    {ImGuiCol_TabHovered, rgba(168, 110, 42)},
    {ImGuiCol_TabSelected, rgba(134, 86, 34)},
    {ImGuiCol_TableHeaderBg, rgba(82, 52, 22)},
    {ImGuiCol_TableBorderStrong, rgba(126, 86, 38)},
    {ImGuiCol_TableBorderLight, rgba(98, 66, 30)},
    {ImGuiCol_TableRowBg, rgba(0, 0, 0, 0)},
    {ImGuiCol_TableRowBgAlt, rgba(255, 214, 150, 14)},
    {ImGuiCol_TextSelectedBg, rgba(214, 150, 56, 110)},
    {ImGuiCol_NavCursor, rgba(255, 206, 84)},
    {ImGuiCol_ModalWindowDimBg, rgba(20, 12, 4, 140)},
};

} // namespace

ImGuiStyle settings_style()
{
    ImGuiStyle style;
    // Fills every colour first, so it has to precede the table's overrides.
    ImGui::StyleColorsDark(&style);
    style.FontSizeBase = 18.0f;
    style.WindowPadding = {24, 20};
    style.WindowRounding = 12;
    style.WindowBorderSize = 0;
    style.ChildRounding = 9;
    style.FramePadding = {12, 8};
    style.FrameRounding = 5;
    style.ItemSpacing = {12, 10};
    for (const StyleColour& entry : warm_colours)
        style.Colors[entry.slot] = entry.colour;
    return style;
}

void apply_interface_scale(SettingsOverlay& overlay)
{
    if (!overlay.interface_started)
        return;
    const float display = host::window_display_scale(overlay.window);
    const float density = host::window_pixel_density(overlay.window);
    // Written as a negated comparison so that NaN returns here as well as zero and negative
    // values.
    if (!(display > 0) || !(density > 0))
        return;
    // A display scale of 2 at density 2 gives 1, since the pixels already carry the enlargement;
    // 1.5 at density 1 gives 1.5.
    const float scale = display / density;
    ImGuiStyle& style = ImGui::GetStyle();
    if (!std::isfinite(scale) || scale == style.FontScaleDpi)
        return;
    // ScaleAllSizes multiplies the sizes it finds, so each change starts again from the unscaled
    // style. Going from 1.5 to 2, a padding of 24 becomes 48; scaling the live 36 would give 72.
    style = overlay.base_style;
    style.ScaleAllSizes(scale);
    // ScaleAllSizes leaves the font alone, so its scale is set separately, and after the copy
    // above has reset it.
    style.FontScaleDpi = scale;
}

float interface_scale()
{
    return ImGui::GetStyle().FontScaleDpi;
}

} // namespace qorn
