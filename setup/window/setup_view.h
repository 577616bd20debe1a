#pragma once
// The setup window as the interface library draws it: the art that painting needs (the two
// background pictures, the icon at the window's size, the font), the controls placed on the
// painted window, and the frame that puts them together on a window or into a picture.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/interface_surface.h"
#include "window/setup_window.h"
#include "window/window_painting.h"

struct ImGuiContext;
struct ImFont;

namespace qorn::setup {

struct SetupIcon {
    int size = 0;
    std::vector<std::uint8_t> rgba;
};

// The icon of the setup's resources scaled to `size` × `size` pixels; "Cannot load the
// installer icon (...)." when it cannot be read.
SetupIcon load_setup_icon(std::span<const std::uint8_t> png, int size);

class SetupView {
public:
    // The interface library's context, with the setup's font and keyboard navigation.
    SetupView();
    SetupView(const SetupView&) = delete;
    SetupView& operator=(const SetupView&) = delete;
    ~SetupView();

    // The surface to draw on, and everything the DPI decides: its size and the icon's.
    void attach(std::unique_ptr<host::InterfaceSurface> surface, std::span<const std::uint8_t> icon_png,
                std::uint32_t dpi);
    void change_dpi(std::span<const std::uint8_t> icon_png, std::uint32_t dpi);

    host::InterfaceSurface& surface() { return *surface_; }
    const SetupIcon& icon() const { return icon_; }
    WindowScale scale() const;

    // One frame of the window: painting, then the controls, whose presses and edits go to
    // `window`; drawn on the surface at once. A failure of painting leaves the view ready for
    // the next frame.
    void draw_frame(SetupWindow& window, SetupUiState& state);

private:
    void release_textures();
    // Paints the window and places the controls in the open frame; the button pressed, if any.
    std::optional<SetupCommand> lay_out_frame(SetupWindow& window, SetupUiState& state);

    ImGuiContext* context_ = nullptr;
    ImFont* font_ = nullptr;
    std::unique_ptr<host::InterfaceSurface> surface_;
    std::uint32_t dpi_ = 96;
    SetupIcon icon_;
    std::uint64_t background_a_ = 0;
    std::uint64_t background_b_ = 0;
    std::uint64_t icon_texture_ = 0;
    bool first_frame_ = true;
};

} // namespace qorn::setup
