/*
 * Exercises settings, rendering and the window together and throws at the first check that fails.
 * Settings files are written and read back first; then, at each scale, a renderer on a hidden
 * window is checked by reading its pixels for completed frames, texture levels and resizing; last,
 * if an executable is given, the game itself is booted on that window. One CheckCounter passes
 * through all stages, so the number in a failure is a position in the whole run. Images are
 * written along the way, but report.json only after everything has passed.
 */
#include "cli/presentation_check.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "checks/boot_check.h"
#include "checks/guest_ram.h"
#include "cli/operations.h"
#include "diagnostics/boot_report.h"
#include "graphics_checks/check_draws.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "hooks/aspect_ratio.h"
#include "hooks/runtime_natives.h"
#include "host/gamepads.h"
#include "host/window.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "io/xbe.h"
#include "render/image.h"
#include "render/pipeline.h"
#include "render/presentation.h"
#include "render/presentation_check.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "render/texture_upload.h"
#include "settings/presentation_check.h"
#include "settings/settings.h"

namespace qorn::cli {
namespace {

namespace fs = std::filesystem;

// The report in check_presentation spells out these scales and the aspects below as fixed text, so
// a change here needs one there. 7/3 is reported as 21:9, the same ratio.
constexpr std::array<std::uint32_t, 2> presentation_scales{1, 4};
constexpr std::array<float, 3> presentation_aspects{4.0f / 3.0f, 16.0f / 9.0f, 7.0f / 3.0f};

// The window and the render target are both 4:3, the window being three times as large each way:
// 96 x 72 against 32 x 24.
constexpr int window_width = 96, window_height = 72;
constexpr std::uint32_t target_width = 32, target_height = 24;

// The three colours have to differ, since the checks tell the completed, main and auxiliary images
// apart by their pixels alone.
constexpr std::uint32_t completed_colour = 0xFF204060;
constexpr std::uint32_t main_colour = 0xFFCC8844;
constexpr std::uint32_t auxiliary_colour = 0xFF00FF00;

constexpr std::uint32_t live_width = 640, live_height = 480;
// One more than 168, the last frame at which settings change, so the run has to continue past the
// final change.
constexpr std::uint64_t live_frames_required = 169;
constexpr std::uint32_t live_changes_required = 3;
constexpr auto live_time_limit = std::chrono::seconds(30);

// Every assertion counts, passed or not, so that a failure names its place in the run.
class CheckCounter {
public:
    // Counts before testing, so the first check is number 1 and a failing check reports its own
    // number.
    void operator()(bool passed)
    {
        ++count_;
        if (!passed)
            throw std::runtime_error(fmt::format("Completed-frame presentation check {} failed", count_));
    }
    // Writable access, used by check_live_boot to lend the running number to the per-frame checks
    // and take it back.
    std::uint32_t& count() { return count_; }

private:
    std::uint32_t count_ = 0;
};

Settings defaults()
{
    Settings settings;
    default_settings(settings, {});
    return settings;
}

// Reads into fresh defaults, not into the settings that were written. A value lost on the way to
// the file therefore comes back as its default, and only non-default values can reveal that.
Settings round_trip(const Settings& settings, const fs::path& file)
{
    write_settings(settings, file);
    Settings read = defaults();
    read_settings(read, file);
    return read;
}

// Returns a reference into the given settings, so assigning to it changes the binding. An unknown
// action name is a programming error, hence logic_error.
InputBinding& binding(Settings& settings, std::string_view action)
{
    for (std::size_t i = 0; i < action_count; ++i)
        if (game_actions[i].name == action)
            return settings.bindings[i];
    throw std::logic_error("Unknown game action");
}

void check_settings_file(CheckCounter& check, const fs::path& directory)
{
    const fs::path file = directory / "settings.cfg";
    const Settings initial = defaults();
    check(initial.refresh_rate == 60 && !initial.unlimited_render_distance && !initial.upscaled_movies &&
          !initial.upscaled_hud && initial.corrected_subtitles && !initial.classic_rolling_sound);

    // Both values are tried, so each flag is at least once different from its default.
    // upscaled_movies takes the opposite value, which exposes a mix-up with the other flags.
    for (const bool v : {true, false}) {
        Settings s = defaults();
        s.unlimited_render_distance = v;
        s.upscaled_movies = !v;
        s.upscaled_hud = v;
        s.corrected_subtitles = v;
        s.classic_rolling_sound = v;
        const Settings read = round_trip(s, file);
        check(read.unlimited_render_distance == v && read.upscaled_movies == !v && read.upscaled_hud == v &&
              read.corrected_subtitles == v && read.classic_rolling_sound == v);
    }

    Settings s = defaults();
    s.upscaled_movies = false;
    s.upscaled_hud = false;
    s.corrected_subtitles = true;
    // 0 and 1000 are the outermost rates that must survive; the invalid file below tries -1 and
    // 1001, just beyond them.
    for (const std::int32_t rate : {0, 30, 144, 360, 1000}) {
        s.refresh_rate = rate;
        check(round_trip(s, file).refresh_rate == rate);
    }
    // Seven antialiasing values times six anisotropy values give 42 round trips.
    for (std::int32_t antialiasing = 0; antialiasing <= 6; ++antialiasing) {
        for (const std::int32_t anisotropy : {0, 1, 2, 4, 8, 16}) {
            s.antialiasing = antialiasing;
            s.anisotropy = anisotropy;
            const Settings read = round_trip(s, file);
            check(read.antialiasing == antialiasing && read.anisotropy == anisotropy);
        }
    }

    const fs::path invalid = directory / "invalid.cfg";
    // Each line has to be refused on its own. If refresh_rate=1 were accepted, the refused lines
    // after it would leave the 1 in place and the comparison with 60 would fail.
    publish_output_text(invalid, "refresh_rate=1\nrefresh_rate=-1\nrefresh_rate=1001\nantialiasing=7\nanisotropy=3\n",
                        true);
    Settings rejected = defaults();
    read_settings(rejected, invalid);
    check(rejected.refresh_rate == 60 && rejected.antialiasing == 0 && rejected.anisotropy == 0);

    Settings bound = defaults();
    // The cases cover an ordinary pair, a pair of zeros and, below, a negative pad value with the
    // key left at its default; all three must come back unchanged.
    binding(bound, "a") = {13, 4};
    binding(bound, "b") = {0, 0};
    binding(bound, "left_stick_right").pad = -5;
    check(round_trip(bound, file).bindings == bound.bindings);

    const fs::path invalid_bindings = directory / "invalid-bindings.cfg";
    // Nothing in this file may change a binding, the line key_a=65 included, which stands beside a
    // pad value far out of range.
    publish_output_text(invalid_bindings, "key_a=65\npad_a=-999999\nkey_b=-1\npad_b=99999\n", true);
    Settings unchanged = defaults();
    read_settings(unchanged, invalid_bindings);
    check(unchanged.bindings == defaults().bindings);
}

// The window system's video with one hidden window, ended in reverse order.
class HiddenWindow {
public:
    HiddenWindow()
    {
        if (!host::start_video_system())
            throw std::runtime_error(host::host_error());
        window_ = host::create_window("Presentation diagnostic", window_width, window_height, true);
        // The destructor does not run when a constructor throws, so the video system is stopped
        // here by hand. The error text is copied before that, so that it still describes the
        // window failure.
        if (window_ == nullptr) {
            const std::string error = host::host_error();
            host::stop_video_system();
            throw std::runtime_error(error);
        }
    }
    // A copy would destroy the same window and stop the video system a second time.
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;
    ~HiddenWindow()
    {
        host::destroy_window(window_);
        host::stop_video_system();
    }
    host::Window* get() const { return window_; }

private:
    host::Window* window_ = nullptr;
};

// Debug messages are collected from the start, so that every later "none logged" check sees
// what the whole renderer's life produced.
RendererHandle make_renderer(std::uint32_t width, std::uint32_t height, std::uint32_t scale, host::Window* window)
{
    RendererHandle renderer = create_renderer(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                              false, true, static_cast<std::int32_t>(scale));
    // No RendererScope holds the renderer yet, so a failed swapchain has to delete it here before
    // the exception goes on.
    try {
        create_window_swapchain(*renderer, window);
    } catch (...) {
        delete_renderer(renderer);
        throw;
    }
    return renderer;
}

// Deletes the renderer at the end of the scope, also when a check throws. The window belongs to an
// outer scope and so outlives it.
struct RendererScope {
    RendererHandle handle;
    ~RendererScope() { delete_renderer(handle); }
    Renderer& operator*() const { return *handle; }
};

// Reads what was put on the window, while target_image below reads the render target that is
// selected at the time.
RgbaImage window_image(Renderer& renderer)
{
    RgbaImage image;
    read_window_image(renderer, image);
    return image;
}

RgbaImage target_image(Renderer& renderer)
{
    RgbaImage image;
    read_back_frame(renderer, image);
    return image;
}

// Exact comparison of size and every pixel, with no tolerance.
bool same_image(const RgbaImage& a, const RgbaImage& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

bool no_debug_messages(const Renderer& renderer)
{
    return graphics_checks::debug_messages(renderer).empty();
}

// The completed image stays on the window while the main and auxiliary targets are drawn,
// and only a new publish replaces it.
void check_completed_frames(CheckCounter& check, Renderer& renderer, std::uint32_t auxiliary, std::uint32_t scale,
                            const fs::path& directory)
{
    for (std::size_t a = 0; a < presentation_aspects.size(); ++a) {
        set_display_aspect(renderer, presentation_aspects[a]);
        select_render_target(renderer, main_target);
        clear_target(renderer, completed_colour, 1.0f);
        publish_main_image(renderer);
        // The window is read between display_on_window and present_window, the order kept
        // throughout these checks.
        check(display_on_window(renderer, true, true));
        const RgbaImage first = window_image(renderer);
        present_window(renderer, false, true);

        // The main target gets a new colour without being published, so the window must go on
        // showing completed_colour.
        clear_target(renderer, main_colour, 1.0f);
        const RgbaImage main = target_image(renderer);
        select_render_target(renderer, auxiliary);
        clear_target(renderer, auxiliary_colour, 1.0f);
        const RgbaImage other = target_image(renderer);

        // The auxiliary target stays selected during all six rounds, so showing the completed
        // image may not depend on the selection.
        for (int repeat = 0; repeat < 6; ++repeat) {
            check(display_on_window(renderer, true, true));
            check(same_image(window_image(renderer), first));
            present_window(renderer, false, true);
        }
        // Presenting must leave the selection and the contents of both targets as they were; the
        // auxiliary image is read first because it is still the selected one.
        check(same_image(target_image(renderer), other));
        select_render_target(renderer, main_target);
        check(same_image(target_image(renderer), main));

        // Publishing now takes main_colour to the window, so the second image has to differ from
        // the first.
        publish_main_image(renderer);
        check(display_on_window(renderer, true, true));
        const RgbaImage second = window_image(renderer);
        present_window(renderer, false, true);
        check(!same_image(second, first));

        // The name holds the index of the aspect, not its value: complete-4x-aspect-2.png is the
        // 7/3 image at scale 4.
        encode_png(first, directory / fmt::format("complete-{}x-aspect-{}.png", scale, a), false);
    }
}

// A 2 x 2 red texture over a 1 x 1 blue level; the translucent one has one texel at half
// alpha, which gives it the base-level view that alpha-tested draws take under unlimited
// render distance.
std::uint32_t upload_sampling_texture(Renderer& renderer, bool translucent)
{
    // Five texels of four bytes: four for the 2 x 2 level, then one for the 1 x 1 level.
    std::array<std::uint8_t, 20> payload{};
    const std::uint32_t texels[5] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, translucent ? 0x80FF0000 : 0xFFFF0000,
                                     0xFF0000FF};
    std::memcpy(payload.data(), texels, sizeof(texels));
    TextureUpload upload;
    upload.width = 2;
    upload.height = 2;
    upload.format = 0x06;
    // Points into the local array, which lives only until this function returns.
    upload.payload = payload.data();
    upload.payload_size = payload.size();
    upload.mip_count = 2;
    return upload_texture(renderer, upload, false);
}

// Every draw asks for the second level; only the base-level view, which holds the first level
// alone, gives red.
void check_texture_sampling(CheckCounter& check, Renderer& renderer, std::uint32_t scale)
{
    const std::vector<graphics_checks::DrawVertex> quad = graphics_checks::covering_triangles();
    for (const bool translucent : {false, true}) {
        const std::uint32_t texture = upload_sampling_texture(renderer, translucent);
        for (const bool alpha_test : {false, true}) {
            // Off, on and off again: the last round shows that the setting can also be taken back.
            // For each scale this makes 2 x 2 x 3 = 12 draws with two checks each.
            for (const bool unlimited : {false, true, false}) {
                apply_graphics_settings(renderer, scale, 0, 0, unlimited, false, false);
                DrawState state = sixteen_bit_copy_state(texture);
                state.filters[0] = 0x01030000; // point sampling of the nearest level
                state.controls[0] = 0x04004000; // levels of detail 1 to 1
                state.alpha_test_enable = alpha_test;
                state.alpha_function = 0x206;
                const RgbaImage image = graphics_checks::draw_and_read_back(renderer, state, quad);
                RendererStatus status;
                renderer_info(renderer, status);
                check(status.unlimited_render_distance == unlimited);
                // True for a single one of the 12 draws: translucent texture, alpha test on,
                // unlimited distance on.
                const bool base_level = alpha_test && unlimited && translucent;
                const std::array<std::uint8_t, 3> expected =
                    base_level ? std::array<std::uint8_t, 3>{255, 0, 0} : std::array<std::uint8_t, 3>{0, 0, 255};
                // The triangles cover the target, so its first pixel is enough. The size is tested
                // first, which keeps an empty image from being indexed.
                check(image.pixels.size() >= 3 && image.pixels[0] == expected[0] && image.pixels[1] == expected[1] &&
                      image.pixels[2] == expected[2]);
            }
        }
        release_texture(renderer, texture);
    }
}

// Adds two checks to the count, one for the request and one for the wait until the window has
// taken the new size.
void window_resized(CheckCounter& check, host::Window* window, int width, int height)
{
    check(host::set_window_size(window, width, height));
    check(host::sync_window(window));
}

void check_resizing(CheckCounter& check, Renderer& renderer, host::Window* window)
{
    window_resized(check, window, 120, 90);
    check(display_on_window(renderer, true, true));
    const RgbaImage resized = window_image(renderer);
    check(resized.width == 120 && resized.height == 90);
    present_window(renderer, false, true);

    // Resizing the main target drops the completed image, so there is nothing to show until the
    // next publish; the false result is the expected one.
    resize_main_target(renderer, 40, 30);
    check(!display_on_window(renderer, true, true));
    select_render_target(renderer, main_target);
    clear_target(renderer, completed_colour, 1.0f);
    publish_main_image(renderer);
    check(display_on_window(renderer, true, true));
    present_window(renderer, false, true);
    check(no_debug_messages(renderer));

    // 5120 x 72 is about 71 to 1, far wider than the tested aspects, and must still be filled
    // without a debug message.
    window_resized(check, window, 5120, 72);
    check(display_on_window(renderer, true, true));
    const RgbaImage wide = window_image(renderer);
    check(wide.width == 5120 && wide.height == 72);
    present_window(renderer, false, true);
    check(no_debug_messages(renderer));

    // The next scale and the live boot use the same window and expect its original size.
    window_resized(check, window, window_width, window_height);
}

void check_scale(CheckCounter& check, std::uint32_t scale, host::Window* window, const fs::path& directory,
                 std::string& adapter)
{
    RendererScope renderer{make_renderer(target_width, target_height, scale, window)};
    // Each scale overwrites the name, so the report carries the one from the last renderer.
    adapter = (*renderer).adapter_description;
    const std::uint32_t auxiliary =
        create_auxiliary_target(*renderer, target_width, target_height, 0, 2, new_colour_image, false);
    check_completed_frames(check, *renderer, auxiliary, scale, directory);
    check_texture_sampling(check, *renderer, scale);
    // Resizing comes last because it leaves the main target at 40 x 30 instead of the size the
    // other checks were set up with.
    check_resizing(check, *renderer, window);
}

// The game booted on the hidden window; at every 24th frame up to the 168th the next row of
// graphics settings and aspect is applied and checked. Returns the changes that counted.
std::uint32_t check_live_boot(CheckCounter& check, const fs::path& directory, const fs::path& xbe_path,
                              const fs::path& iso, host::Window* window, const TargetKnowledge& knowledge,
                              std::span<const CompiledFunction> functions)
{
    const Xbe xbe = op::load_xbe_image(xbe_path);
    if (!is_verified_target(xbe, knowledge))
        throw std::runtime_error("Live presentation checks require the verified game executable");
    checks::LoadedGuestRam loaded(xbe, true, knowledge);
    RendererScope renderer{make_renderer(live_width, live_height, 1, window)};

    PresentationCheck frames;
    // The hooks and the frame callback are made before the state exists, so they refer to this
    // pointer, which is filled in just before the boot starts.
    Xbox::State* running = nullptr;
    std::optional<std::string> failure;
    const auto deadline = std::chrono::steady_clock::now() + live_time_limit;
    const auto keep_running = presentation_run_predicate(frames.frames, deadline);

    // The callbacks refer to local variables of this function, so the state that receives them
    // must be gone before those are.
    Xbox::HostProvider host;
    host.renderer = &*renderer;
    host.muted = true;
    host.corrected_subtitles = true;
    host.storage_directory = directory / "storage";
    host.target_refresh_rate = [] { return 60u; };
    host.presented_frames = [&frames] { return frames.frames; };
    host.graphics_result = gather_graphics_result;
    host.window_pump = [&keep_running](std::uint64_t steps) { return keep_running(steps); };
    PresentationHooks hooks;
    hooks.change_game_aspect_ratio = [&running](std::uint32_t mode) { change_game_aspect_ratio(*running, mode); };
    hooks.set_unlimited_render_distance = [&running](bool on) { set_unlimited_render_distance(*running, on); };
    host.frame_end = [&] {
        // The run ends with whatever this raises; the first failure is kept to be reported
        // as itself rather than as the boot's end.
        frames.checks = check.count();
        try {
            presentation_check_frame(frames, presentation_cases, *renderer, hooks, running->memory);
        } catch (const std::exception& error) {
            // The count is copied back on the failing path too, so that it includes the checks
            // made within this frame.
            check.count() = frames.checks;
            if (!failure)
                failure = error.what();
            throw;
        }
        check.count() = frames.checks;
    };

    // The state works on the memory held by loaded, which is declared earlier and so outlives it.
    // host is moved away here and is not used afterwards.
    Xbox::StatePointer state = checks::create_boot_session(xbe, loaded.memory, {loaded.ram.data(), loaded.ram.size()},
                                                           iso, std::move(host), knowledge);
    running = state.get();
    state->guest_functions = functions;
    const Xbox::BootResult result = checks::run_native_boot_with_breakpoint(*state, 0, 0, 1);
    // Ends the session while the renderer, the guest memory and the captured variables still
    // exist. From here on running points to nothing usable.
    state.reset();
    // A failed frame check is raised before the boot result is looked at, so in that case neither
    // live-boot.json nor live-final.png is written.
    if (failure)
        throw std::runtime_error(*failure);

    // Written ahead of the checks on the result, so the file is there to read when one of them
    // fails.
    publish_output_text(directory / "live-boot.json", write_boot_report(xbe.sha256, result) + "\n", false);
    // The expected end is the pump telling the game to stop; another boundary means that the boot
    // ended for some other reason.
    check(result.boundary == Xbox::window_closed_boundary);
    check(frames.frames >= live_frames_required);
    check(frames.passed_changes > live_changes_required);
    check(no_debug_messages(*renderer));
    // The game may have left another target selected, and target_image reads the selected one.
    select_render_target(*renderer, main_target);
    encode_png(target_image(*renderer), directory / "live-final.png", false);
    return frames.passed_changes;
}

} // namespace

std::string check_presentation(const fs::path& output_directory, const fs::path& xbe, const fs::path& iso,
                               const TargetKnowledge& knowledge, std::span<const CompiledFunction> functions)
{
    // The images written before a failed check show what went wrong; they stay.
    const NewOutputFolder folder(output_directory, "Use a fresh presentation diagnostic directory",
                                 NewOutputFolder::OnFailure::keep_written);
    const fs::path& directory = folder.path();

    CheckCounter check;
    // Needs no window or renderer, so a settings fault shows before video is started.
    check_settings_file(check, directory);

    std::string adapter;
    std::uint32_t live_changes = 0;
    {
        // One window serves both scales and the live boot; the block closes it and stops video
        // before the report is written.
        HiddenWindow window;
        for (const std::uint32_t scale : presentation_scales)
            check_scale(check, scale, window.get(), directory, adapter);
        // An empty executable path leaves out the live boot; the report then says game_booted
        // false with 0 live changes, and iso goes unused.
        if (!xbe.empty())
            live_changes = check_live_boot(check, directory, xbe, iso, window.get(), knowledge, functions);
    }

    // Doubled braces come out as single ones. "passed" can be a fixed true because a failed check
    // throws before this point.
    const std::string report = fmt::format(
        "{{\"format\":\"qorn-presentation-check-v1\",\"passed\":true,\"checks\":{},\"adapter\":{},"
        "\"hidden_window\":true,\"game_booted\":{},\"audio_output_muted\":true,\"live_graphics_changes\":{},"
        "\"scales\":[1,4],\"aspect_ratios\":[\"4:3\",\"16:9\",\"21:9\"]}}",
        check.count(), json_escape(adapter), !xbe.empty(), live_changes);
    // The line feed goes into the file only; the returned text has none.
    publish_output_text(directory / "report.json", report + "\n", false);
    return report;
}

} // namespace qorn::cli
