#pragma once
// The real setup program started as from the desktop, its window on a private X server and
// driven with the pointer, where the desktop's file picker is a stand-in zenity that answers as
// the test says (the session bus leads nowhere, so no portal comes first).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "setup_bench.h"
#include "support/held_program.h"
#include "support/stand_in_picker.h"
#include "support/x_screen.h"

namespace qorn::test {

// The window's places at 96 DPI: the image box and the folder box (their insides), the Browse
// button beside each, the primary button (Install, then Play game), and the faces of the
// primary and the Close button.
struct Box {
    int x, y, width, height;
};
inline constexpr Box image_box{54, 176, 656, 26};
inline constexpr Box folder_box{54, 290, 656, 26};
inline constexpr int browse_x = 780;
inline constexpr int browse_image_y = 189;
inline constexpr int browse_folder_y = 303;
inline constexpr int primary_x = 684;
inline constexpr int primary_y = 657;
inline constexpr Box primary_face{620, 638, 128, 38};
inline constexpr Box close_face{760, 638, 88, 38};

// The colours of the texts on the faces: ink on the primary button, cream on the others.
inline constexpr std::uint32_t ink = 0x1E1E09;
inline constexpr std::uint32_t cream = 0xFFF2C9;

class SetupOnScreen {
public:
    SetupOnScreen() = default;
    SetupOnScreen(const SetupOnScreen&) = delete;
    SetupOnScreen& operator=(const SetupOnScreen&) = delete;
    // A setup still running is killed.
    ~SetupOnScreen();

    // The environment of the setup's runs: the bench's home, data, state and temporary folders.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Starts the setup's window on the display that x_screen_usable made sure of, with the
    // arguments given. `reaping` starts it as a child subreaper (prctl(2)), as it is when it is
    // the first process of a container or a namespace of its own: then the processes whose
    // parents end before them are its own to wait for.
    void start(bool reaping = false, const std::vector<std::string>& arguments = {});
    // False when no window came.
    bool show();
    // The setup's program with the arguments as start() runs it, for a test that starts it
    // itself (held by a tracer, support/held_program.h); show_window then waits for the window of
    // that process, and the test ends the process itself.
    ChildProgram program(std::vector<std::string> arguments);
    bool show_window(int of, std::chrono::seconds limit = std::chrono::seconds(60));

    std::vector<std::uint32_t> pixels(const Box& box);
    // Waits until the box shows other pixels than `before` or the time is up.
    bool wait_for_change(const Box& box, const std::vector<std::uint32_t>& before, std::chrono::seconds limit);
    // Waits until the box shows the pixels `expected` or the time is up.
    bool wait_for_pixels(const Box& box, const std::vector<std::uint32_t>& expected, std::chrono::seconds limit);
    // Waits until the box shows text or the time is up.
    bool wait_for_text(const Box& box, std::chrono::seconds limit);
    // Waits until the box shows a text cursor (a line of the letters' colour across half its
    // height or more), as it does once it takes the keys, or the time is up.
    bool wait_for_cursor(const Box& box, std::chrono::seconds limit);
    // Whether the button's face shows the focus rectangle, a line of the colour inside its edges.
    bool shows_focus(const Box& face, std::uint32_t colour);
    // Waits until the face shows the focus rectangle (or no longer does) or the time is up.
    bool wait_for_focus(const Box& face, std::uint32_t colour, bool shown, std::chrono::seconds limit);
    // Gives the keyboard to the window; false when the window does not hold it then.
    bool take_keyboard();
    void browse(int y);
    void click(int x, int y);
    // Picks the image with the stand-in picker and waits until its box shows it.
    bool choose_image(const std::filesystem::path& image);
    // The exit code once the setup has ended.
    int finish();
    // The exit code, or nothing when the setup is still running once the time is up.
    std::optional<int> finish_within(std::chrono::seconds limit);
    std::string error_output() const;
    // The setup run to its end without a window (a silent install or uninstall) in the
    // environment of its window's runs; its exit code, and its standard error in error_output().
    int run_silent(const std::vector<std::string>& arguments);

    // The screen, once the setup has started on it.
    XScreen& screen() { return *screen_; }

    SetupBench bench;
    // Variables that start() leaves out of the window's environment besides WAYLAND_DISPLAY, as a
    // desktop's session may: SDL_VIDEO_DRIVER among them leaves the choice of the video driver,
    // which is X11 otherwise, to the setup.
    std::vector<std::string> left_out;
    StandInPicker picker{bench.work() / "picker"};
    std::optional<XWindowPlace> window;
    int pid = 0;

private:
    // The environment of the setup's window runs, with the screen made.
    std::vector<std::pair<std::string, std::string>> screen_environment();

    // Made once the display is there (x_screen_usable), which its connection needs.
    std::optional<XScreen> screen_;
};

} // namespace qorn::test
