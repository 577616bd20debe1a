/*
 * Steps through graphics settings while the game runs, comparing what the renderer reports and
 * what lies in game memory with the values each case calls for. Each frame is then published,
 * displayed and presented, whether or not a case was due. One counter in PresentationCheck numbers
 * the tests and the displays alike, so the number in an error tells how far the run had come. A
 * failure throws and ends that frame's step at once.
 */
#include "render/presentation_check.h"

#include "render/presentation.h"
#include "runtime/memory.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn {
namespace {

// The game's widescreen byte and wide aspect constant, which the aspect hook writes; a mode
// byte of the game that decides whether its aspect word follows the mode, and that word with
// the five copies the game keeps of it.
constexpr std::uint32_t widescreen_byte = 0x006C934C;
constexpr std::uint32_t wide_aspect_constant = 0x00402428;
constexpr std::uint32_t layout_mode_byte = 0x0073F190;
constexpr std::uint32_t camera_aspect = 0x0073F0EC;
constexpr std::uint32_t camera_aspect_copies[] = {0x0073F1D4, 0x0073F460, 0x0073F6EC, 0x0073F978, 0x0073FC04};

// Bit patterns of 32-bit floats, about 1.3333, 1.7778 and 2.3333, so the words in memory are
// compared exactly, without a tolerance.
constexpr std::uint32_t aspect_4_3 = 0x3FAAAAAB;
constexpr std::uint32_t aspect_16_9 = 0x3FE38E39;
constexpr std::uint32_t aspect_21_9 = 0x40155555;

constexpr std::uint32_t frames_per_case = 24;
// One frame short of 8 * 24 = 192, so the case numbers run from 1 to 7.
constexpr std::uint64_t last_case_frame = 191;

void test(PresentationCheck& check, bool passed)
{
    ++check.checks;
    if (!passed)
        throw std::runtime_error(fmt::format("Completed-frame presentation check {} failed", check.checks));
}

// True when the case's tests passed; false when the device cannot take its sample count.
bool apply_case(PresentationCheck& check, std::uint32_t number, const PresentationCase& c, Renderer& renderer,
                const PresentationHooks& hooks, const Memory& memory)
{
    // Levels 4, 5 and 6 ask for 2, 4 and 8 samples. An unavailable level leaves before any setting
    // changes, so the case adds neither tests nor a pass.
    if (c.antialiasing >= 4 && !msaa_level_available(renderer, 1u << (c.antialiasing - 3)))
        return false;
    // Odd cases turn the unlimited distance on and even ones turn it off, so consecutive cases
    // exercise both directions.
    const bool unlimited = number % 2 == 1;
    apply_graphics_settings(renderer, c.scale, c.antialiasing, c.anisotropy, unlimited, false, false);
    hooks.change_game_aspect_ratio(c.aspect_mode);
    hooks.set_unlimited_render_distance(unlimited);
    set_display_aspect(renderer, c.aspect_mode == 0 ? 4.0f / 3.0f : c.aspect_mode == 1 ? 16.0f / 9.0f : 7.0f / 3.0f);

    RendererStatus status;
    renderer_info(renderer, status);
    const bool wide = c.aspect_mode != 0;
    test(check, status.scale == c.scale && status.antialiasing == c.antialiasing && status.anisotropy == c.anisotropy);
    test(check, status.unlimited_render_distance == unlimited);
    test(check, memory.load<std::uint8_t>(widescreen_byte) == (wide ? 1 : 0));
    test(check, memory.load<std::uint32_t>(wide_aspect_constant) == (c.aspect_mode == 2 ? aspect_21_9 : aspect_16_9));
    const std::uint8_t layout = memory.load<std::uint8_t>(layout_mode_byte);
    // In these modes the camera's aspect word is not tested for a wide case, which passes on the
    // tests above. A 4:3 case goes on and is tested in every mode.
    if (layout >= 4 && wide)
        return true;
    // Layout mode 3 expects 4:3 even when a wide aspect is set; in modes 0 to 2 the word follows
    // the case.
    const std::uint32_t expected = wide && layout != 3 ? (c.aspect_mode == 2 ? aspect_21_9 : aspect_16_9) : aspect_4_3;
    const std::uint32_t aspect = memory.load<std::uint32_t>(camera_aspect);
    test(check, aspect == expected);
    for (std::uint32_t copy : camera_aspect_copies)
        test(check, memory.load<std::uint32_t>(copy) == aspect);
    return true;
}

} // namespace

void presentation_check_frame(PresentationCheck& check, std::span<const PresentationCase> cases, Renderer& renderer,
                              const PresentationHooks& hooks, const Memory& memory)
{
    // Counted before use, so the first frame is 1 and case 1 falls on frame 24.
    const std::uint64_t n = ++check.frames;
    if (n <= last_case_frame && n % frames_per_case == 0) {
        const std::uint32_t number = static_cast<std::uint32_t>(n / frames_per_case);
        // A shorter list of cases simply leaves the later numbers without one.
        if (number <= cases.size() && apply_case(check, number, cases[number - 1], renderer, hooks, memory))
            ++check.passed_changes;
    }
    publish_main_image(renderer);
    // Blocking, so a late window frame is waited for. False here means that no image was published
    // or that the window has no size, and both fail the check.
    const bool displayed = display_on_window(renderer, true, true);
    ++check.checks;
    if (!displayed)
        throw std::runtime_error(fmt::format("Completed-frame presentation check {} failed", check.checks));
    present_window(renderer, false, true);
}

} // namespace qorn
