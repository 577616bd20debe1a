// The presentation check's per-frame step on a window: every 24th frame up to the 168th it
// applies the next case and tests the renderer and the game's variables, and every frame it
// presents; a case the device cannot take is skipped, and a failing test names its number.
#include "window_fixture.h"

#include "render/presentation.h"
#include "render/presentation_check.h"
#include "runtime/memory.h"

#include <cstring>
#include <functional>

namespace qorn::test {
namespace {

constexpr std::uint32_t widescreen_byte = 0x006C934C, wide_aspect_constant = 0x00402428;
constexpr std::uint32_t layout_mode_byte = 0x0073F190, camera_aspect = 0x0073F0EC;
constexpr std::uint32_t camera_aspect_copies[] = {0x0073F1D4, 0x0073F460, 0x0073F6EC, 0x0073F978, 0x0073FC04};

std::uint32_t float_bits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// Guest memory from 0x00400000 with the game's variables, and game hooks that change them as
// the game would: the aspect hook writes the widescreen byte and the wide constant, and the
// game's refresh then sets its aspect word and the copies of it.
class PresentationCheckTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        create_window_swapchain(*renderer, window);
        hooks.change_game_aspect_ratio = [this](std::uint32_t mode) {
            memory.store<std::uint8_t>(widescreen_byte, mode != 0 ? 1 : 0);
            const float wide = mode == 2 ? 7.0f / 3.0f : 16.0f / 9.0f;
            memory.store<std::uint32_t>(wide_aspect_constant, float_bits(wide));
            const bool follows = mode != 0 && memory.load<std::uint8_t>(layout_mode_byte) != 3;
            const std::uint32_t aspect = float_bits(follows ? wide : 4.0f / 3.0f);
            memory.store<std::uint32_t>(camera_aspect, aspect);
            for (std::uint32_t copy : camera_aspect_copies)
                memory.store<std::uint32_t>(copy, aspect);
        };
        hooks.set_unlimited_render_distance = [this](bool on) { unlimited = on; };
    }
    // Frames up to and including `last`, each completed by the game before the check's step.
    void run_frames(std::uint64_t last)
    {
        while (check.frames < last) {
            clear_target(*renderer, 0xFF000000 | static_cast<std::uint32_t>(check.frames), 1.0f);
            presentation_check_frame(check, presentation_cases, *renderer, hooks, memory);
        }
    }

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x400000);
    Memory memory{0x00400000, ram};
    PresentationHooks hooks;
    PresentationCheck check;
    bool unlimited = false;
};

TEST_F(PresentationCheckTest, EveryCaseTheDeviceTakesIsAppliedAndPasses)
{
    run_frames(23);
    EXPECT_EQ(check.checks, 23u) << "one per presented frame";
    EXPECT_EQ(renderer->scale, 1u);
    run_frames(24);
    // Case 1: scale 2, FXAA low, anisotropy 16, 21:9, unlimited render distance.
    EXPECT_EQ(check.passed_changes, 1u);
    EXPECT_EQ(check.checks, 24u + 10u);
    EXPECT_EQ(renderer->scale, 2u);
    EXPECT_NE(renderer->fxaa, nullptr);
    EXPECT_FLOAT_EQ(renderer->display_aspect, 7.0f / 3.0f);
    EXPECT_TRUE(unlimited);
    run_frames(191);
    // Cases 2 and 4 ask for two and eight samples, which this device does not offer.
    EXPECT_EQ(check.passed_changes, 5u);
    EXPECT_EQ(check.checks, 191u + 5u * 10u);
    EXPECT_EQ(renderer->scale, 1u);
    EXPECT_EQ(renderer->antialiasing, 0u);
    EXPECT_FLOAT_EQ(renderer->display_aspect, 7.0f / 3.0f);
    EXPECT_TRUE(unlimited) << "case 7 is odd";
}

TEST_F(PresentationCheckTest, AFailingTestIsNamedByItsNumber)
{
    const PresentationHooks kept = hooks;
    struct Case {
        const char* what;
        std::function<void()> spoil; // after the aspect hook has run
        const char* error;
    } cases[] = {
        {"the renderer did not keep the scale",
         [this] { apply_graphics_settings(*renderer, 1, 1, 16, true, false, false); },
         "Completed-frame presentation check 24 failed"},
        {"the hook left the widescreen byte", [this] { memory.store<std::uint8_t>(widescreen_byte, 0); },
         "Completed-frame presentation check 26 failed"},
        {"one copy of the game's aspect is stale", [this] { memory.store<std::uint32_t>(camera_aspect_copies[3], 0); },
         "Completed-frame presentation check 32 failed"},
    };
    for (const Case& c : cases) {
        check = {};
        hooks.change_game_aspect_ratio = [&](std::uint32_t mode) {
            kept.change_game_aspect_ratio(mode);
            c.spoil();
        };
        EXPECT_EQ(error_of([&] { run_frames(24); }), c.error) << c.what;
    }
    // A layout mode of 4 or more with a wide aspect passes without looking at the aspect words.
    check = {};
    memory.store<std::uint8_t>(layout_mode_byte, 4);
    hooks.change_game_aspect_ratio = [this](std::uint32_t mode) {
        memory.store<std::uint8_t>(widescreen_byte, mode != 0 ? 1 : 0);
        memory.store<std::uint32_t>(wide_aspect_constant, float_bits(mode == 2 ? 7.0f / 3.0f : 16.0f / 9.0f));
    };
    run_frames(24);
    EXPECT_EQ(check.passed_changes, 1u);
    EXPECT_EQ(check.checks, 24u + 4u);
}

} // namespace
} // namespace qorn::test
