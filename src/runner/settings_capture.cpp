/*
 * Draws the settings window without a loaded game and saves PNG images of it, one per page and
 * three of its opening and closing, then writes a JSON report. The pages are drawn with in_game
 * false, which forces the window open, while the transitions pass true so that overlay.open
 * decides. Both loops wait for the overlay's fade to settle, handle pending events before each
 * frame and throw to end the capture. The report comes last, so it exists only after each image
 * was saved.
 */
#include "runner/settings_capture.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "host/events.h"
#include "host/pacing.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "overlay/settings_overlay.h"
#include "render/image.h"
#include "render/presentation.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "runner/window_state.h"

namespace qorn {
namespace {

// Far more frames than any fade takes; a fade that never settles must not hang the run.
constexpr int frame_limit = 10000;

// The fade's end depends on the direction: a fade of 0.4 is unsettled either way, 1.0 settles an
// open overlay and 0.0 a closed one.
bool settled(const SettingsOverlay& overlay)
{
    return overlay.open ? overlay.fade >= 1.0f : overlay.fade <= 0.0f;
}

// A request to quit (SIGTERM, SIGINT, SIGHUP) ends the capture as a failure, and its folder goes.
void give_pending_events(SettingsOverlay& overlay)
{
    host::Event event;
    while (host::poll_event(event)) {
        if (event.kind == host::EventKind::quit)
            throw std::runtime_error("The settings capture was stopped before it was complete");
        handle_overlay_event(overlay, event);
    }
}

void draw_frame(Renderer& renderer, SettingsOverlay& overlay, bool in_game)
{
    if (!draw_settings_frame(renderer, overlay, in_game))
        throw std::runtime_error("The game window has no drawable area");
}

// Frames until the fade has settled, each presented and followed by a 1 ms wait.
void draw_until_settled(Renderer& renderer, SettingsOverlay& overlay)
{
    // The fade is tested before a frame is drawn, so an overlay that has already settled draws
    // nothing here.
    for (int frame = 0; !settled(overlay); ++frame) {
        if (frame == frame_limit)
            throw std::runtime_error("The settings window's animation did not settle");
        give_pending_events(overlay);
        draw_frame(renderer, overlay, true);
        present_window(renderer, false, true);
        host::delay_ns(1'000'000);
    }
}

} // namespace

void run_settings_capture(Renderer& renderer, SettingsOverlay& overlay, host::Window* window,
                          const std::filesystem::path& given)
{
    // Made before the first frame, so an existing directory is refused before anything is drawn or
    // saved.
    const NewOutputFolder folder(given, "Use a fresh settings capture directory");
    const std::filesystem::path& directory = folder.path();

    for (int page = 0; page < page_count; ++page) {
        overlay.page = page;
        for (int frame = 0;; ++frame) {
            if (frame == frame_limit)
                throw std::runtime_error("The settings window's animation did not settle");
            give_pending_events(overlay);
            draw_frame(renderer, overlay, false);
            // Frames 0 and 1 are never saved even when the fade has already settled; the earliest
            // image of a page is its third frame.
            const bool last = frame >= 2 && settled(overlay);
            if (last) {
                RgbaImage image;
                // The image is read between drawing and presenting, so it holds the frame just
                // drawn.
                encode_png(read_window_image(renderer, image), directory / fmt::format("settings-{}.png", page),
                           false);
            }
            present_window(renderer, false, true);
            host::delay_ns(1'000'000);
            if (last)
                break;
        }
    }

    // Starts the opening from fully faded out. The order matters from here: each image is taken
    // right after open changes, and the fade must settle before the next change, so closing.png
    // starts from a fully open window and closed.png shows the end of the fade.
    overlay.fade = 0.0f;
    overlay.capture_row = -1;
    overlay.open = true;
    capture_settings_image(renderer, overlay, true, directory, "opening.png");
    draw_until_settled(renderer, overlay);
    overlay.open = false;
    capture_settings_image(renderer, overlay, true, directory, "closing.png");
    draw_until_settled(renderer, overlay);
    capture_settings_image(renderer, overlay, true, directory, "closed.png");

    RendererStatus status;
    renderer_info(renderer, status);
    const std::string report =
        fmt::format("{{\"format\":\"qorn-settings-capture-v1\",\"pages\":7,\"passed\":true,\"window_title\":{},"
                    "\"antialiasing\":{},\"anisotropy\":{}}}\n",
                    json_escape(host::window_title(window)), status.antialiasing, status.anisotropy);
    publish_output_text(directory / "report.json", report, false);
}

} // namespace qorn
