// The settings overlay on a real X11 window (on an Xvfb server of the test's own; skipped
// without Xvfb), drawn with the GPU layer's device into the swap chain's back buffer. Every
// page and the overlay over a game frame are read back and must show content the right way
// up; the pictures are kept in $QORN_SCREENSHOT_DIR when it is set. A click on "Play game"
// goes through the window's events, and the file picker of a desktop without a portal is
// zenity or, without that, a status that says to type the path.
#include "overlay/settings_overlay.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "host/fonts.h"
#include "host/interface_backends.h"
#include "overlay/settings_layout.h"
#include "support/environment.h"
#include "support/error_text.h"
#include "render/image.h"
#include "support/private_display.h"
#include "support/temp_directory.h"
#include "support/texture_readback.h"

namespace qorn {
namespace {

using namespace host::gpu;

constexpr int window_width = 1280;
constexpr int window_height = 720;
// The frame the game would have shown: dark blue.
constexpr std::array<float, 4> frame_colour = {0.05f, 0.10f, 0.40f, 1.0f};

bool near(const std::uint8_t* pixel, int r, int g, int b, int tolerance)
{
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance &&
           std::abs(pixel[2] - b) <= tolerance;
}

class OverlayWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = test::start_x_video(1920, 1080); !why.empty())
            GTEST_SKIP() << why;
        window = SDL_CreateWindow("qorn-overlay-test", window_width, window_height, SDL_WINDOW_OPENGL);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ASSERT_EQ(Device::create({}, device), result::ok);
        ASSERT_EQ(device->create_swap_chain(window, {}, chain), result::ok);
        default_settings(settings, folder.path());
        settings.show_fps = true;
        if (const char* kept = std::getenv("QORN_SCREENSHOT_DIR"); kept && *kept) {
            pictures = kept;
            std::filesystem::create_directories(pictures);
        } else {
            pictures = folder / "pictures";
        }
        std::filesystem::create_directories(pictures);
    }
    void TearDown() override
    {
        if (overlay.interface_started)
            destroy_settings_ui(overlay);
        chain.reset();
        device.reset();
        if (window)
            SDL_DestroyWindow(window);
        test::end_x_video();
    }

    OverlayRenderer renderer()
    {
        OverlayRenderer r;
        r.device = device.get();
        r.window_target = [this] { return chain_buffer(); };
        r.supports_msaa = [](std::uint32_t samples) { return samples == 4; };
        return r;
    }
    std::shared_ptr<Texture> chain_buffer()
    {
        std::shared_ptr<Texture> back;
        return chain->buffer(0, back) == result::ok ? back : nullptr;
    }
    // The window's buffer cleared to one colour, as the game's frame under the overlay.
    void clear_window(const std::array<float, 4>& colour)
    {
        const std::shared_ptr<Texture> back = chain_buffer();
        ASSERT_NE(back, nullptr);
        std::shared_ptr<RenderTargetView> view;
        ASSERT_EQ(device->create_render_target_view(back, nullptr, view), result::ok);
        device->context().clear_render_target(*view, colour);
    }
    // A 96 x 48 artwork: warm stripes.
    std::filesystem::path artwork()
    {
        RgbaImage image{96, 48, std::vector<std::uint8_t>(96 * 48 * 4)};
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 96; ++x) {
                std::uint8_t* p = &image.pixels[(y * 96 + x) * 4];
                p[0] = 240;
                p[1] = static_cast<std::uint8_t>((x / 8) % 2 ? 200 : 90);
                p[2] = static_cast<std::uint8_t>(y * 4);
                p[3] = 255;
            }
        const std::filesystem::path path = folder / "resources/qorn.png";
        std::filesystem::create_directories(path.parent_path());
        encode_png(image, path, true);
        return path;
    }
    void start()
    {
        init_settings_ui(overlay, window, renderer(), &settings, folder / "data/local/settings.cfg", artwork(), nullptr);
    }
    // One presented frame: the game's frame, then the overlay over it.
    void frame(bool game_running)
    {
        SDL_PumpEvents();
        clear_window(frame_colour);
        draw_settings_window(overlay, game_running, false, 59.9, [] {}, [] {});
    }
    RgbaImage read_back()
    {
        std::shared_ptr<Texture> back;
        EXPECT_EQ(chain->buffer(0, back), result::ok);
        return test::read_texture(*device, *back);
    }
    const std::uint8_t* at(const RgbaImage& image, int x, int y)
    {
        return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    }
    // The window's content: many colours, the game frame around it, its top highlight at the
    // top (not mirrored), and pixels of the caption's and title's colours.
    void expect_settings_window(const RgbaImage& image, const std::string& name)
    {
        encode_png(image, pictures / (name + ".png"), true);
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i < image.pixels.size(); i += 4)
            colours.insert(image.pixels[i] | image.pixels[i + 1] << 8 | image.pixels[i + 2] << 16);
        EXPECT_GT(colours.size(), 200u) << name;
        EXPECT_TRUE(near(at(image, 4, 4), 13, 26, 102, 2)) << name << ": the frame outside the window";
        const Box2 box = settings_window_box({0, 0, window_width, window_height}, 1.0f);
        auto highlight_in = [&](int from, int to) {
            int count = 0;
            for (int y = from; y <= to; ++y)
                for (int x = static_cast<int>(box.x) + 20; x < static_cast<int>(box.x + box.width) - 20; ++x)
                    count += near(at(image, x, y), 236, 188, 100, 30);
            return count;
        };
        const int top = static_cast<int>(box.y);
        const int bottom = static_cast<int>(box.y + box.height);
        EXPECT_GT(highlight_in(top + 1, top + 3), 300) << name << ": the highlight runs along the top";
        EXPECT_LT(highlight_in(bottom - 4, bottom - 2), 50) << name << ": not along the bottom";
    }

    test::TempDirectory folder;
    std::filesystem::path pictures;
    SDL_Window* window = nullptr;
    std::unique_ptr<Device> device;
    std::unique_ptr<SwapChain> chain;
    Settings settings;
    SettingsOverlay overlay;
};

TEST_F(OverlayWindow, EveryPageIsDrawnTheRightWayUp)
{
    start();
    EXPECT_NE(overlay.artwork.id, 0u);
    EXPECT_FLOAT_EQ(overlay.artwork_aspect, 2.0f);
    EXPECT_NE(overlay.panel_texture.id, 0u);
    EXPECT_EQ(overlay.italic_font != nullptr, !host::find_font_file("DejaVu Sans", true).empty());
    log_settings_activity(overlay, settings_read_notice(SettingsReadError("Settings file exceeds 16 KiB", false)));
    settings.upscaled_hud = true;
    static constexpr const char* names[page_count] = {"game-files", "general",  "audio",      "graphics",
                                                      "enhancements", "controls", "diagnostics"};
    for (int page = 0; page < page_count; ++page) {
        overlay.page = page;
        overlay.fade = 1.0f;
        for (int i = 0; i < 3; ++i)
            frame(false);
        expect_settings_window(read_back(), std::string("settings-page-") + std::to_string(page) + "-" + names[page]);
    }
    // Capturing a binding shows its prompt.
    overlay.page = 5;
    overlay.capture_row = 2;
    frame(false);
    frame(false);
    expect_settings_window(read_back(), "settings-page-5-controls-capturing");
    EXPECT_FALSE(std::filesystem::exists(folder / "data/local/settings.cfg")) << "nothing changed, nothing saved";
}

TEST_F(OverlayWindow, TheOverlayOverAGameFrameAndTheStatusAlone)
{
    start();
    overlay.fade = 1.0f;
    for (int i = 0; i < 3; ++i)
        frame(true);
    expect_settings_window(read_back(), "overlay-over-frame");

    // Closed while the game runs: it fades out and leaves the frame with the status window.
    ASSERT_TRUE(handle_overlay_event(overlay, [] {
        host::Event e;
        e.kind = host::EventKind::key_down;
        e.scancode = escape_key;
        return e;
    }()));
    EXPECT_FALSE(overlay.open);
    // Fading out, the window shrinks towards the centre and shows the frame at its corners.
    frame(true); // the frame time no longer counts the picture written above
    overlay.fade = 0.3f;
    frame(true);
    if (overlay.fade > 0.0f && overlay.fade < 1.0f) {
        const RgbaImage fading = read_back();
        encode_png(fading, pictures / "overlay-fading.png", true);
        const Box2 box = settings_window_box({0, 0, window_width, window_height}, 1.0f);
        EXPECT_TRUE(near(at(fading, static_cast<int>(box.x) + 10, static_cast<int>(box.y) + 10), 13, 26, 102, 2));
        EXPECT_FALSE(near(at(fading, window_width / 2, window_height / 2), 13, 26, 102, 2));
    }
    for (int i = 0; i < 30 && overlay.fade > 0.0f; ++i)
        frame(true);
    EXPECT_EQ(overlay.fade, 0.0f);
    frame(true);
    const RgbaImage image = read_back();
    encode_png(image, pictures / "status-over-frame.png", true);
    EXPECT_TRUE(near(at(image, window_width / 2, window_height / 2), 13, 26, 102, 2)) << "the frame shows through";
    int status = 0;
    for (int y = 12; y < 60; ++y)
        for (int x = window_width - 160; x < window_width - 12; ++x)
            status += !near(at(image, x, y), 13, 26, 102, 2);
    EXPECT_GT(status, 200) << "the frame-rate window in the upper-right corner";
}

TEST_F(OverlayWindow, AClickOnPlayGameRequestsPlay)
{
    start();
    overlay.fade = 1.0f;
    frame(false);
    frame(false);
    // The first bottom button: the window's left padding plus half a button in, half a frame
    // height above the bottom padding.
    const Box2 box = settings_window_box({0, 0, window_width, window_height}, 1.0f);
    const float x = box.x + 24 + 85, y = box.y + box.height - 20 - 17;
    SDL_WarpMouseInWindow(window, x, y);
    auto mouse = [&](SDL_EventType type) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_EVENT_MOUSE_MOTION) {
            e.motion.windowID = SDL_GetWindowID(window);
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.windowID = SDL_GetWindowID(window);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
            e.button.clicks = 1;
            e.button.x = x;
            e.button.y = y;
        }
        EXPECT_FALSE(handle_overlay_event(overlay, host::event_from_native(&e)));
    };
    mouse(SDL_EVENT_MOUSE_MOTION);
    frame(false);
    mouse(SDL_EVENT_MOUSE_BUTTON_DOWN);
    frame(false);
    mouse(SDL_EVENT_MOUSE_BUTTON_UP);
    frame(false);
    EXPECT_TRUE(overlay.play_requested);
}

// The window library's own picker attempt on a desktop without a portal (the session bus
// points at nothing): where zenity cannot be found either, the Game Files page says that no
// picker is available and the field keeps its path; where it can, its answer is stored. The
// zenity on PATH then is a stand-in that answers as a player who picks a disc would.
TEST_F(OverlayWindow, WithoutADesktopPortalThePickerIsZenityOrTheStatusSaysToTypeThePath)
{
    const std::filesystem::path bin = folder / "bin";
    std::filesystem::create_directories(bin);
    const test::ScopedVariable path("PATH", bin.string());
    const test::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string());
    start();
    struct Case {
        bool zenity;
        const char* status;
        const char* disc;
    } cases[] = {
        {false, "No file picker is available on this system. Type the path instead.",
         "Tumblewick/Tumblewick (USA).xiso.iso"},
        {true, "", "/discs/Picked Game.iso"},
    };
    for (const Case& c : cases) {
        if (c.zenity) {
            test::write_file(bin / "zenity", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n"
                                             "printf '%s\\n' '/discs/Picked Game.iso'\n");
            std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
        }
        overlay.game_files_status.clear();
        ASSERT_TRUE(browse_for_game_file(overlay, settings.disc, true));
        EXPECT_FALSE(browse_for_game_file(overlay, settings.executable, false)) << "one dialog at a time";
        for (int i = 0; i < 2000 && overlay.file_picker; ++i) {
            frame(false);
            SDL_Delay(5);
        }
        if (overlay.file_picker)
            GTEST_SKIP() << "a desktop portal answered and waits for a choice";
        EXPECT_EQ(overlay.game_files_status, c.status) << "zenity: " << c.zenity;
        EXPECT_STREQ(settings.disc, c.disc);
    }
}

// The interface's draw lists go to the window as one: each square lands where its list put
// it, after a list long enough to need more than one vertex offset of 16-bit indices.
TEST_F(OverlayWindow, EveryDrawListLandsInItsPlace)
{
    start();
    host::interface_backends_new_frame();
    ImGui::NewFrame();
    struct Square {
        ImDrawList* list;
        float x, y;
        ImU32 colour;
    };
    ImDrawList* background = ImGui::GetBackgroundDrawList();
    // A triangle and 20,000 squares of the frame's own colour (80,000 vertices) before the
    // last square of the same list: its indices, and its offsets, are not the next list's.
    background->AddTriangleFilled(ImVec2(0, 0), ImVec2(1, 0), ImVec2(0, 1), IM_COL32(13, 26, 102, 255));
    for (int i = 0; i < 20000; ++i)
        background->AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), IM_COL32(13, 26, 102, 255));
    const Square squares[] = {
        {background, 100, 50, IM_COL32(255, 0, 0, 255)},
        {ImGui::GetForegroundDrawList(), 300, 400, IM_COL32(0, 0, 255, 255)},
    };
    for (const Square& square : squares)
        square.list->AddRectFilled(ImVec2(square.x, square.y), ImVec2(square.x + 40, square.y + 40), square.colour);
    ImGui::Render();
    ASSERT_GE(ImGui::GetDrawData()->CmdLists.Size, 2);
    ASSERT_GT(background->CmdBuffer.back().VtxOffset, 0u);
    clear_window(frame_colour);
    ASSERT_TRUE(host::render_interface(*device, chain_buffer(), ImGui::GetDrawData()));
    const RgbaImage image = read_back();
    int painted = 0;
    for (int y = 0; y < window_height; ++y)
        for (int x = 0; x < window_width; ++x)
            painted += !near(at(image, x, y), 13, 26, 102, 2);
    EXPECT_EQ(painted, 2 * 40 * 40) << "the two squares and nothing else";
    for (const Square& square : squares) {
        const std::uint8_t* p = at(image, static_cast<int>(square.x) + 20, static_cast<int>(square.y) + 20);
        EXPECT_TRUE(near(p, square.colour & 0xFF, (square.colour >> 8) & 0xFF, (square.colour >> 16) & 0xFF, 2))
            << square.x << "," << square.y;
    }
}

TEST_F(OverlayWindow, AnOverlayWithoutADeviceCannotStartAndOneWithoutArtworkCan)
{
    OverlayRenderer none;
    EXPECT_EQ(test::error_of([&] {
                  init_settings_ui(overlay, window, none, &settings, folder / "settings.cfg", folder / "none.png",
                                   nullptr);
              }),
              "Cannot initialize the settings menu");
    EXPECT_FALSE(overlay.interface_started);

    // An artwork that cannot be read is left out and said so; the overlay runs.
    init_settings_ui(overlay, window, renderer(), &settings, folder / "settings.cfg", folder / "qorn.png", nullptr);
    EXPECT_EQ(overlay.artwork.id, 0u);
    ASSERT_EQ(overlay.activity.size(), 1u);
    EXPECT_EQ(overlay.activity.back(), test::error_of([&] { decode_image_rgba(folder / "qorn.png"); }));
    overlay.fade = 1.0f;
    frame(false);
    frame(false);
    expect_settings_window(read_back(), "settings-without-artwork");
    destroy_settings_ui(overlay);
    EXPECT_FALSE(overlay.interface_started);
}

} // namespace
} // namespace qorn
