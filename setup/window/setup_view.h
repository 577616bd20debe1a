#pragma once
// The setup window as the interface library draws it: the art that painting needs (the two
// background pictures, the icon at the window's size, the font), the controls placed on the
// painted window, and the frame that puts them together on a window or into a picture.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/events.h"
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

// The window's tab stops in the order in which the keyboard goes through them.
enum class TabStop { image_box, browse_image, folder_box, browse_folder, keep_copy, desktop_shortcut, primary, close };
inline constexpr std::size_t tab_stop_count = 8;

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

    // An event of the window for the controls. The keys of the dialog's navigation go where the
    // desktop's dialogs send them: Tab and Shift+Tab move between the tab stops, Space presses
    // the focused button or toggles the focused check box, and Enter presses the focused button
    // but does nothing in a box or on a check box; Escape does nothing.
    void forward_event(const host::Event& event);
    // Whether the keyboard's focus is still moving, which takes further frames.
    bool wants_frame() const { return frames_wanted_ > 0; }

private:
    void release_textures();
    // Paints the window and places the controls in the open frame; the button pressed, if any.
    std::optional<SetupCommand> lay_out_frame(SetupWindow& window, SetupUiState& state);
    std::optional<TabStop> focused_stop() const;

    ImGuiContext* context_ = nullptr;
    ImFont* font_ = nullptr;
    std::unique_ptr<host::InterfaceSurface> surface_;
    std::uint32_t dpi_ = 96;
    SetupIcon icon_;
    std::uint64_t background_a_ = 0;
    std::uint64_t background_b_ = 0;
    std::uint64_t icon_texture_ = 0;
    bool first_frame_ = true;
    // The interface library's identifiers of the last frame's controls, by tab stop (0 for a
    // control not shown).
    std::array<std::uint32_t, tab_stop_count> stop_ids_{};
    int frames_wanted_ = 0;
    // The focus rectangle shows once the keyboard has moved the focus, and from then on.
    bool keyboard_cues_ = false;
};

} // namespace qorn::setup
