/*
 * Starts and ends the settings overlay, routes window events through it and carries out its slower
 * actions: the file dialog, saving, restoring defaults and the activity log. init_settings_ui has
 * to succeed before frames are built. An event is offered first to a pending controller release,
 * then to a running binding capture, then to ImGui, and last to the open and close toggle. File
 * dialogs finish later, so browse_for_game_file only stores the request and the destination, and
 * finish_game_file_choice, polled each frame, writes the result.
 */
#include "overlay/settings_overlay.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "host/fonts.h"
#include "host/gamepads.h"
#include "io/text.h"
#include "overlay/overlay_parts.h"
#include "overlay/settings_layout.h"
#include "recording/session_log.h"
#include "render/image.h"

namespace qorn {
namespace {

constexpr float font_size = 18.0f;
constexpr const char* font_family = "DejaVu Sans";

void load_fonts(SettingsOverlay& overlay)
{
    ImGuiIO& io = ImGui::GetIO();
    const std::filesystem::path regular = host::find_font_file(font_family, false);
    // The first font added is ImGui's default, so the regular face or its fallback must come
    // before the italic one.
    if (regular.empty() || io.Fonts->AddFontFromFileTTF(regular.c_str(), font_size) == nullptr)
        io.Fonts->AddFontDefault();
    const std::filesystem::path italic = host::find_font_file(font_family, true);
    // Without an italic file the pointer is left as it was, so users of italic_font have to allow
    // for null.
    if (!italic.empty())
        overlay.italic_font = io.Fonts->AddFontFromFileTTF(italic.c_str(), font_size);
}

// Where the dialog opens for a path field: the field as the runner reads it, relative to the
// application folder (the dialog would take a relative path from the working folder, which
// depends on how the runner was started), or, where that folder is not there, the
// application's data/local folder where the game files are kept, or the nearest of its
// parents that is there.
std::string picker_start(const std::filesystem::path& application_folder, const std::string& field)
{
    // Joining with an absolute field yields the field itself, so only relative paths are placed
    // under the application folder.
    if (!field.empty())
        if (std::string start = host::file_dialog_start(host::FileDialogKind::open_file,
                                                        application_folder / utf8_to_path(field));
            !start.empty())
            return start;
    std::string start =
        host::file_dialog_start(host::FileDialogKind::open_folder, application_folder / "data" / "local");
    // When neither place gives a start, the field goes to the dialog as it is.
    return start.empty() ? field : start;
}

void load_artwork(SettingsOverlay& overlay, const std::filesystem::path& path)
{
    // Artwork is optional: a failure is logged and leaves the texture empty, and the overlay still
    // starts.
    try {
        const RgbaImage image = decode_image_rgba(path);
        if (!host::create_interface_texture(*overlay.renderer.device, image.width, image.height, image.pixels,
                                            overlay.artwork))
            throw std::runtime_error("Cannot create the settings artwork");
        overlay.artwork_aspect = static_cast<float>(image.width) / static_cast<float>(image.height);
        host::set_window_icon(overlay.window, image.width, image.height, image.pixels);
    } catch (const std::exception& error) {
        overlay.artwork = {};
        log_settings_activity(overlay, error.what());
    }
}

// Undoes what update_cursor did, at once on an event and without waiting for the next frame.
void show_hidden_cursor(SettingsOverlay& overlay)
{
    if (!overlay.cursor_hidden)
        return;
    host::show_cursor(true);
    overlay.cursor_hidden = false;
    // GetIO needs a context, and destroy_settings_ui can come here when none exists.
    if (ImGui::GetCurrentContext() != nullptr)
        ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
}

// Stores a captured code in the row's shown column; a controller code waits for its release.
void store_binding(SettingsOverlay& overlay, int code, std::uint32_t pad)
{
    // Needs a row of 0 or more, and must read it before the reset below.
    InputBinding& binding = overlay.settings->bindings[static_cast<std::size_t>(overlay.capture_row)];
    (overlay.capture_column ? binding.pad : binding.key) = code;
    overlay.capture_row = -1;
    if (overlay.capture_column) {
        // Until this code is released, prepare_settings_frame keeps gamepad navigation off, so the
        // press that was bound does not also move or activate a control.
        overlay.pending_release_code = code;
        overlay.pending_release_pad = pad;
    }
    save_overlay_settings(overlay);
}

// The release of a just captured controller input, which must not act on the window.
bool consumes_pending_release(SettingsOverlay& overlay, const host::Event& event)
{
    // Code 0 means nothing is pending. Other controllers' events pass through.
    if (overlay.pending_release_code == 0 || event.device != overlay.pending_release_pad)
        return false;
    // Button codes are the button number plus one, so button 0 has code 1 and stays distinct from
    // none; axis codes are negative.
    const int code = overlay.pending_release_code;
    const bool released =
        (event.kind == host::EventKind::gamepad_button_up && event.button + 1 == code) ||
        (event.kind == host::EventKind::gamepad_axis_motion && code < 0 && event.axis == pad_code_axis(code) &&
         std::abs(event.value) <= release_axis_threshold);
    if (released)
        overlay.pending_release_code = 0;
    return released;
}

// The capture of a new binding: every press, axis move and key press goes to it.
bool consumes_capture_event(SettingsOverlay& overlay, const host::Event& event)
{
    // A closed window never captures, so the game's input is left alone.
    if (overlay.capture_row < 0 || !overlay.open)
        return false;
    switch (event.kind) {
    case host::EventKind::gamepad_button_down:
        // The back button cancels and cannot be bound. Its own release is then awaited like that
        // of a bound button.
        if (event.button == back_button) {
            cancel_binding_capture(overlay);
            overlay.pending_release_code = back_button + 1;
            overlay.pending_release_pad = event.device;
        } else if (overlay.capture_column && is_valid_pad_code(event.button + 1)) {
            store_binding(overlay, event.button + 1, event.device);
        }
        return true;
    case host::EventKind::gamepad_axis_motion:
        // Smaller moves are swallowed too, but bind nothing.
        if (overlay.capture_column && std::abs(event.value) >= capture_axis_threshold) {
            const int code = axis_binding_code(event.axis, event.value > 0);
            if (is_valid_pad_code(code))
                store_binding(overlay, code, event.device);
        }
        return true;
    case host::EventKind::key_down:
        // Escape cancels in either column. Repeats are ignored, so a key still held from before
        // the capture does not bind itself.
        if (event.scancode == escape_key)
            cancel_binding_capture(overlay);
        else if (!overlay.capture_column && !event.repeat && event.scancode != 0 && is_bindable_key(event.scancode))
            store_binding(overlay, event.scancode, 0);
        // Swallowed even when nothing was bound, so F1 cannot close the window during a capture.
        return true;
    default: return false;
    }
}

// Key repeats are left out, or holding Escape would flip the window open and closed.
bool is_toggle(const host::Event& event)
{
    return (event.kind == host::EventKind::key_down && !event.repeat &&
            (event.scancode == escape_key || event.scancode == f1_key)) ||
           (event.kind == host::EventKind::gamepad_button_down && event.button == back_button);
}

bool is_this_window(const SettingsOverlay& overlay, const host::Event& event)
{
    return overlay.window != nullptr && event.window == host::window_identifier(overlay.window);
}

} // namespace

// Throws when the interface or the panel texture cannot be made, with the ImGui context already
// destroyed again. The settings object and the window are kept as pointers and must outlive the
// overlay.
void init_settings_ui(SettingsOverlay& overlay, host::Window* window, OverlayRenderer renderer, Settings* settings,
                      std::filesystem::path settings_path, const std::filesystem::path& artwork_path,
                      DiscordPresence* presence)
{
    overlay.window = window;
    overlay.renderer = std::move(renderer);
    overlay.settings = settings;
    overlay.settings_path = std::move(settings_path);
    overlay.presence = presence;
    overlay.open = true;
    overlay.capture_row = -1;
    overlay.artwork_aspect = 1.0f;
    // Reads the window and the settings, so both are stored first.
    refresh_refresh_rates(overlay);

    // The headers this program was compiled with must describe the library it links.
    if (!IMGUI_CHECKVERSION() || overlay.renderer.device == nullptr)
        throw std::runtime_error("Cannot initialize the settings menu");
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // Null names stop ImGui from writing its own layout and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    load_fonts(overlay);
    // The unscaled copy is what apply_interface_scale later starts from.
    overlay.base_style = settings_style();
    ImGui::GetStyle() = overlay.base_style;
    if (!host::start_interface_backends(window, *overlay.renderer.device)) {
        ImGui::DestroyContext();
        throw std::runtime_error("Cannot initialize the settings menu");
    }
    // Set before the calls below: apply_interface_scale does nothing without it, and
    // destroy_settings_ui would skip stopping the backends.
    overlay.interface_started = true;
    apply_interface_scale(overlay);

    const std::vector<std::uint8_t> panel = panel_texture_pixels();
    if (!host::create_interface_texture(*overlay.renderer.device, panel_texture_width, panel_texture_height, panel,
                                        overlay.panel_texture)) {
        destroy_settings_ui(overlay);
        throw std::runtime_error("Cannot create the settings artwork");
    }
    load_artwork(overlay, artwork_path);
    overlay.last_activity_ms = host::ticks_ms();
}

// May run without a started interface or a second time, because the flag guards the shutdown and
// the rest only clears fields.
void destroy_settings_ui(SettingsOverlay& overlay)
{
    overlay.last_activity_ms = host::ticks_ms();
    // Before the context goes, so the cursor flag can still be cleared.
    show_hidden_cursor(overlay);
    if (overlay.interface_started) {
        // The backends keep their data in the ImGui context, so they stop before it is destroyed.
        host::stop_interface_backends(*overlay.renderer.device);
        ImGui::DestroyContext();
        overlay.interface_started = false;
    }
    overlay.presence_text.clear();
    overlay.presence_detail.clear();
    overlay.game_files_status.clear();
    overlay.activity.clear();
    overlay.refresh_rates.clear();
    overlay.artwork = {};
    overlay.panel_texture = {};
    overlay.italic_font = nullptr;
    overlay.file_picker.reset();
    overlay.picked_field = nullptr;
    overlay.shown_frame.clear();
    overlay.frame_scratch.clear();
    overlay.status_list = nullptr;
}

// Returns true when the overlay used the event up, so the caller should not pass it on to the
// game.
bool handle_overlay_event(SettingsOverlay& overlay, const host::Event& event)
{
    using host::EventKind;
    // Any event keeps settings_overlay_animating true for a while, whereas last_activity_ms, which
    // governs the cursor, follows only the mouse and window events below.
    overlay.last_event_ms = host::ticks_ms();
    switch (event.kind) {
    case EventKind::mouse_motion:
    case EventKind::mouse_button_down:
    case EventKind::mouse_button_up:
    case EventKind::mouse_wheel:
    case EventKind::window_hidden:
    case EventKind::window_minimized:
    case EventKind::window_mouse_enter:
    case EventKind::window_mouse_leave:
    case EventKind::window_focus_gained:
    case EventKind::window_focus_lost:
        overlay.last_activity_ms = host::ticks_ms();
        show_hidden_cursor(overlay);
        break;
    default: break;
    }
    if ((event.kind == EventKind::window_pixel_size_changed || event.kind == EventKind::window_display_changed ||
         event.kind == EventKind::window_display_scale_changed) &&
        is_this_window(overlay, event))
        apply_interface_scale(overlay);

    // A removed controller can no longer send the release, and gamepad navigation would stay off.
    if (event.kind == EventKind::gamepad_removed && event.device == overlay.pending_release_pad)
        overlay.pending_release_code = 0;
    // The release is tested first, so letting go of a bound input is not taken for a new binding.
    if (consumes_pending_release(overlay, event) || consumes_capture_event(overlay, event))
        return true;

    if (overlay.interface_started)
        host::interface_backend_event(event);
    if (event.kind == EventKind::window_display_changed || event.kind == EventKind::display_current_mode_changed)
        refresh_refresh_rates(overlay);
    // Only sets the request; the event is not reported as used.
    if (event.kind == EventKind::window_close_requested || event.kind == EventKind::quit)
        overlay.exit_requested = true;
    // During a capture these presses never get here, so Escape ends the capture before a second
    // press closes the window. Without a game the press is used up, but the window stays open.
    if (is_toggle(event)) {
        if (overlay.game_running) {
            overlay.open = !overlay.open;
            if (!overlay.open)
                cancel_binding_capture(overlay);
        }
        return true;
    }
    return false;
}

void log_settings_activity(SettingsOverlay& overlay, std::string message)
{
    // Written out before the message is moved into the list.
    write_settings_activity_record(message);
    // The list is bounded: at the limit the oldest entry makes room for the new one.
    if (overlay.activity.size() >= activity_limit)
        overlay.activity.pop_front();
    overlay.activity.push_back(std::move(message));
}

void show_game_files_status(SettingsOverlay& overlay, std::string message)
{
    // Copied here because the next line moves the message away.
    overlay.game_files_status = message;
    log_settings_activity(overlay, std::move(message));
    overlay.page = 0;
}

void refresh_refresh_rates(SettingsOverlay& overlay)
{
    std::vector<float> modes;
    overlay.display_refresh_rate = 0.0f;
    if (overlay.window != nullptr) {
        overlay.display_refresh_rate = host::window_display_refresh_rate(overlay.window);
        modes = host::window_fullscreen_refresh_rates(overlay.window);
    }
    // Without a window only the fixed rates and the current setting are offered; without settings,
    // 60 stands in for the latter.
    overlay.refresh_rates = offered_refresh_rates(modes, overlay.settings ? overlay.settings->refresh_rate : 60);
}

// True means only that a dialog was requested. The path buffer must stay alive until
// finish_game_file_choice has run, as its address is kept.
bool browse_for_game_file(SettingsOverlay& overlay, char (&path)[settings_path_capacity], bool disc)
{
    // One dialog at a time, since there is a single request and a single destination.
    if (overlay.file_picker)
        return false;
    std::string start = path;
    try {
        if (to_utf16(start).size() > 32767)
            start.clear();
    } catch (const std::exception& error) {
        // Text that cannot be converted is reported, and no dialog opens.
        show_game_files_status(overlay, error.what());
        return false;
    }
    std::vector<host::FileFilter> filters;
    if (disc)
        filters = {{"Xbox disc image (*.iso)", "iso"}, {"All files", "*"}};
    else
        filters = {{"Xbox executable (*.xbe)", "xbe"}, {"All files", "*"}};
    if (overlay.settings != nullptr)
        start = picker_start(overlay.settings->application_folder, start);
    overlay.file_picker = host::show_open_file_dialog(overlay.window, std::move(filters), start);
    overlay.picked_field = path;
    return true;
}

// True only when a path was written into the field, which makes prepare_settings_frame save the
// settings.
bool finish_game_file_choice(SettingsOverlay& overlay)
{
    if (!overlay.file_picker || overlay.file_picker->state() == host::FileDialogRequest::State::pending)
        return false;
    // The state, text and destination are copied out before the request is released, which also
    // lets a new dialog be opened.
    const host::FileDialogRequest::State state = overlay.file_picker->state();
    const std::string chosen = overlay.file_picker->text();
    char* field = overlay.picked_field;
    overlay.file_picker.reset();
    overlay.picked_field = nullptr;
    if (state == host::FileDialogRequest::State::failed) {
        show_game_files_status(overlay, host::no_file_picker_message);
        return false;
    }
    // A cancelled dialog leaves the field unchanged.
    if (state != host::FileDialogRequest::State::chosen || field == nullptr)
        return false;
    // Equal length is refused too, because the terminating zero needs the last place. A capacity
    // of 260 would take 259 bytes.
    if (chosen.size() >= settings_path_capacity) {
        show_game_files_status(overlay, "Text exceeds destination capacity");
        return false;
    }
    std::memcpy(field, chosen.c_str(), chosen.size() + 1);
    return true;
}

void restore_default_settings(SettingsOverlay& overlay)
{
    // Built apart and then moved in, as the defaults need the application folder from the settings
    // they replace. The file is not written here.
    Settings defaults;
    default_settings(defaults, overlay.settings->application_folder);
    *overlay.settings = std::move(defaults);
    overlay.game_files_status.clear();
    cancel_binding_capture(overlay);
    log_settings_activity(overlay, "Default settings restored.");
}

void cancel_binding_capture(SettingsOverlay& overlay)
{
    // Only the row is cleared; a release still pending remains awaited.
    overlay.capture_row = -1;
}

void save_overlay_settings(SettingsOverlay& overlay)
{
    // A failed write is logged and not thrown, so the frame or event that caused it carries on
    // with the new values in memory.
    try {
        write_settings(*overlay.settings, overlay.settings_path);
    } catch (const std::exception& error) {
        log_settings_activity(overlay, error.what());
    }
}

} // namespace qorn
