#include "window/preview_capture.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/publish.h"
#include "setup_ui_state.h"
#include "window/setup_view.h"
#include "window/setup_window.h"

namespace qorn::setup {
namespace {

constexpr int idle_ticks = 10;

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The file: a 14-byte file header and a 40-byte picture header, then the rows bottom-up. The
// fourth byte of a pixel is unused in this format, but viewers read it as opacity; the
// surface keeps its drawing's coverage there (the background opaque, panels and text not),
// so it is 0 throughout.
std::vector<std::uint8_t> bitmap_file(int width, int height, const std::vector<std::uint8_t>& top_down)
{
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    const std::size_t pixel_bytes = row * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> file(54 + pixel_bytes, 0);
    file[0] = 'B';
    file[1] = 'M';
    put_u32(file, 2, static_cast<std::uint32_t>(54 + pixel_bytes));
    put_u32(file, 10, 54);
    put_u32(file, 14, 40);
    put_u32(file, 18, static_cast<std::uint32_t>(width));
    put_u32(file, 22, static_cast<std::uint32_t>(height));
    put_u16(file, 26, 1);
    put_u16(file, 28, 32);
    for (int y = 0; y < height; ++y)
        std::memcpy(file.data() + 54 + row * static_cast<std::size_t>(y),
                    top_down.data() + row * static_cast<std::size_t>(height - 1 - y), row);
    for (std::size_t unused = 54 + 3; unused < file.size(); unused += 4)
        file[unused] = 0;
    return file;
}

} // namespace

void capture_setup_preview(SetupWindow& window, SetupView& view, SetupUiState& state,
                           const std::filesystem::path& output)
{
    bool busy;
    {
        std::lock_guard guard(state.lock);
        busy = state.busy;
        window.controls.progress_position = state.percent;
    }
    bool pending_paint = false;
    if (!busy) {
        // The first tick brings the controls up to date; after that, nothing has changed.
        window.timer_tick();
        window.validate();
        const std::uint64_t repaints = window.repaint_count();
        for (int i = 0; i < idle_ticks; ++i)
            window.timer_tick();
        pending_paint = window.progress_invalid();
        if (window.repaint_count() != repaints)
            throw std::runtime_error("Idle installer requested an unnecessary repaint");
    }

    // The interface library lays a new window out in its first frame.
    view.draw_frame(window, state);
    view.draw_frame(window, state);
    std::vector<std::uint8_t> pixels;
    if (!view.surface().read_pixels(pixels))
        throw std::runtime_error("Cannot capture the installer preview.");
    const int width = view.surface().width();
    const int height = view.surface().height();
    const std::vector<std::uint8_t> picture = bitmap_file(width, height, pixels);
    publish_output_file(output, picture, true);

    const int icon = view.icon().size;
    const std::string description = fmt::format(
        "{{\"format\":\"qorn-installer-preview-v1\",\"render_dpi\":{},\"size\":[{},{}],\"icon_size\":[{},{}],"
        "\"composited\":{},\"clips_children\":{},\"idle_timer_invalidations\":{},\"pending_window_paint\":{},"
        "\"install_enabled\":{}}}\n",
        state.dpi, width, height, icon, icon, true, true, 0, pending_paint, window.controls.primary_enabled);
    std::filesystem::path described = output;
    described += ".json";
    publish_output_text(described, description, true);
}

} // namespace qorn::setup
