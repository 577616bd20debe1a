#pragma once
// The settings overlay: the runner's settings window, drawn with Dear ImGui over the game's
// frame (or alone, as the start screen, before a game is chosen). One object per run, made
// after the window and the renderer, destroyed before them. It feeds window events to the
// interface and decides which ones it consumes (toggling, binding capture), keeps the
// settings activity messages, and runs the per-frame bookkeeping around the window: cursor
// hiding, the fade, fullscreen, saving the settings and the presence update.
//
// The renderer's presentation calls draw_settings_window once per frame between showing the
// finished frame on the window's back buffer and presenting it; the window is drawn into that
// back buffer.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "host/events.h"
#include "host/file_dialog.h"
#include "host/gpu/device.h"
#include "host/interface_backends.h"
#include "host/window.h"
#include "settings/settings.h"

namespace qorn {

struct DiscordPresence;
struct Renderer;

// What the overlay needs of the renderer that owns the window (see overlay_renderer).
struct OverlayRenderer {
    // The renderer's device; the interface draws in its context.
    host::gpu::Device* device = nullptr;
    // The window's back buffer of this frame, which the interface is drawn into; null: none.
    std::function<std::shared_ptr<host::gpu::Texture>()> window_target;
    // Whether the device can draw with 2, 4 or 8 samples; empty: none can.
    std::function<bool(std::uint32_t samples)> supports_msaa;
};

// The overlay's view of the renderer: its device, its window's swap chain and its MSAA levels.
OverlayRenderer overlay_renderer(Renderer& renderer);

inline constexpr std::size_t activity_limit = 24;
inline constexpr int page_count = 7;

struct SettingsOverlay {
    bool open = true;
    bool play_requested = false;
    bool restart_requested = false;
    bool exit_requested = false;
    int page = 0;

    host::Window* window = nullptr;
    OverlayRenderer renderer;
    host::InterfaceTexture artwork;
    host::InterfaceTexture panel_texture;
    float artwork_aspect = 1.0f;

    Settings* settings = nullptr;
    DiscordPresence* presence = nullptr;
    std::string presence_text;   // the activity's headline, handed to the presence update
    std::string presence_detail; // its second line

    std::filesystem::path settings_path;
    std::deque<std::string> activity;
    std::string game_files_status;
    std::vector<std::uint32_t> refresh_rates;
    float display_refresh_rate = 0.0f;
    ImGuiStyle base_style; // the interface style at scale 1

    float fade = 0.0f;
    bool game_running = false;
    bool capture_column = false; // false keyboard, true controller
    ImFont* italic_font = nullptr;
    std::uint64_t last_activity_ms = 0;
    bool cursor_hidden = false;

    int capture_row = -1;
    int pending_release_code = 0;
    std::uint32_t pending_release_pad = 0;

    // Set while the interface library and its backends run; the event and capture rules
    // work without them.
    bool interface_started = false;
    // A file dialog of the Game Files page that has not answered yet, and the field it fills.
    std::shared_ptr<host::FileDialogRequest> file_picker;
    char* picked_field = nullptr;

    // When the latest event came (SDL ticks), and the frame last compared as shown (see
    // settings_frame_changed) with the room the next comparison is made in.
    std::uint64_t last_event_ms = 0;
    std::vector<std::uint8_t> shown_frame;
    std::vector<std::uint8_t> frame_scratch;
    // The status window's draw list in the frame last prepared; null when it showed none.
    const ImDrawList* status_list = nullptr;
};

// How long after an event the interface may still change by itself: a tooltip shows once
// the pointer has rested for 0.15 s (0.4 s for the longest delay), in the frame after the one
// that measures it.
inline constexpr std::uint64_t input_settle_ms = 500;

// Throws "Cannot initialize the settings menu" when the interface library does not match the
// one built or a backend cannot start, and "Cannot create the settings artwork" when the
// panel texture cannot be made. An artwork image that cannot be read is only reported as
// settings activity.
void init_settings_ui(SettingsOverlay& overlay, host::Window* window, OverlayRenderer renderer, Settings* settings,
                      std::filesystem::path settings_path, const std::filesystem::path& artwork_path,
                      DiscordPresence* presence);
void destroy_settings_ui(SettingsOverlay& overlay);

// True when the event is consumed and must not reach the game's input.
bool handle_overlay_event(SettingsOverlay& overlay, const host::Event& event);

// One frame of the window. The two callables are invoked by "Capture frame" and by
// "Record performance" / "Save performance"; an empty one raises std::bad_function_call when
// its button is pressed.
void draw_settings_window(SettingsOverlay& overlay, bool game_running, bool recording, double frame_rate,
                          const std::function<void()>& capture_frame, const std::function<void()>& toggle_performance);
// draw_settings_window in two steps: the frame is built (its bookkeeping, settings saved,
// the window's answers), then drawn into the window's back buffer. `seconds`, when above 0, is
// the time since the frame before by the caller's clock, which the interface's fade, blinking
// and repeats then keep to instead of the interface library's own measure.
void prepare_settings_frame(SettingsOverlay& overlay, bool game_running, bool recording, double frame_rate,
                            const std::function<void()>& capture_frame, const std::function<void()>& toggle_performance,
                            double seconds = 0.0);
void render_settings_frame(SettingsOverlay& overlay);

// Whether the frame just prepared draws anything else than the one compared before it, which
// it replaces as the one shown. A frame that sends the interface's textures new pixels counts
// as changed. The status window is left out: its frame rate moves with every frame built
// (while no game runs it is the interface's own estimate of their pace), and a frame drawn
// for it would only give it a new value to show.
bool settings_frame_changed(SettingsOverlay& overlay);
// Whether the overlay changes by itself in the coming frames, without another event: while it
// fades, settles after an event (input_settle_ms), blinks a text field's caret or repeats a
// held key or button.
bool settings_overlay_animating(const SettingsOverlay& overlay);

// Logs {"type":"settings_activity","message":...} and keeps the message, dropping the oldest
// of 24.
void log_settings_activity(SettingsOverlay& overlay, std::string message);
// The run's report about the game files: the Game Files status, an activity message, and the
// Game Files page shown.
void show_game_files_status(SettingsOverlay& overlay, std::string message);
void refresh_refresh_rates(SettingsOverlay& overlay);

// Starts the desktop's file dialog for the executable or the disc image field; a chosen file
// is stored by a later frame. False: nothing was started (a failure is reported).
bool browse_for_game_file(SettingsOverlay& overlay, char (&path)[settings_path_capacity], bool disc);
// Stores the answer of a finished dialog; true when a new path was stored.
bool finish_game_file_choice(SettingsOverlay& overlay);

// "Restore defaults": every setting, game path and binding back to its default.
void restore_default_settings(SettingsOverlay& overlay);
// Ends a binding capture.
void cancel_binding_capture(SettingsOverlay& overlay);
// Saves the settings; a failure becomes settings activity.
void save_overlay_settings(SettingsOverlay& overlay);

} // namespace qorn
