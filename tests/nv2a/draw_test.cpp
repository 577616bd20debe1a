// The NV097 draw: its range and mode refusals, the scissor and window rectangles it hands the
// renderer, bump matrices of linear textures, merged array ranges, shared constant snapshots
// and the queue's flush when it is full.
#include "nv2a_fixture.h"

#include <bit>

namespace qorn::test {
namespace {

// Fixture that calls nv2a_draw directly and writes registers in place, so a test can reach states
// without encoding commands. A primitive is left open because a draw outside one is refused.
// Accepted draws wait in the queue, where the tests inspect them.
class DrawTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        Nv2aTest::SetUp();
        PushBuffer buffer = commands();
        buffer.plain_state(8, 8, colour_area, depth_area);
        run(buffer);
        gpu->open_primitive = 5;
    }
    // Registers are stored as 32-bit words, so the byte offset of a method is divided by 4: 0x1720
    // is word 0x5C8.
    void write(std::uint32_t method, std::uint32_t value) { gpu->registers[0][method / 4] = value; }
    std::string draw_error(std::uint32_t first, std::uint32_t count)
    {
        return error_of([&] { nv2a_draw(*gpu, first, count, {}, false); });
    }
    // Valid only while a draw is queued. After the queue has been flushed, queued is 0 and the
    // index would wrap around.
    const DrawState& last_state() const { return gpu->draw_queue[gpu->queued - 1].state; }
};

TEST_F(DrawTest, RangesStayWithinTheDrawBound)
{
    EXPECT_EQ(draw_error(0, 0), "Invalid NV097 draw range");
    EXPECT_EQ(draw_error(0, 32769), "Invalid NV097 draw range");
    // 0xFF8000 + 32768 is 0x1000000, one past what 24 bits can hold. The next call starts one
    // vertex earlier, ends at 0xFFFFFF and is accepted, so a count of 32768 is itself allowed.
    EXPECT_EQ(draw_error(0xFF8000, 32768), "Invalid NV097 draw range");
    EXPECT_EQ(draw_error(0xFF7FFF, 32768), "no error");
    EXPECT_EQ(gpu->queued, 1u);
    gpu->open_primitive = 0;
    EXPECT_EQ(draw_error(0, 3), "Invalid NV097 draw range");
    // Drops the accepted draw by hand, so it stays out of the renderer.
    gpu->queued = 0;
}

TEST_F(DrawTest, UnsupportedModesAreRefusedBeforeStreamsAreRead)
{
    // An attribute in unmapped memory would fault if its stream were read.
    write(0x1720, 0x0FFFFFF0);
    write(0x1760, 0x42 | 16 << 8);
    write(0x1E94, 1);
    EXPECT_EQ(draw_error(0, 3), "Unsupported NV097 transform mode");
    write(0x1E94, 3);
    EXPECT_EQ(draw_error(0, 3), "Unsupported NV097 transform mode");
    // Each check is reached only once the one before it passes, so the registers are put back step
    // by step: the transform mode first, then lighting, then the viewport constant.
    write(0x1E94, 0);
    write(0x314, 1);
    EXPECT_EQ(draw_error(0, 3), "Fixed lighting requires the corresponding shader path");
    write(0x314, 0);
    // The third component of constant 58 holds the viewport's depth scale, and zero is taken to
    // mean that it was never set.
    gpu->constants[58 * 4 + 2] = 0;
    EXPECT_EQ(draw_error(0, 3), "NV097 viewport depth scale was not initialized");
    EXPECT_EQ(gpu->queued, 0u);
}

TEST_F(DrawTest, WindowRectanglesReduceTheScissor)
{
    // Both edges are inclusive: low half 0 and high half 7 cover all 8 columns or rows of the
    // target.
    const std::uint32_t whole_h = 7 << 16, whole_v = 7 << 16;
    // The high half is 0, which becomes an exclusive right edge of 1. That lies left of 5, so the
    // window covers nothing.
    const std::uint32_t empty = 5; // left 5, right 1
    struct Case {
        bool exclusive;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> windows; // the rest are empty
        std::array<std::int32_t, 4> scissor;
        std::vector<std::array<std::int32_t, 4>> rectangles;
    } cases[] = {
        {false, {{whole_h, whole_v}}, {0, 0, 8, 8}, {}},
        {true, {{whole_h, whole_v}}, {0, 0, 0, 0}, {}},
        {false, {}, {0, 0, 0, 0}, {}},
        {true, {}, {0, 0, 8, 8}, {}},
        {false, {{1 | 3 << 16, 2 | 5 << 16}}, {1, 2, 4, 6}, {}},
        {true, {{1 | 3 << 16, 2 | 5 << 16}}, {0, 0, 8, 8}, {{1, 2, 4, 6}}},
        {false, {{4 | 20 << 16, 0 | 1 << 16}, {0 | 1 << 16, 4 | 5 << 16}, {4 | 20 << 16, 0 | 1 << 16}},
         {0, 0, 8, 8}, {{4, 0, 8, 2}, {0, 4, 2, 6}}},
        {true, {{4 | 20 << 16, 0 | 1 << 16}, {0 | 1 << 16, 4 | 5 << 16}}, {0, 0, 8, 8}, {{4, 0, 8, 2}, {0, 4, 2, 6}}},
    };
    // A single inclusive window is folded into the scissor. Several windows, or an excluded one
    // that covers part of the target, leave the scissor whole and are passed on as a list. Windows
    // are cut to the target and repeats are dropped: columns 4 to 20 become 4 to 8, and the third
    // window of the seventh case disappears.
    for (const Case& c : cases) {
        write(0x2B4, c.exclusive ? 1 : 0);
        // All eight windows are written for every case, because the registers keep their values
        // and the previous case's windows would otherwise still count.
        for (std::uint32_t i = 0; i < 8; ++i) {
            const bool given = i < c.windows.size();
            write(0x2C0 + 4 * i, given ? c.windows[i].first : empty);
            write(0x2E0 + 4 * i, given ? c.windows[i].second : 0);
        }
        ASSERT_EQ(draw_error(0, 3), "no error");
        const DrawState& state = last_state();
        EXPECT_EQ(state.scissor, c.scissor) << c.exclusive << " " << c.windows.size();
        ASSERT_EQ(state.window_rectangle_count, c.rectangles.size());
        for (std::size_t i = 0; i < c.rectangles.size(); ++i)
            EXPECT_EQ(state.window_rectangles[i], c.rectangles[i]);
    }
    gpu->queued = 0;
}

TEST_F(DrawTest, BumpStagesOverLinearTexturesScaleTheirMatrix)
{
    // Each stage takes five bits, so this gives stage 0 mode 1 and stage 1 the bump mode 6.
    write(0x1E70, 1 | 6 << 5);
    write(0x1B44, 0x12 << 8 | 1 << 16);
    write(0x1B5C, 640u << 16 | 480);
    const float matrix[4] = {64, 48, 128, 96};
    for (std::uint32_t i = 0; i < 4; ++i)
        write(0x1B68 + 4 * i, std::bit_cast<std::uint32_t>(matrix[i]));
    ASSERT_EQ(draw_error(0, 3), "no error");
    // Entries are divided by width and height in turn: 64/640 and 48/480 give 0.1, and 128/640 and
    // 96/480 give 0.2. Stage 0 has no bump mode, so its matrix stays zero.
    EXPECT_EQ(last_state().bump_matrices[1], (std::array<float, 4>{0.1f, 0.1f, 0.2f, 0.2f}));
    EXPECT_EQ(last_state().bump_matrices[0], (std::array<float, 4>{}));
    // The height is now 0, so the scaling would divide by zero. The draw has to be refused
    // instead.
    write(0x1B5C, 640u << 16);
    EXPECT_EQ(draw_error(0, 3), "Invalid linear bump texture dimensions");
    gpu->queued = 0;
}

TEST_F(DrawTest, ConstantsAreSnapshotOnlyWhenTheyChange)
{
    // Writes the constant and marks the range dirty, as a real upload would. Without the mark a
    // draw would go on using the old snapshot.
    auto write_constant = [&](float value) {
        gpu->constants[0] = std::bit_cast<std::uint32_t>(value);
        gpu->dirty_lowest = 0;
        gpu->dirty_end = 1;
    };
    ASSERT_EQ(draw_error(0, 3), "no error");
    ASSERT_EQ(draw_error(0, 3), "no error");
    // The constant is already 1, so the range is dirty but the content is the same. The third draw
    // must share the earlier snapshot, and only the write of 2 makes a second one.
    write_constant(1);
    ASSERT_EQ(draw_error(0, 3), "no error");
    write_constant(2);
    ASSERT_EQ(draw_error(0, 3), "no error");
    ASSERT_EQ(gpu->queued, 4u);
    EXPECT_EQ(gpu->draw_queue[0].constants, gpu->draw_queue[1].constants);
    EXPECT_EQ(gpu->draw_queue[1].constants, gpu->draw_queue[2].constants);
    EXPECT_NE(gpu->draw_queue[2].constants, gpu->draw_queue[3].constants);
    EXPECT_EQ(gpu->constant_snapshots.size(), 2u);
    EXPECT_EQ(gpu->draw_queue[0].constants[0], 1.0f);
    EXPECT_EQ(gpu->draw_queue[3].constants[0], 2.0f);
    // The draws have consumed the dirty range. An end of 0 means that nothing is waiting to be
    // compared.
    EXPECT_EQ(gpu->dirty_end, 0u);
    gpu->queued = 0;
}

TEST_F(DrawTest, AFullQueueGoesToTheRendererAtOnce)
{
    for (std::uint32_t i = 0; i < 255; ++i)
        ASSERT_EQ(draw_error(0, 3), "no error");
    EXPECT_EQ(gpu->queued, 255u);
    EXPECT_EQ(gpu->statistics.draws, 0u);
    // The 256th draw fills the queue and sends all of them at once. Until then the statistics stay
    // at 0, because draws are counted when flushed, not when queued.
    ASSERT_EQ(draw_error(0, 3), "no error");
    EXPECT_EQ(gpu->queued, 0u);
    EXPECT_EQ(gpu->statistics.draws, 256u);
    EXPECT_EQ(renderer->status.draws, 256u);
    // A count of 4 tells this draw apart from the earlier ones of 3, which proves that the first
    // slot was filled anew after the flush.
    ASSERT_EQ(draw_error(0, 4), "no error");
    EXPECT_EQ(gpu->queued, 1u);
    EXPECT_EQ(gpu->draw_queue[0].count, 4u);
    gpu->queued = 0;
}

TEST_F(DrawTest, ContinuingArrayRangesMergeIntoOneDraw)
{
    struct Case {
        std::vector<std::uint32_t> ranges;
        std::vector<std::uint32_t> counts;
    } cases[] = {
        {{0 | 3u << 24, 4 | 1u << 24}, {6}},
        {{0 | 3u << 24, 8 | 1u << 24}, {4, 2}},
    };
    // In the first case, vertices 0 to 3 are followed by 4 and 5, so the ranges join into one draw
    // of 6. In the second, the next range starts at 8 and leaves a gap, so draws of 4 and 2
    // remain.
    for (const Case& c : cases) {
        // SetUp left a primitive open, but here the commands open and close their own.
        gpu->open_primitive = 0;
        PushBuffer buffer = commands();
        buffer.set(0x17FC, 5);
        for (std::uint32_t range : c.ranges)
            buffer.set(0x1810, range);
        buffer.set(0x17FC, 0);
        buffer.set(0x110, 0);
        const std::uint64_t before = gpu->statistics.draws, vertices = gpu->statistics.vertices;
        run(buffer);
        EXPECT_EQ(gpu->statistics.draws - before, c.counts.size());
        std::uint32_t total = 0;
        for (std::uint32_t count : c.counts)
            total += count;
        EXPECT_EQ(gpu->statistics.vertices - vertices, total);
    }
}

} // namespace
} // namespace qorn::test
