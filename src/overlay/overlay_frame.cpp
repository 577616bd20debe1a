/*
 * Builds one ImGui frame of the settings overlay, draws it and tells whether it differs from the
 * last one compared. prepare_settings_frame runs everything from the backends' new frame to
 * ImGui::Render, and render_settings_frame and settings_frame_changed then read the draw data it
 * leaves in ImGui, so it has to run before them. The overlay object carries the state from frame
 * to frame: the fade, the cursor's idle time, the status window's list and the bytes of the
 * compared frame. Without a started interface these steps return at once.
 */
#include "host/gamepads.h"
#include "overlay/overlay_parts.h"
#include "overlay/settings_layout.h"
#include "presence/discord_presence.h"

namespace qorn {
namespace {

constexpr std::uint64_t cursor_idle_ms = 2000;

// While the game runs with the window closed, a resting mouse hides its cursor.
void update_cursor(SettingsOverlay& o, bool game_running)
{
    ImGuiIO& io = ImGui::GetIO();
    const std::uint64_t now = host::ticks_ms();
    // o.game_running still holds the previous frame's value here, so the first frame of a game
    // cannot hide the cursor but restarts the idle time.
    const bool may_hide = game_running && o.game_running && !o.open && o.fade <= 0.0f &&
                          host::window_has_input_and_mouse_focus(o.window);
    if (may_hide) {
        // With the last activity at 10000 ms, the cursor goes at the first frame from 12000 ms on.
        if (!o.cursor_hidden && now - o.last_activity_ms >= cursor_idle_ms) {
            host::show_cursor(false);
            o.cursor_hidden = true;
            // Without this flag the ImGui backend could set the cursor again and undo the hiding.
            io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
        }
        return;
    }
    // Frames that may not hide the cursor keep restarting the idle time, so closing the window
    // still leaves the full two seconds.
    o.last_activity_ms = now;
    if (o.cursor_hidden) {
        host::show_cursor(true);
        o.cursor_hidden = false;
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    }
}

// The fade scales every list but the status window's about the work area's centre.
void fade_draw_lists(ImDrawData& data, const ImDrawList* status, float fade)
{
    const float progress = fade_progress(fade);
    const ImVec2 centre = ImGui::GetMainViewport()->GetWorkCenter();
    for (ImDrawList* list : data.CmdLists) {
        // A null status matches no list, so then all lists are scaled.
        if (list == status)
            continue;
        for (ImDrawVert& vertex : list->VtxBuffer) {
            const std::uint8_t alpha = static_cast<std::uint8_t>(vertex.col >> IM_COL32_A_SHIFT);
            const FadedVertex faded = fade_vertex(vertex.pos.x, vertex.pos.y, alpha, centre.x, centre.y, progress);
            vertex.pos = ImVec2(faded.x, faded.y);
            // Only the alpha bits are replaced; the colour stays.
            vertex.col = (vertex.col & ~IM_COL32_A_MASK) | (ImU32{faded.alpha} << IM_COL32_A_SHIFT);
        }
        // The clip rectangles move with what they clip, or scaled content would be cut off.
        for (ImDrawCmd& command : list->CmdBuffer) {
            // ClipRect holds the low corner in x, y and the high one in z, w. The alpha passed is
            // 0 because only the position is used.
            const FadedVertex low = fade_vertex(command.ClipRect.x, command.ClipRect.y, 0, centre.x, centre.y, progress);
            const FadedVertex high = fade_vertex(command.ClipRect.z, command.ClipRect.w, 0, centre.x, centre.y, progress);
            command.ClipRect = ImVec4(low.x, low.y, high.x, high.y);
        }
    }
}

} // namespace

void prepare_settings_frame(SettingsOverlay& o, bool game_running, bool recording, double frame_rate,
                            const std::function<void()>& capture_frame, const std::function<void()>& toggle_performance,
                            double seconds)
{
    if (!o.interface_started)
        return;
    ImGuiIO& io = ImGui::GetIO();
    update_cursor(o, game_running);
    // A captured press must not also act on the window.
    if (o.capture_row >= 0 || o.pending_release_code != 0)
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    else
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;

    host::interface_backends_new_frame();
    // A caller's frame time replaces the backend's, and must do so before NewFrame reads it.
    if (seconds > 0.0)
        io.DeltaTime = static_cast<float>(seconds);
    ImGui::NewFrame();
    o.game_running = game_running;
    // Without a game the window is forced open, as there is nothing behind it to return to.
    if (!game_running)
        o.open = true;
    o.fade = advance_fade(o.fade, io.DeltaTime, o.open);

    // Kept from before the controls run, to detect a switch and to put the old value back if the
    // window refuses it.
    const bool fullscreen = o.settings->fullscreen;
    bool changed = false;
    // Taken before the window is built, so a chosen path already shows in this frame.
    if (finish_game_file_choice(o)) {
        changed = true;
        o.game_files_status.clear();
    }
    // Tests the fade and not o.open, so a closing window is still built until it has faded out.
    if (o.fade > 0.0f)
        changed |= build_settings_window(o, recording, capture_frame, toggle_performance);
    o.status_list = build_status_window(o, recording, frame_rate);

    // Comes before the save, so a refused mode is never written to the file.
    if (o.settings->fullscreen != fullscreen && !host::set_window_fullscreen(o.window, o.settings->fullscreen)) {
        o.settings->fullscreen = fullscreen;
        log_settings_activity(o, host::host_error());
    }
    if (changed)
        save_overlay_settings(o);
    if (o.presence != nullptr)
        update_discord_presence(*o.presence, o.settings->discord_presence && !o.exit_requested && !o.restart_requested,
                                game_running, o.presence_text, o.presence_detail);

    ImGui::Render();
    ImDrawData* data = ImGui::GetDrawData();
    // At 1 the scale and alpha would not change, and at 0 the settings window was not built.
    if (o.fade > 0.0f && o.fade < 1.0f)
        fade_draw_lists(*data, o.status_list, o.fade);
}

void render_settings_frame(SettingsOverlay& o)
{
    if (!o.interface_started)
        return;
    // No target means nothing is drawn this frame.
    if (std::shared_ptr<host::gpu::Texture> target = o.renderer.window_target ? o.renderer.window_target() : nullptr)
        host::render_interface(*o.renderer.device, target, ImGui::GetDrawData());
}

void draw_settings_window(SettingsOverlay& o, bool game_running, bool recording, double frame_rate,
                          const std::function<void()>& capture_frame, const std::function<void()>& toggle_performance)
{
    prepare_settings_frame(o, game_running, recording, frame_rate, capture_frame, toggle_performance);
    render_settings_frame(o);
}

// Flattens the draw data to bytes and compares them with the previous call's. Each call replaces
// the stored frame, so asking twice about one frame gives false the second time unless a texture
// is pending.
bool settings_frame_changed(SettingsOverlay& o)
{
    if (!o.interface_started)
        return false;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !data->Valid)
        return false;
    // A texture that is not OK still waits for the renderer to create, update or destroy it, so
    // the frame counts as changed even with equal geometry.
    bool textures_change = false;
    if (data->Textures != nullptr)
        for (const ImTextureData* texture : *data->Textures)
            textures_change |= texture->Status != ImTextureStatus_OK;
    std::vector<std::uint8_t>& bytes = o.frame_scratch;
    bytes.clear();
    const auto put = [&bytes](const void* value, std::size_t size) {
        const auto* first = static_cast<const std::uint8_t*>(value);
        bytes.insert(bytes.end(), first, first + size);
    };
    put(&data->DisplayPos, sizeof data->DisplayPos);
    put(&data->DisplaySize, sizeof data->DisplaySize);
    put(&data->FramebufferScale, sizeof data->FramebufferScale);
    for (const ImDrawList* list : data->CmdLists) {
        // The status window is left out, so its new numbers alone do not count as a change.
        if (list == o.status_list)
            continue;
        const int counts[] = {list->CmdBuffer.Size, list->VtxBuffer.Size, list->IdxBuffer.Size};
        put(counts, sizeof counts);
        // Field by field: the commands' padding is no part of what they draw.
        for (const ImDrawCmd& command : list->CmdBuffer) {
            put(&command.ClipRect, sizeof command.ClipRect);
            put(&command.TexRef._TexData, sizeof command.TexRef._TexData);
            put(&command.TexRef._TexID, sizeof command.TexRef._TexID);
            put(&command.VtxOffset, sizeof command.VtxOffset);
            put(&command.IdxOffset, sizeof command.IdxOffset);
            put(&command.ElemCount, sizeof command.ElemCount);
            put(&command.UserCallback, sizeof command.UserCallback);
            put(&command.UserCallbackData, sizeof command.UserCallbackData);
        }
        put(list->VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(list->VtxBuffer.Size));
        put(list->IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list->IdxBuffer.Size));
    }
    const bool changed = textures_change || bytes != o.shown_frame;
    // Swapping keeps both buffers' memory for the next frame.
    std::swap(bytes, o.shown_frame);
    return changed;
}

bool settings_overlay_animating(const SettingsOverlay& o)
{
    if (!o.interface_started)
        return false;
    // The fade has not yet reached the end it is heading for.
    if (o.open ? o.fade < 1.0f : o.fade > 0.0f)
        return true;
    if (host::ticks_ms() - o.last_event_ms < input_settle_ms)
        return true;
    // A caret that blinks, and held keys, buttons and sticks, which the interface repeats
    // without new events.
    if (ImGui::GetIO().WantTextInput)
        return true;
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key)
        if (ImGui::IsKeyDown(static_cast<ImGuiKey>(key)))
            return true;
    return false;
}

} // namespace qorn
