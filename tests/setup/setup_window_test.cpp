// The setup window's behaviour apart from its drawing: what its timer repaints, the states a
// job takes it through, cancellation, the start of the game, and its first values; and the
// real window's Browse button on a desktop where no file picker can open.
#include <SDL3/SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "install/install_sequence.h"
#include "install/shortcuts.h"
#include "setup_bench.h"
#include "support/environment.h"
#include "support/error_text.h"
#include "support/private_display.h"
#include "window/setup_view.h"
#include "window/setup_window.h"
#include "window/window_painting.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

class SetupWindowTest : public ::testing::Test {
protected:
    SetupWindowTest()
    {
        bench.use_payload(test::stand_in_payload_members());
        // Jobs wait until the test lets them run.
        window.start_thread = [this](std::function<void()> body) { pending = std::move(body); };
    }

    void fill_inputs()
    {
        window.controls.image_text = image.string();
        window.controls.folder_text = folder.string();
        window.update_primary_button();
    }

    void run_pending_job()
    {
        ASSERT_TRUE(pending);
        std::function<void()> body = std::move(pending);
        pending = nullptr;
        body();
    }

    test::SetupBench bench;
    SetupWindow window{bench.context()};
    std::function<void()> pending;
    fs::path image = bench.write_image();
    fs::path folder = bench.work() / "Tumblewick";
};

TEST(SetupBackgrounds, ThePanelsPictureIsTheWindowsDarkenedChannelByChannel)
{
    const SetupBackgrounds pictures = build_setup_backgrounds();
    ASSERT_EQ(pictures.a.size(), 512u * 256u);
    ASSERT_EQ(pictures.b.size(), pictures.a.size());
    EXPECT_EQ(pictures.a[0], 107u << 16 | 70u << 8 | 35u);
    EXPECT_EQ(pictures.b[0], 64u << 16 | 38u << 8 | 16u);
    std::size_t varied = 0;
    for (std::size_t i = 0; i < pictures.a.size(); ++i) {
        const std::uint32_t a = pictures.a[i];
        const std::uint32_t red = a >> 16 & 0xFF, green = a >> 8 & 0xFF, blue = a & 0xFF;
        ASSERT_EQ(a >> 24, 0u) << i;
        ASSERT_EQ(pictures.b[i], (red * 153 / 255) << 16 | (green * 139 / 255) << 8 | blue * 118 / 255) << i;
        varied += a != pictures.a[0];
    }
    // Bands and noise, not a flat colour.
    EXPECT_GT(varied, pictures.a.size() / 2);
}

TEST_F(SetupWindowTest, AnIdleWindowRepaintsOnlyOnce)
{
    window.timer_tick();
    EXPECT_EQ(window.repaint_count(), 1u);
    window.validate();
    for (int i = 0; i < 10; ++i)
        window.timer_tick();
    EXPECT_EQ(window.repaint_count(), 1u);
    EXPECT_FALSE(window.progress_invalid());
    // A change of the shared state is repainted at the next tick.
    report_install_progress(bench.state(), 1, 0, "Checking your game image");
    window.timer_tick();
    EXPECT_EQ(window.repaint_count(), 2u);
}

TEST_F(SetupWindowTest, InstallNeedsBothBoxesFilled)
{
    window.update_primary_button();
    EXPECT_FALSE(window.controls.primary_enabled);
    window.controls.image_text = image.string();
    window.controls.folder_text = " \t\r\n";
    window.update_primary_button();
    EXPECT_FALSE(window.controls.primary_enabled);
    EXPECT_EQ(test::error_of([&] { window.command(SetupCommand::primary); }),
              "Choose your game image and installation folder first.");
    fill_inputs();
    EXPECT_TRUE(window.controls.primary_enabled);
}

TEST_F(SetupWindowTest, AnInstallRunsOnItsThreadAndThenStartsTheInstalledGame)
{
    fill_inputs();
    window.command(SetupCommand::primary);
    EXPECT_TRUE(bench.state().busy);
    EXPECT_FALSE(window.controls.inputs_enabled);
    EXPECT_FALSE(window.controls.primary_enabled);
    EXPECT_EQ(window.controls.close_text, "Cancel");
    window.timer_tick();
    EXPECT_TRUE(window.controls.close_enabled);

    run_pending_job();
    window.timer_tick();
    EXPECT_FALSE(bench.state().busy);
    EXPECT_TRUE(bench.state().done);
    EXPECT_EQ(window.controls.primary_text, "Play game");
    EXPECT_TRUE(window.controls.primary_enabled);
    EXPECT_FALSE(window.controls.inputs_enabled);
    EXPECT_EQ(window.controls.close_text, "Close");
    EXPECT_TRUE(fs::exists(folder / "install-manifest.txt"));

    // Play starts the installed runner without arguments, and the window stays as it was.
    window.command(SetupCommand::primary);
    ASSERT_TRUE(test::wait_for_file(folder / "started-qorn.txt"));
    EXPECT_EQ(test::lines_of(folder / "started-qorn.txt")[0], "arguments=0");
    EXPECT_FALSE(pending);
    EXPECT_EQ(window.controls.primary_text, "Play game");
}

TEST_F(SetupWindowTest, CloseDuringAnInstallAsksForCancellationOnlyUntilTheLastStep)
{
    fill_inputs();
    window.command(SetupCommand::primary);
    window.close_request();
    EXPECT_FALSE(window.closed());
    EXPECT_TRUE(bench.state().cancel_requested);
    EXPECT_EQ(window.controls.close_text, "Cancelling\u2026");
    EXPECT_FALSE(window.controls.close_enabled);

    // The job ends with the cancellation's message, and the window is Ready again.
    run_pending_job();
    window.timer_tick();
    EXPECT_EQ(bench.state().error, "Installation cancelled. Your original game image and saved games were kept.");
    EXPECT_EQ(bench.state().phase, "Setup did not finish. You can correct the problem and try again.");
    EXPECT_FALSE(bench.state().done);
    EXPECT_EQ(window.controls.primary_text, "Install");
    EXPECT_TRUE(window.controls.primary_enabled);
    EXPECT_TRUE(window.controls.inputs_enabled);
    EXPECT_EQ(window.controls.close_text, "Close");
    EXPECT_FALSE(fs::exists(folder / "qorn"));

    // A new job clears the error; at step 4 Cancel is no longer offered.
    window.command(SetupCommand::primary);
    EXPECT_EQ(bench.state().error, "");
    report_install_progress(bench.state(), 4, 0, "Finishing installation");
    window.timer_tick();
    EXPECT_FALSE(window.controls.close_enabled);
    window.close_request();
    EXPECT_FALSE(window.closed());
    run_pending_job();
    window.close_request();
    EXPECT_TRUE(window.closed());
}

TEST_F(SetupWindowTest, AJobThreadThatCannotStartLeavesTheWindowReady)
{
    fill_inputs();
    window.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    };
    EXPECT_NE(test::error_of([&] { window.command(SetupCommand::primary); }), "");
    EXPECT_FALSE(bench.state().busy);
    EXPECT_FALSE(bench.state().done);
    EXPECT_TRUE(window.controls.inputs_enabled);
    EXPECT_TRUE(window.controls.primary_enabled);
    EXPECT_TRUE(window.controls.close_enabled);
    EXPECT_EQ(window.controls.close_text, "Close");
    window.close_request();
    EXPECT_TRUE(window.closed());
}

// A failure that comes back at every frame (painting) shows once, instead of asking for the
// next frame without end; another failure shows at once.
TEST_F(SetupWindowTest, AnErrorLineRepaintsOnlyWhenItsTextChanges)
{
    window.timer_tick();
    window.validate();
    const std::uint64_t repaints = window.repaint_count();
    window.show_error("Cannot open the file picker (no portal).");
    EXPECT_TRUE(window.progress_invalid());
    EXPECT_EQ(bench.state().error, "Cannot open the file picker (no portal).");
    window.timer_tick();
    window.validate();
    const std::uint64_t shown = window.repaint_count();
    EXPECT_GT(shown, repaints);
    window.show_error("Cannot open the file picker (no portal).");
    window.timer_tick();
    EXPECT_FALSE(window.progress_invalid());
    EXPECT_EQ(window.repaint_count(), shown);
    window.show_error("Cannot launch the game (Permission denied).");
    EXPECT_TRUE(window.progress_invalid());
    EXPECT_EQ(bench.state().error, "Cannot launch the game (Permission denied).");
}

TEST_F(SetupWindowTest, TheUninstallWindowHidesItsInputsAndCannotBeCancelled)
{
    InstallRequest request;
    request.game_image = image;
    request.install_folder = folder;
    install(request, bench.context());
    bench.state().uninstall_mode = true;
    bench.state().uninstall_target = folder;
    SetupWindow uninstalling(bench.context());
    uninstalling.start_thread = [this](std::function<void()> body) { pending = std::move(body); };
    uninstalling.load_initial_values();
    uninstalling.timer_tick();
    EXPECT_FALSE(uninstalling.controls.inputs_visible);
    EXPECT_EQ(uninstalling.controls.primary_text, "Uninstall");
    EXPECT_TRUE(uninstalling.controls.primary_enabled);

    uninstalling.command(SetupCommand::primary);
    uninstalling.timer_tick();
    EXPECT_FALSE(uninstalling.controls.close_enabled);
    uninstalling.close_request();
    EXPECT_FALSE(uninstalling.closed());
    EXPECT_FALSE(bench.state().cancel_requested);
    run_pending_job();
    uninstalling.timer_tick();
    EXPECT_FALSE(fs::exists(folder / "qorn"));
    EXPECT_EQ(uninstalling.controls.primary_text, "Uninstall");
    EXPECT_FALSE(uninstalling.controls.primary_enabled);
    EXPECT_TRUE(uninstalling.controls.close_enabled);
}

// The uninstall window, drawn into a picture as a preview is: it names the folder it removes
// where the install window has its folder box, and its progress panel speaks of the
// uninstallation.
TEST_F(SetupWindowTest, TheUninstallWindowNamesTheFolderItRemovesAndItsOwnProgress)
{
    const std::vector<std::uint8_t> icon = test::read_file(QORN_SETUP_ICON_PATH);
    bench.context().resources.icon_png = icon;
    InstallRequest request;
    request.game_image = image;
    request.install_folder = folder;
    install(request, bench.context());
    // A folder that is no UTF-8 is shown, and removed, all the same.
    const fs::path long_name = bench.work() / "Tumblewick installed under a much longer name \xff";
    request.install_folder = bench.work() / "Longer";
    install(request, bench.context());
    fs::rename(request.install_folder, long_name);
    {
        // The windows start as a run of the setup does, not where the installs left the state.
        std::lock_guard guard(bench.state().lock);
        bench.state().phase = SetupUiState().phase;
        bench.state().percent = 0;
        bench.state().stage = 0;
    }

    const fs::path installing = bench.work() / "installing.bmp";
    run_setup_window(installing, bench.context());
    bench.state().uninstall_mode = true;
    std::vector<test::Picture> pictures;
    for (const fs::path& target : {folder, long_name}) {
        bench.state().uninstall_target = target;
        const fs::path out = bench.work() / "uninstalling.bmp";
        run_setup_window(out, bench.context());
        pictures.emplace_back(out);
    }
    EXPECT_EQ(bench.state().phase, "Press Uninstall to remove this installation.");
    SetupPainting painting;
    painting.uninstall_window = true;
    EXPECT_EQ(progress_heading(painting), "UNINSTALLATION PROGRESS");

    const test::Picture install_window(installing);
    const test::Picture& short_folder = pictures[0];
    const test::Picture& long_folder = pictures[1];
    const test::Pixel gold{255, 212, 82}, cream{255, 242, 201};
    // The heading and the status line differ from the install window's.
    auto differing = [&](const test::Picture& picture, int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 40; x < 840; ++x)
                count += !test::is(picture.at(x, y), install_window.at(x, y));
        return count;
    };
    EXPECT_GT(differing(short_folder, 452, 476), 50);
    EXPECT_GT(differing(short_folder, 483, 517), 50);
    // The folder's label, and the folder itself, which reaches further for a longer name.
    EXPECT_GT(short_folder.count_near(48, 254, 832, 276, gold, 8), 20);
    const int short_end = short_folder.rightmost_near(48, 286, 832, 330, cream, 8);
    EXPECT_GT(short_end, 48);
    EXPECT_GT(long_folder.rightmost_near(48, 286, 832, 330, cream, 8), short_end + 100);

    SetupWindow uninstalling(bench.context());
    uninstalling.start_thread = [this](std::function<void()> body) { pending = std::move(body); };
    uninstalling.load_initial_values();
    uninstalling.command(SetupCommand::primary);
    run_pending_job();
    EXPECT_EQ(bench.state().error, "");
    EXPECT_FALSE(fs::exists(long_name / "install-manifest.txt"));
}

// Every text that a button can carry, drawn as the preview draws the window, stays inside its
// face's focus rectangle at every scale of the window: none is cut off at the face's ends.
TEST_F(SetupWindowTest, EveryTextOfTheButtonsFitsItsFace)
{
    const std::vector<std::uint8_t> icon = test::read_file(QORN_SETUP_ICON_PATH);
    const struct {
        const char* primary;
        const char* close;
    } texts[] = {{"Install", "Close"}, {"Uninstall", "Cancel"}, {"Play game", "Cancelling\u2026"}};
    struct Face {
        UnitRect rect;
        bool primary;
    };
    const Face faces[] = {{{728, 172, 832, 206}, false}, {{728, 286, 832, 320}, false},
                          {{620, 638, 748, 676}, true}, {{760, 638, 848, 676}, false}};
    for (std::uint32_t dpi = 96; dpi <= 384; dpi += 24) {
        const WindowScale scale{dpi, 1.0f};
        SetupView view;
        std::string error;
        view.attach(host::InterfaceSurface::open_picture(scale.pixels(client_width), scale.pixels(client_height), error),
                    icon, dpi);
        for (const auto& text : texts) {
            window.controls.primary_text = text.primary;
            window.controls.close_text = text.close;
            view.draw_frame(window, bench.state());
            view.draw_frame(window, bench.state());
            std::vector<std::uint8_t> pixels;
            ASSERT_TRUE(view.surface().read_pixels(pixels));
            const int width = view.surface().width();
            for (const Face& face : faces) {
                const int left = scale.pixels(face.rect.left), right = scale.pixels(face.rect.right);
                const int top = scale.pixels(face.rect.top), bottom = scale.pixels(face.rect.bottom);
                // The face's own colour, beside its outline; every other pixel of its middle rows,
                // clear of the rounded corners and of the outline's smoothed edge, is the text's.
                const auto at = [&](int x, int y) {
                    const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
                    return std::array<int, 3>{p[2], p[1], p[0]};
                };
                const std::array<int, 3> fill = at(left + 3, (top + bottom) / 2);
                int first = right, last = left;
                for (int y = top + scale.pixels(5); y < bottom - scale.pixels(5); ++y)
                    for (int x = left + 3; x < right - 3; ++x) {
                        const std::array<int, 3> p = at(x, y);
                        if (std::abs(p[0] - fill[0]) + std::abs(p[1] - fill[1]) + std::abs(p[2] - fill[2]) > 60) {
                            first = std::min(first, x);
                            last = std::max(last, x);
                        }
                    }
                const int inset = scale.pixels(4);
                SCOPED_TRACE(fmt::format("{} DPI, \"{}\" / \"{}\", face from {} to {}: text from {} to {}", dpi,
                                         text.primary, text.close, left, right, first, last));
                EXPECT_LT(first, last) << "no text";
                EXPECT_GT(first, left + inset);
                EXPECT_LT(last, right - 1 - inset);
            }
        }
    }
}

TEST_F(SetupWindowTest, FirstValuesComeFromTheRegisteredInstallation)
{
    window.load_initial_values();
    EXPECT_EQ(window.controls.folder_text, (bench.data_folder() / "Tumblewick").string());
    EXPECT_EQ(window.controls.image_text, "");
    EXPECT_TRUE(window.controls.keep_copy);
    EXPECT_FALSE(window.controls.desktop_shortcut);

    InstallRequest request;
    request.game_image = image;
    request.install_folder = folder;
    request.desktop_shortcut = true;
    install(request, bench.context());
    SetupWindow again(bench.context());
    again.load_initial_values();
    EXPECT_EQ(again.controls.folder_text, folder.string());
    EXPECT_EQ(again.controls.image_text, (folder / "data/local/game.iso").string());
    EXPECT_TRUE(again.controls.keep_copy);
    EXPECT_TRUE(again.controls.desktop_shortcut);

    // An installation that refers to its image elsewhere offers that image, without a copy.
    request.copy_game_image = false;
    request.install_folder = bench.work() / "Referring";
    install(request, bench.context());
    SetupWindow referring(bench.context());
    referring.load_initial_values();
    EXPECT_EQ(referring.controls.image_text, image.string());
    EXPECT_FALSE(referring.controls.keep_copy);

    // A registration that names a relative folder, or one without a manifest, is not taken.
    test::write_file(bench.registration(), "InstallLocation=relative/Tumblewick\nDesktopShortcut=1\n");
    SetupWindow relative(bench.context());
    relative.load_initial_values();
    EXPECT_EQ(relative.controls.folder_text, (bench.data_folder() / "Tumblewick").string());
    EXPECT_FALSE(relative.controls.desktop_shortcut);
    // Nor is one that holds a NUL: the host would read only the installation before it.
    test::write_file(bench.registration(),
                     "InstallLocation=" + folder.string() + std::string(1, '\0') + "more\nDesktopShortcut=1\n");
    SetupWindow cut(bench.context());
    cut.load_initial_values();
    EXPECT_EQ(cut.controls.folder_text, (bench.data_folder() / "Tumblewick").string());
    EXPECT_FALSE(cut.controls.desktop_shortcut);

    // A manifest that is a pipe is neither read nor waited on.
    test::write_file(bench.registration(), "InstallLocation=" + folder.string() + "\nDesktopShortcut=1\n");
    fs::remove(folder / "install-manifest.txt");
    ASSERT_EQ(::mkfifo((folder / "install-manifest.txt").c_str(), 0600), 0);
    SetupWindow piped(bench.context());
    piped.load_initial_values();
    EXPECT_EQ(piped.controls.folder_text, folder.string());
    EXPECT_FALSE(piped.controls.desktop_shortcut);

    // A default folder that is no UTF-8 is left out of its box, for the player to choose one.
    const fs::path stray = bench.home() / "data\xff";
    ASSERT_EQ(::setenv("XDG_DATA_HOME", stray.c_str(), 1), 0);
    SetupWindow unnamed(bench.context());
    unnamed.load_initial_values();
    ::setenv("XDG_DATA_HOME", bench.data_folder().c_str(), 1);
    EXPECT_EQ(unnamed.controls.folder_text, "");
}

// The real window on the window library's offscreen display, its Browse button pressed with
// the pointer: on a desktop with neither a portal (the session bus points at nothing) nor
// zenity on PATH, the window library's picker cannot open, and the error line says that none
// is available and that the path can be typed.
TEST(SetupWindowOnScreen, WhereNoFilePickerCanOpenTheErrorLineSaysToTypeThePath)
{
    ASSERT_TRUE(test::use_video_driver("offscreen"));
    test::SetupBench bench;
    const std::vector<std::uint8_t> icon = test::read_file(QORN_SETUP_ICON_PATH);
    bench.context().resources.icon_png = icon;
    const test::ScopedVariable path("PATH", bench.work().string());
    const test::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bench.work() / "no-bus").string());
    SetupUiState& state = bench.state();
    const auto shown_error = [&state] {
        std::lock_guard guard(state.lock);
        return state.error;
    };

    std::atomic<bool> window_done = false;
    std::thread player([&] {
        SDL_WindowID window = 0;
        for (int i = 0; i < 1000 && window == 0 && !window_done; ++i) {
            int count = 0;
            if (SDL_Window** windows = SDL_GetWindows(&count)) {
                if (count > 0)
                    window = SDL_GetWindowID(windows[0]);
                SDL_free(windows);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The first Browse button, beside the image box, in the window's 96 DPI layout.
        const auto mouse = [window](SDL_EventType type) {
            SDL_Event event{};
            event.type = type;
            if (type == SDL_EVENT_MOUSE_MOTION) {
                event.motion.windowID = window;
                event.motion.x = 780;
                event.motion.y = 189;
            } else {
                event.button.windowID = window;
                event.button.button = SDL_BUTTON_LEFT;
                event.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
                event.button.clicks = 1;
                event.button.x = 780;
                event.button.y = 189;
            }
            SDL_PushEvent(&event);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        };
        if (window != 0) {
            mouse(SDL_EVENT_MOUSE_MOTION);
            mouse(SDL_EVENT_MOUSE_BUTTON_DOWN);
            mouse(SDL_EVENT_MOUSE_BUTTON_UP);
            for (int i = 0; i < 1000 && shown_error().empty() && !window_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        SDL_Event quit{};
        quit.type = SDL_EVENT_QUIT;
        SDL_PushEvent(&quit);
        // What the window library keeps for a thread it did not start.
        SDL_CleanupTLS();
    });
    try {
        run_setup_window({}, bench.context());
    } catch (...) {
        window_done = true;
        player.join();
        throw;
    }
    window_done = true;
    player.join();
    EXPECT_EQ(shown_error(), "No file picker is available on this system. Type the path instead.");
}

} // namespace
} // namespace qorn::setup
