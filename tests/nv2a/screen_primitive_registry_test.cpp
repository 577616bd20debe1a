// The game's screen quads reach the interpreter's interface-art registry through the screen
// primitive completion's observer, for as long as the kernel state keeps that interpreter.
#include <gtest/gtest.h>

#include <vector>

#include "hooks/screen_primitives.h"
#include "kernel_graphics.h"
#include "nv2a/graphics_bridge.h"
#include "runtime/game_hooks.h"
#include "screen_quad.h"

namespace qorn::test {
namespace {

class ScreenPrimitiveRegistry : public KernelGraphicsTest {
protected:
    void TearDown() override
    {
        set_screen_primitive_observer({});
        KernelGraphicsTest::TearDown();
    }
};

TEST_F(ScreenPrimitiveRegistry, AReportedQuadIsRegisteredWithItsTextureRectangle)
{
    Xbox::State& state = *kernel.state;
    start_graphics();
    state.interface_art = interface_art_hooks(*state.gpu);
    observe_screen_primitives(state);
    const std::vector<std::uint8_t> bytes = write_screen_quad(*kernel.memory);
    complete_screen_primitives(*kernel.memory, false);

    const auto found = state.gpu->interface_quads.find(interface_quad_key(bytes));
    ASSERT_NE(found, state.gpu->interface_quads.end()) << "the hook's key is the registry's";
    EXPECT_EQ(found->second.stage_flags, 1u);
    EXPECT_EQ(found->second.inner[0], (std::array<float, 4>{0.25f, 0.5f, 0.5f, 0.75f}));
    EXPECT_EQ(found->second.outer[0], found->second.inner[0]);
    EXPECT_EQ(found->second.gutter_mask, 0u);

    state.gpu.reset(); // the interpreter goes: the reports go nowhere
    complete_screen_primitives(*kernel.memory, false);
    stop_observing_screen_primitives(state);
}

} // namespace
} // namespace qorn::test
