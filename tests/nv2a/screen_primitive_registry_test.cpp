// The game's screen quads reach the interpreter's interface-art registry through the screen
// primitive completion's observer, for as long as the kernel state keeps that interpreter.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "hooks/screen_primitives.h"
#include "kernel_graphics.h"
#include "nv2a/graphics_bridge.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

class ScreenPrimitiveRegistry : public KernelGraphicsTest {
protected:
    void TearDown() override
    {
        set_screen_primitive_observer({});
        KernelGraphicsTest::TearDown();
    }
    // One quad of x, y, z, u, v vertices, its texture rectangle a quarter of the texture.
    std::vector<std::uint8_t> write_quad()
    {
        const std::uint32_t start = 0x00840004;
        const float vertices[4][5] = {{10, 10, 0.5f, 0.25f, 0.5f}, {20, 10, 0.5f, 0.5f, 0.5f},
                                      {20, 20, 0.5f, 0.5f, 0.75f}, {10, 20, 0.5f, 0.25f, 0.75f}};
        std::uint32_t at = start;
        for (const auto& vertex : vertices) {
            for (float value : vertex) {
                kernel.store32(at, std::bit_cast<std::uint32_t>(value));
                at += 4;
            }
        }
        kernel.store32(0x006DEF70, 8);
        kernel.store32(0x006DE3E0, 0x2200);
        kernel.store32(0x006DEF6C, 20);
        kernel.store32(0x006DEF60, start + 80);
        kernel.store32(start - 4, (20u << 18) | 0x40001818);
        const std::uint8_t* bytes = kernel.memory->access(start, 80);
        return {bytes, bytes + 80};
    }
};

TEST_F(ScreenPrimitiveRegistry, AReportedQuadIsRegisteredWithItsTextureRectangle)
{
    Xbox::State& state = *kernel.state;
    start_graphics();
    state.interface_art = interface_art_hooks(*state.gpu);
    observe_screen_primitives(state);
    const std::vector<std::uint8_t> bytes = write_quad();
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
