/*
 * Builds the settings window and the small status window with Dear ImGui, anew in each frame, from
 * the state kept in SettingsOverlay. build_settings_window lays out the header, the page choice,
 * the framed page and the button row; draw_page calls the function of the chosen page, whose
 * widgets edit the Settings in place. Every page answers whether it changed a setting, and those
 * answers are joined with the button row's into the window's return value. Play, restart and exit
 * are not carried out here: their buttons raise flags on the overlay. Both build functions must
 * run inside an ImGui frame.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "overlay/overlay_parts.h"
#include "overlay/settings_layout.h"
#include "presence/discord_presence.h"
#include "settings/game_files.h"

namespace qorn {
namespace {

// Indexed by SettingsOverlay::page, so the order must match the switch in draw_page. Index 0 has a
// further meaning: build_settings_window reports an error thrown on that page as the game files
// status.
constexpr const char* page_names[page_count] = {"Game Files", "General",  "Audio",      "Graphics",
                                                "Enhancements", "Controls", "Diagnostics"};

const ImVec4 title_colour{1.0f, 0.83f, 0.32f, 1.0f};
const ImVec4 waiting_colour{1.0f, 0.83f, 0.25f, 1.0f};
const ImVec4 recording_colour{1.0f, 0.80f, 0.12f, 1.0f};

ImVec2 operator+(ImVec2 a, ImVec2 b)
{
    return {a.x + b.x, a.y + b.y};
}
ImVec2 operator-(ImVec2 a, ImVec2 b)
{
    return {a.x - b.x, a.y - b.y};
}

// Draws the panel frame of a region into `list`: shadow, texture, borders, highlight.
void draw_panel_frame(ImDrawList* list, const SettingsOverlay& overlay, ImVec2 min, ImVec2 max, bool child)
{
    // Every length below is in points at scale 1, multiplied by s. The clip rectangle does not
    // intersect the current one (the false argument), because the shadow lies 3 points right of
    // and 4 below the region and would otherwise be cut off at the window's edge. The 8 points of
    // room to the right and below cover that offset.
    const float s = interface_scale();
    const float rounding = (child ? 8.0f : 12.0f) * s;
    list->PushClipRect(min - ImVec2(5 * s, 5 * s), max + ImVec2(8 * s, 8 * s), false);
    list->AddRectFilled(min + ImVec2(3 * s, 4 * s), max + ImVec2(3 * s, 4 * s), IM_COL32(12, 7, 2, 150), rounding);
    if (overlay.panel_texture.id != 0) {
        // One texel per point at scale 1; the texture repeats.
        const ImVec2 uv(std::max(max.x - min.x, 1.0f) / (panel_texture_width * s),
                        std::max(max.y - min.y, 1.0f) / (panel_texture_height * s));
        // Without a panel texture (id 0) the shadow and the borders are still drawn. For a region
        // twice as wide as the texture at scale 1, uv.x is 2 and the pattern appears twice side by
        // side. Child frames get a darker tint, which sets them off from the window behind them.
        list->AddImageRounded(ImTextureRef(overlay.panel_texture.id), min, max, ImVec2(0, 0), uv,
                              child ? IM_COL32(153, 139, 118, 255) : IM_COL32_WHITE, rounding);
    }
    list->AddRect(min, max, IM_COL32(183, 129, 51, 255), rounding, 0, 2 * s);
    list->AddRect(min + ImVec2(3 * s, 3 * s), max - ImVec2(3 * s, 3 * s), IM_COL32(61, 36, 13, 255),
                  std::max(rounding - 2 * s, 0.0f), 0, 2 * s);
    list->AddLine(ImVec2(min.x + 8 * s, min.y + 2 * s), ImVec2(max.x - 8 * s, min.y + 2 * s), IM_COL32(236, 188, 100, 255),
                  s);
    list->PopClipRect();
}

// A bordered child with the child frame drawn behind it in the parent's list.
bool begin_framed_child(const SettingsOverlay& overlay, const char* id, ImVec2 size, ImGuiWindowFlags flags = 0)
{
    // The position has to be read before BeginChild, which moves on to the child's own window. The
    // extent repeats BeginChild's rule for sizes: above 0 is taken as it is, 0 or less counts from
    // the space left. With 500 points available, 0 gives 500 and -20 gives 480. If the two rules
    // differed, the frame would not surround the child. As with BeginChild itself, the caller must
    // call EndChild whatever the answer.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 extent(size.x > 0 ? size.x : avail.x + size.x, size.y > 0 ? size.y : avail.y + size.y);
    draw_panel_frame(ImGui::GetWindowDrawList(), overlay, min, min + extent, true);
    return ImGui::BeginChild(id, size, ImGuiChildFlags_Borders, flags);
}

// Speaks for the item submitted last, so it must follow its widget directly. Disabled items count
// as hovered too, so that an option that cannot be chosen can still explain itself. EndTooltip
// belongs only to a BeginTooltip that returned true, hence its place inside the condition.
void tooltip(const char* text)
{
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip | ImGuiHoveredFlags_DelayShort |
                             ImGuiHoveredFlags_AllowWhenDisabled) &&
        ImGui::BeginTooltip()) {
        ImGui::PushTextWrapPos(370 * interface_scale());
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

bool checkbox(const char* label, bool& value, const char* tip = nullptr)
{
    const bool changed = ImGui::Checkbox(label, &value);
    if (tip)
        tooltip(tip);
    return changed;
}

// Keeps the next checkbox on the current line, two font sizes on, when it fits there.
void same_line_if_fits(const char* label, float line_start, float line_width)
{
    // Needed is the width of the checkbox square, the inner spacing and the label. With a font
    // size of 16 the gap is 32; if the label needs 128 in all and the line runs from 0 to 600, a
    // last item ending at 300 leaves 268 and the checkbox stays on the line, while one ending at
    // 450 leaves 118 and it goes to the next. line_start must be a screen coordinate, as
    // GetItemRectMax is.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float gap = 2 * ImGui::GetFontSize();
    const float needed = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
    const float remaining = line_start + line_width - (ImGui::GetItemRectMax().x + gap);
    if (remaining >= needed)
        ImGui::SameLine(0, gap);
}

// A dropdown over any array or vector; label turns an element into its text. `selected` is an
// index into items, and true is returned only when it moved to another one, so picking the current
// entry again causes no save. An index outside the list, such as -1, shows an empty preview and
// selects nothing. `enabled`, when given, is asked for each entry while the list is open; a
// refused entry is greyed and shows disabled_tip.
template <class Items, class Label>
bool combo(const char* id, int& selected, const Items& items, Label label, const char* tip,
           const std::function<bool(int)>& enabled = {}, const char* disabled_tip = nullptr)
{
    bool changed = false;
    ImGui::SetNextItemWidth(-1);
    const int count = static_cast<int>(std::size(items));
    const std::string preview = selected >= 0 && selected < count ? label(items[static_cast<std::size_t>(selected)]) : "";
    if (ImGui::BeginCombo(id, preview.c_str())) {
        for (int i = 0; i < count; ++i) {
            const bool allowed = !enabled || enabled(i);
            ImGui::BeginDisabled(!allowed);
            const bool is_selected = i == selected;
            if (ImGui::Selectable(label(items[static_cast<std::size_t>(i)]).c_str(), is_selected) && allowed &&
                i != selected) {
                selected = i;
                changed = true;
            }
            ImGui::EndDisabled();
            // Asked after EndDisabled, but still about the Selectable above, which remains the
            // last item.
            if (!allowed && disabled_tip)
                tooltip(disabled_tip);
            if (is_selected)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    tooltip(tip);
    return changed;
}

// A label, a text field and a Browse button for one path. The result covers typing only: the file
// dialog answers in a later frame, where finish_game_file_choice stores the path. Both controls
// are disabled while a game runs.
bool path_row(SettingsOverlay& o, const char* label, const char* input_id, const char* browse_id,
              char (&field)[settings_path_capacity], bool disc, const char* tip)
{
    const float s = interface_scale();
    bool changed = false;
    ImGui::TextUnformatted(label);
    ImGui::BeginDisabled(o.game_running);
    // Leaves room for the 94 point button and the spacing before it: with 400 points available, a
    // spacing of 8 and scale 1, the field gets 298. The lower bound of 1 matters because ImGui
    // reads a negative width as a distance from the right edge.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 94 * s - ImGui::GetStyle().ItemSpacing.x, 1.0f));
    if (ImGui::InputText(input_id, field, settings_path_capacity)) {
        changed = true;
        // The status spoke of the path as it was before this edit, so it no longer holds.
        o.game_files_status.clear();
    }
    tooltip(tip);
    ImGui::SameLine();
    if (ImGui::Button(browse_id, ImVec2(94 * s, 0)))
        browse_for_game_file(o, field, disc);
    ImGui::EndDisabled();
    return changed;
}

bool game_files_page(SettingsOverlay& o)
{
    bool changed = path_row(o, "Game executable", "##Executable", "Browse##executable", o.settings->executable, false,
                            "The supported US Xbox game executable (default.xbe).");
    // The |= calls path_row in any case. With a short-circuiting || the second row would vanish
    // from the window in each frame in which the first one was edited.
    changed |= path_row(o, "Game disc image", "##Disc", "Browse##disc", o.settings->disc, true,
                        "Your US Xbox XISO disc image. Game files are read directly from it.");
    ImGui::TextWrapped("Use the US Xbox release of Tumblewick. Select default.xbe and its XISO disc image.");
    if (o.game_running)
        ImGui::TextWrapped("Close and reopen the app to change game files.");
    if (ImGui::Button("Validate game files")) {
        // Validation reports failure by throwing. It is caught here rather than in
        // build_settings_window so that the status text below is still drawn in this frame.
        // Success only sets the status, while a failure also becomes an activity message.
        try {
            validate_game_files(*o.settings);
            o.game_files_status = "Game files verified. Ready to play.";
        } catch (const std::exception& error) {
            show_game_files_status(o, error.what());
        }
    }
    if (!o.game_files_status.empty())
        ImGui::TextWrapped("%s", o.game_files_status.c_str());
    return changed;
}

bool general_page(SettingsOverlay& o)
{
    bool changed = false;
    Settings& s = *o.settings;
    ImGui::SeparatorText("MOTION & PERFORMANCE");
    ImGui::TextUnformatted("Refresh rate");
    // Looks up the saved rate in the list on offer. If it is not there the index stays -1, the
    // preview is empty and the saved rate is kept until the user picks another.
    int selected = -1;
    for (std::size_t i = 0; i < o.refresh_rates.size(); ++i)
        if (o.refresh_rates[i] == static_cast<std::uint32_t>(s.refresh_rate))
            selected = static_cast<int>(i);
    if (combo("##Refresh rate", selected, o.refresh_rates,
              [](std::uint32_t rate) { return rate == 0 ? std::string("Unlimited") : fmt::format("{} Hz", rate); },
              "Sets the rendering rate while keeping game timing unchanged. Unlimited removes the cap; V-sync "
              "follows your display.")) {
        s.refresh_rate = static_cast<std::int32_t>(o.refresh_rates[static_cast<std::size_t>(selected)]);
        changed = true;
    }
    ImGui::SeparatorText("ON-SCREEN INFO");
    changed |= checkbox("Show frame rate", s.show_fps, "Displays the presentation frame rate in the upper-right corner.");
    ImGui::SeparatorText("DISCORD");
    changed |= checkbox("Discord Rich Presence", s.discord_presence,
                        "Shares your game mode, stage and elapsed time with Discord desktop. Turning this off clears "
                        "the activity.");
    if (s.discord_presence && o.presence)
        ImGui::TextDisabled("%s", discord_status_text(*o.presence));
    return changed;
}

bool audio_page(SettingsOverlay& o)
{
    bool changed = false;
    Settings& s = *o.settings;
    ImGui::SeparatorText("OUTPUT");
    ImGui::TextUnformatted("Master volume");
    ImGui::SetNextItemWidth(-1);
    changed |= ImGui::SliderInt("##Volume", &s.volume, 0, 100, "%d%%");
    tooltip("Applies to both music and sound effects.");
    // The slider's limits hold for dragging, but ImGui also lets a number be typed into it with
    // Ctrl+click, and that is not limited by default. A typed 150 becomes 100 here, before the
    // value leaves the page.
    s.volume = std::clamp(s.volume, 0, 100);
    changed |= checkbox("Mute", s.muted, "Silences game audio while keeping your volume setting.");
    changed |= checkbox("Mute on focus loss", s.mute_on_focus_loss,
                        "Silences game audio while another window has focus and restores it when you return.");
    ImGui::SeparatorText("SOUND EFFECTS");
    changed |= checkbox("Classic ball rolling sound", s.classic_rolling_sound,
                        "Restores the looping rolling sound of the earlier games, using the recordings on the game "
                        "disc. Its pitch and volume follow the ball's speed.");
    return changed;
}

bool graphics_page(SettingsOverlay& o)
{
    bool changed = false;
    Settings& s = *o.settings;
    ImGui::SeparatorText("DISPLAY");
    ImGui::TextUnformatted("Aspect ratio");
    static constexpr const char* aspects[] = {"Standard (4:3)", "Widescreen (16:9)", "Ultrawide (21:9)"};
    // The setting is the list index itself, so the order of `aspects` is the meaning of the stored
    // value; reordering the texts would change what existing settings select.
    changed |= combo("##Aspect", s.aspect, aspects, [](const char* text) { return std::string(text); },
                     "Uses the original game's Xbox display setting for the correct camera and widescreen layout. "
                     "Applies immediately.");
    changed |= checkbox("V-sync", s.vsync, "Synchronizes presentation with your display to prevent tearing.");
    ImGui::SameLine();
    changed |= checkbox("Fullscreen", s.fullscreen);
    return changed;
}

bool enhancements_page(SettingsOverlay& o)
{
    bool changed = false;
    Settings& s = *o.settings;
    ImGui::SeparatorText("RESOLUTION");
    ImGui::TextUnformatted("Internal resolution");
    static constexpr int factors[] = {1, 2, 3, 4};
    // The setting holds the factor, 1 to 4, and the list counts from 0, so the index is one less:
    // factor 3 is index 2 and reads "3x (1920 x 1440)". The local copy is written back only after
    // a choice, so a stored value outside the list is left alone by drawing the page.
    int resolution = s.resolution - 1;
    if (combo("##Resolution", resolution, factors,
              [](int f) { return fmt::format("{}x ({} x {})", f, 640 * f, 480 * f); },
              "Higher resolutions sharpen geometry and use more GPU memory. Applies immediately.")) {
        s.resolution = resolution + 1;
        changed = true;
    }

    ImGui::SeparatorText("IMAGE QUALITY");
    ImGui::TextUnformatted("Antialiasing");
    static constexpr const char* levels[] = {"Off (original)", "FXAA Low", "FXAA Medium", "FXAA High",
                                             "MSAA 2x",        "MSAA 4x",  "MSAA 8x"};
    // The stored value is the index into `levels`. Entries refused by antialiasing_choice_enabled,
    // which is given the device's MSAA query, cannot be picked; one that is already stored still
    // appears as the preview, because combo checks entries only in the open list.
    changed |= combo(
        "##Antialiasing", s.antialiasing, levels, [](const char* text) { return std::string(text); },
        "MSAA smooths geometry edges while keeping textures sharp. FXAA smooths the whole image and can soften fine "
        "detail and in-game text. Higher settings use more GPU power and memory. Applies immediately.",
        [&](int level) { return antialiasing_choice_enabled(level, o.renderer.supports_msaa); },
        "This MSAA level is unavailable on your graphics device.");
    ImGui::TextUnformatted("Anisotropic filtering");
    static constexpr const char* filters[] = {"Original (game setting)", "Off (1x)", "2x", "4x", "8x", "16x"};
    // anisotropy_choice turns the stored value into a row and anisotropy_values turns a row back
    // into a value, so `filters` must keep the same order and length as that table.
    int filter = anisotropy_choice(s.anisotropy);
    if (combo("##Anisotropic filtering", filter, filters, [](const char* text) { return std::string(text); },
              "Keeps textures sharper when viewed at an angle. Original preserves the game's filtering settings. "
              "Higher values use more GPU power. Applies immediately.")) {
        s.anisotropy = anisotropy_values[static_cast<std::size_t>(filter)];
        changed = true;
    }

    // Measured before the first checkbox, while the cursor is at the start of a line. The wrapping
    // checks below all compare against this one line, even when earlier checkboxes already share
    // it.
    const float line_start = ImGui::GetCursorScreenPos().x;
    const float line_width = ImGui::GetContentRegionAvail().x;
    changed |= checkbox("Upscaled FMVs", s.upscaled_movies,
                        "Enlarges the game's 640 x 480 movies to the internal resolution in real time with edge-aware "
                        "filtering and light sharpening, instead of plain stretching. Requires an internal resolution "
                        "of 2x or higher. Applies from the next movie frame.");
    same_line_if_fits("Upscaled HUD", line_start, line_width);
    changed |= checkbox("Upscaled HUD", s.upscaled_hud,
                        "Enlarges HUD, menu and text artwork once per image with the Real-ESRGAN AI upscaler, or with "
                        "smooth filtering for glows and very small images, in the background on your GPU. Requires an "
                        "internal resolution of 2x or higher. Applies immediately; artwork sharpens within moments of "
                        "first appearing.");
    same_line_if_fits("Corrected subtitles", line_start, line_width);
    changed |= checkbox("Corrected subtitles", s.corrected_subtitles,
                        "Fixes typos, punctuation and leftover Japanese characters in the English story and ending "
                        "subtitles. Character voices, timing and layout stay as in the original. Applies from the "
                        "next cutscene.");
    // The hint joins the last checkbox's line if it fits there after the normal item spacing,
    // which is also what SameLine uses by default; otherwise it takes a line of its own.
    if (shows_upscaling_hint(s)) {
        const char* hint = "(upscaling needs 2x or higher)";
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        if (line_start + line_width - (ImGui::GetItemRectMax().x + gap) >= ImGui::CalcTextSize(hint).x)
            ImGui::SameLine();
        ImGui::TextDisabled("%s", hint);
    }

    ImGui::SeparatorText("RENDER DISTANCE");
    changed |= checkbox("Render distance override", s.unlimited_render_distance,
                        "Removes the original far cutoff and keeps see-through textures such as foliage at full "
                        "resolution at every distance. Recommended at higher internal resolutions. May reduce "
                        "performance and increase foliage shimmer. Applies immediately.");
    return changed;
}

bool controls_page(SettingsOverlay& o)
{
    const float s = interface_scale();
    bool changed = false;
    // RadioButton works on an int, so the flag is copied to one and compared afterwards. Clicking
    // the column that is already active therefore changes nothing and leaves a running capture
    // alone.
    int column = o.capture_column ? 1 : 0;
    const int before = column;
    ImGui::RadioButton("Keyboard", &column, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Controller", &column, 1);
    if (column != before) {
        o.capture_column = column == 1;
        // capture_row does not say which device it waits for; that follows from capture_column.
        // Without the cancel, a capture begun for the keyboard would go on as one for the
        // controller.
        cancel_binding_capture(o);
    }
    ImGui::TextWrapped("Select a binding, then press a key, button, or move a stick. Bindings apply to the game; "
                       "Settings navigation uses standard controls.");
    if (o.capture_row >= 0) {
        ImGui::TextColored(waiting_colour, "Waiting for input: %s",
                           std::string(game_actions[static_cast<std::size_t>(o.capture_row)].label).c_str());
        ImGui::SameLine();
        if (ImGui::SmallButton("Cancel"))
            cancel_binding_capture(o);
    }
    if (ImGui::Button("Restore controls")) {
        reset_default_bindings(o.settings->bindings);
        cancel_binding_capture(o);
        changed = true;
    }

    const ImGuiTableFlags table_flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX;
    // Shared by the header table and the rows table, since they line up only if both have the same
    // columns. The fixed column takes 64 points and the other two split the rest 0.9 to 1.1: of
    // 400 points left, 180 and 220, cell padding aside.
    auto setup_columns = [&] {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 0.9f);
        ImGui::TableSetupColumn("Binding", ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 64 * s);
    };
    // Pushed around both tables, because the padding is read when a table begins and a difference
    // would shift the columns against the header.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(ImGui::GetStyle().FramePadding.x, ImGui::GetStyle().CellPadding.y));
    // The header table is as wide as the rows without their scrollbar, so the columns line up.
    const float rows_width = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ScrollbarSize;
    if (ImGui::BeginTable("Binding headers", 3, table_flags, ImVec2(rows_width, 0))) {
        setup_columns();
        ImGui::TableHeadersRow();
        ImGui::EndTable();
    }
    // Fills the rest of the page but never drops below three rows; when the page is shorter than
    // that, the page scrolls. The bound also keeps the height above 0, which BeginChild would take
    // as relative to the space left.
    const float height = std::max(3 * ImGui::GetFrameHeightWithSpacing(), ImGui::GetContentRegionAvail().y);
    // The scrollbar is forced on so that the width left for the rows stays the one rows_width
    // assumes for the header table.
    if (ImGui::BeginChild("Binding rows", ImVec2(0, height), 0, ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        if (ImGui::BeginTable("Bindings", 3, table_flags)) {
            setup_columns();
            for (std::size_t row = 0; row < action_count; ++row) {
                // Gives each row its own ID scope; the "Clear" buttons and the binding buttons
                // have the same ID in every row and would otherwise collide.
                ImGui::PushID(static_cast<int>(row));
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                // The label is passed with its end as well, so it need not be null-terminated. The
                // "Waiting for input" line above makes a std::string for the same reason.
                ImGui::TextUnformatted(game_actions[row].label.data(),
                                       game_actions[row].label.data() + game_actions[row].label.size());
                ImGui::TableNextColumn();
                InputBinding& binding = o.settings->bindings[row];
                const int code = o.capture_column ? binding.pad : binding.key;
                const std::string shown = o.capture_row == static_cast<int>(row)
                                              ? std::string("Press input...")
                                              : input_binding_name(code, o.capture_column);
                // Only the part from ### on counts for the button's ID. The text changes from the
                // binding's name to "Press input..." on the click, and without the fixed part
                // ImGui would take it for a different button. The click only marks the row; the
                // binding itself is not set in this function.
                if (ImGui::Button((shown + "###bind").c_str(), ImVec2(-1, 0)))
                    o.capture_row = static_cast<int>(row);
                ImGui::TableNextColumn();
                // Writes 0 to the shown column's binding and leaves the other device's alone. Any
                // capture is ended, also one waiting on another row.
                if (ImGui::Button("Clear", ImVec2(-1, 0))) {
                    (o.capture_column ? binding.pad : binding.key) = 0;
                    cancel_binding_capture(o);
                    changed = true;
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    return changed;
}

bool diagnostics_page(SettingsOverlay& o, bool recording, const std::function<void()>& capture_frame,
                      const std::function<void()>& toggle_performance)
{
    ImGui::SeparatorText("CAPTURE & PERFORMANCE");
    // The callback runs at once, in the middle of the page. If it is empty or fails, the exception
    // leaves this function and is handled in build_settings_window, and the rest of the page is
    // missing for that frame.
    if (ImGui::Button("Capture frame"))
        capture_frame();
    tooltip("Saves images, game state and rendering resources in build/captures.");
    ImGui::SameLine();
    ImGui::BeginDisabled(!o.game_running);
    // The click is kept and acted on after EndDisabled, so the callback runs with the disabled
    // block already closed.
    const bool toggled = ImGui::Button(recording ? "Save performance" : "Record performance");
    ImGui::EndDisabled();
    if (toggled)
        toggle_performance();
    ImGui::TextWrapped("Record a slowdown, then save the recording. Recording stops after 60 seconds. Capturing a "
                       "frame also saves an active recording.");
    ImGui::SeparatorText("ACTIVITY");
    if (o.activity.empty())
        ImGui::TextDisabled("No messages yet.");
    // Walks the queue backwards, so the newest message comes first.
    for (auto message = o.activity.rbegin(); message != o.activity.rend(); ++message) {
        ImGui::TextWrapped("%s", message->c_str());
        ImGui::Spacing();
    }
    // Nothing on this page edits a setting, so there is nothing to save.
    return false;
}

bool draw_page(SettingsOverlay& o, bool recording, const std::function<void()>& capture_frame,
               const std::function<void()>& toggle_performance)
{
    // A null font keeps the current one and changes only its size. The number is the size before
    // ImGui's own scaling, which is why it is not multiplied by interface_scale().
    ImGui::PushFont(nullptr, 26.0f);
    ImGui::TextColored(title_colour, "%s", page_names[o.page]);
    ImGui::PopFont();
    ImGui::Separator();
    ImGui::Spacing();
    switch (o.page) {
    case 0: return game_files_page(o);
    case 1: return general_page(o);
    case 2: return audio_page(o);
    case 3: return graphics_page(o);
    case 4: return enhancements_page(o);
    case 5: return controls_page(o);
    default: return diagnostics_page(o, recording, capture_frame, toggle_performance);
    }
}

void header(SettingsOverlay& o)
{
    const float s = interface_scale();
    const char* caption = "Changes save automatically";
    bool beside = false;
    if (o.artwork.id != 0) {
        ImGui::Image(ImTextureRef(o.artwork.id), ImVec2(48 * s * o.artwork_aspect, 48 * s));
        const float caption_width = ImGui::CalcTextSize(caption).x;
        ImGui::SameLine();
        // SameLine has already moved the cursor beside the artwork, so the space left there is
        // what the caption must fit into. If it does not, NewLine ends that line and the caption
        // goes below the image.
        beside = ImGui::GetContentRegionAvail().x >= caption_width;
        if (beside) {
            // On the artwork's bottom text line.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 48 * s - ImGui::GetTextLineHeight());
        } else {
            ImGui::NewLine();
        }
    }
    if (o.italic_font)
        ImGui::PushFont(o.italic_font, 0.0f);
    // Measured again because the italic font may now be active and its width decides the position.
    // The caption is right-aligned: with 100 points left and a width of 140 it would start 40
    // points too far left, so the maximum keeps it at the cursor instead.
    const float width = ImGui::CalcTextSize(caption).x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width));
    ImGui::TextDisabled("%s", caption);
    if (o.italic_font)
        ImGui::PopFont();
    ImGui::Separator();
}

bool navigation(SettingsOverlay& o, float height)
{
    const float s = interface_scale();
    const int before = o.page;
    // BeginChild reads the window padding, so it must be pushed before the child begins. The
    // variable is popped after EndChild, outside the child, to keep the style stack balanced.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * s, 16 * s));
    if (begin_framed_child(o, "Navigation", ImVec2(170 * s, height))) {
        ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.0f, 0.5f));
        for (int i = 0; i < page_count; ++i)
            if (ImGui::Selectable(page_names[i], o.page == i, 0, ImVec2(0, 40 * s)))
                o.page = i;
        ImGui::PopStyleVar();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    return o.page != before;
}

bool bottom_row(SettingsOverlay& o, int buttons, const ButtonRows& rows)
{
    bool changed = false;
    int placed = 0;
    // Called before each button to continue the row or let a new one start. With two per row and
    // four buttons, the counts 0 to 3 give new row, same row, new row, same row. per_row must be
    // at least 1, as it is the divisor.
    auto place = [&] {
        if (placed % rows.per_row != 0)
            ImGui::SameLine();
        ++placed;
    };
    place();
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.12f, 0.12f, 0.035f, 1));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.80f, 0.12f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.88f, 0.25f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.95f, 0.70f, 0.05f, 1));
    // The answer is kept so that the four colours are popped before anything else happens; their
    // number must match the pushes above.
    const bool first = ImGui::Button(o.game_running ? "Close settings" : "Play game", ImVec2(rows.width, 0));
    ImGui::PopStyleColor(4);
    if (first && o.game_running) {
        o.open = false;
        cancel_binding_capture(o);
    } else if (first) {
        o.play_requested = true;
    }
    // `buttons` must be the count for which `rows` was computed: 4 with a running game, when
    // Restart is offered, and 3 without.
    if (buttons == 4) {
        place();
        if (ImGui::Button("Restart game", ImVec2(rows.width, 0)))
            o.restart_requested = true;
    }
    place();
    if (ImGui::Button("Restore defaults", ImVec2(rows.width, 0))) {
        restore_default_settings(o);
        changed = true;
    }
    place();
    if (ImGui::Button("Exit game", ImVec2(rows.width, 0)))
        o.exit_requested = true;
    return changed;
}

} // namespace

bool build_settings_window(SettingsOverlay& o, bool recording, const std::function<void()>& capture_frame,
                           const std::function<void()>& toggle_performance)
{
    const float s = interface_scale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const Box2 box = settings_window_box({viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x,
                                          viewport->WorkSize.y},
                                         s);
    ImGui::SetNextWindowPos(ImVec2(box.x, box.y));
    ImGui::SetNextWindowSize(ImVec2(box.width, box.height));
    bool changed = false;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;
    if (ImGui::Begin("Tumblewick settings", nullptr, flags)) {
        draw_panel_frame(ImGui::GetWindowDrawList(), o, ImGui::GetWindowPos(),
                         ImGui::GetWindowPos() + ImGui::GetWindowSize(), false);
        // Nothing reacts while the window fades in or out, and nothing dims either.
        const bool fading = o.fade < 1.0f;
        // BeginDisabled reads DisabledAlpha at the moment it is called, so the value can be popped
        // right after it. Controls that are disabled for their own reasons thus dim as usual once
        // the fade is over.
        ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
        ImGui::BeginDisabled(fading);
        ImGui::PopStyleVar();

        header(o);
        const int buttons = o.game_running ? 4 : 3;
        // The button rows are settled first because the page area gets the height they leave over.
        const ButtonRows rows =
            bottom_button_rows(ImGui::GetContentRegionAvail().x, ImGui::GetStyle().ItemSpacing.x, buttons, s);
        const float height =
            page_area_height(ImGui::GetContentRegionAvail().y, rows, ImGui::GetFrameHeightWithSpacing(), s);
        const int page_before = o.page;
        if (shows_navigation_list(ImGui::GetContentRegionAvail().x, s)) {
            navigation(o, height);
            ImGui::SameLine();
        } else {
            ImGui::SetNextItemWidth(-1);
            if (ImGui::BeginCombo("##Settings page", page_names[o.page])) {
                for (int i = 0; i < page_count; ++i)
                    if (ImGui::Selectable(page_names[i], o.page == i))
                        o.page = i;
                ImGui::EndCombo();
            }
        }
        // Covers both forms of the page choice, list and dropdown. A capture left running would
        // take the next input for a binding that is no longer on screen.
        if (o.page != page_before)
            cancel_binding_capture(o);
        if (begin_framed_child(o, "Page", ImVec2(0, height))) {
            // ImGui's stacks are not unwound by a C++ exception. The state stored here lets the
            // handler close whatever the page had left open, such as tables, ID scopes, disabled
            // blocks or fonts, so that the EndChild below meets the child it belongs to. The
            // button row is then drawn as usual.
            ImGuiErrorRecoveryState state;
            ImGui::ErrorRecoveryStoreState(&state);
            try {
                changed |= draw_page(o, recording, capture_frame, toggle_performance);
            } catch (const std::exception& error) {
                ImGui::ErrorRecoveryTryToRecoverState(&state);
                if (o.page == 0)
                    show_game_files_status(o, error.what());
                else
                    log_settings_activity(o, error.what());
            }
        }
        ImGui::EndChild();
        ImGui::Separator();
        changed |= bottom_row(o, buttons, rows);
        ImGui::EndDisabled();
    }
    // End is required even when Begin returned false, unlike EndCombo or EndTable, which are
    // called only after a successful begin.
    ImGui::End();
    return changed;
}

// Returns the window's draw list so that the caller can tell it from the others, or null when
// there is neither a frame rate nor a recording to show.
ImDrawList* build_status_window(SettingsOverlay& o, bool recording, double frame_rate)
{
    if (!o.settings->show_fps && !recording)
        return nullptr;
    const float s = interface_scale();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot (1, 0) makes this the position of the window's upper right corner. In a work area
    // 1280 points wide at scale 1 that corner stays at 1268, and the window grows to the left as
    // its text gets longer.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - 12 * s, viewport->WorkPos.y + 12 * s),
                            ImGuiCond_Always, ImVec2(1, 0));
    ImGui::SetNextWindowBgAlpha(0.8f);
    ImDrawList* list = nullptr;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Status", nullptr, flags)) {
        list = ImGui::GetWindowDrawList();
        if (o.settings->show_fps) {
            // Every glyph the counter can show is in the font's texture from its first frame
            // on: one that a later value needed first would send the texture new pixels, and
            // that frame would be drawn for the counter alone.
            ImFontBaked* font = ImGui::GetFontBaked();
            for (const char shown : std::string_view("0123456789."))
                font->FindGlyph(static_cast<ImWchar>(shown));
            // The caller's rate is meaningful only for a running game; on the start screen ImGui's
            // own estimate stands in for it.
            ImGui::Text("%.1f FPS", o.game_running ? frame_rate : static_cast<double>(ImGui::GetIO().Framerate));
        }
        if (recording)
            ImGui::TextColored(recording_colour, "Recording performance");
    }
    ImGui::End();
    return list;
}

} // namespace qorn
