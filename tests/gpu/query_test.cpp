// Events tell when the GPU has passed a point; timestamps and their disjoint interval
// measure it.
#include "gpu_fixture.h"

namespace qorn::test {
namespace {

using namespace host::gpu;

// Polls as the renderer does, without sleeping; the flush of the first poll submits the work.
Result poll(Context& context, Query& query, void* data, std::uint32_t size)
{
    // Starting from not_ready makes the loop run at least once. Any other answer, an error
    // included, ends it, and after ten million tries not_ready is returned, so a stuck query fails
    // the caller's assertion instead of hanging.
    Result got = result::not_ready;
    for (int attempt = 0; attempt < 10'000'000 && got == result::not_ready; ++attempt)
        got = context.get_data(query, data, size, 0);
    return got;
}

TEST_F(GpuTest, EventQuerySignalsAfterTheWorkBeforeIt)
{
    std::shared_ptr<Query> event;
    ASSERT_EQ(device->create_query(QueryKind::event, event), result::ok);
    std::uint32_t done = 0;
    // A query that was never ended has no point to report, so the answer is an error. A not_ready
    // here would keep a poller waiting for nothing.
    EXPECT_EQ(context->get_data(*event, &done, 4, 0), result::invalid_call) << "never issued";
    Target t = target(64, 64);
    context->clear_render_target(*t.view, {1, 0, 0, 1});
    context->end(*event);
    // An event's result is four bytes. The refusal has to come before any write, because done has
    // no room for eight.
    EXPECT_EQ(context->get_data(*event, &done, 8, 0), result::invalid_argument) << "wrong size";
    ASSERT_EQ(poll(*context, *event, &done, 4), result::ok);
    EXPECT_EQ(done, 1u);
    // Null data of size 0 asks for the status alone.
    EXPECT_EQ(context->get_data(*event, nullptr, 0, query_flags::do_not_flush), result::ok) << "stays signalled";
    // Issued again, it reports the new point.
    context->end(*event);
    ASSERT_EQ(poll(*context, *event, nullptr, 0), result::ok);
}

TEST_F(GpuTest, TimestampsInsideADisjointIntervalCountNanoseconds)
{
    std::shared_ptr<Query> disjoint, start, finish;
    ASSERT_EQ(device->create_query(QueryKind::timestamp_disjoint, disjoint), result::ok);
    ASSERT_EQ(device->create_query(QueryKind::timestamp, start), result::ok);
    ASSERT_EQ(device->create_query(QueryKind::timestamp, finish), result::ok);
    // The disjoint query brackets both timestamps, so its frequency and flag hold for the two. A
    // timestamp marks a single point and takes only an end.
    context->begin(*disjoint);
    context->end(*start);
    Target t = target(256, 256);
    bind_target(t);
    draw_fullscreen(shader(ShaderStage::pixel, "float4 main(float4 p : SV_Position) : SV_Target { return sin(p.x); }"));
    context->end(*finish);
    context->end(*disjoint);
    std::uint64_t first = 0, second = 0;
    TimestampDisjoint interval;
    ASSERT_EQ(poll(*context, *disjoint, &interval, sizeof interval), result::ok);
    ASSERT_EQ(poll(*context, *start, &first, 8), result::ok);
    ASSERT_EQ(poll(*context, *finish, &second, 8), result::ok);
    EXPECT_EQ(interval.frequency, 1'000'000'000u);
    EXPECT_EQ(interval.disjoint, 0);
    EXPECT_GT(first, 0u);
    // Equal values pass, since a short draw may fall within one step of the clock.
    EXPECT_GE(second, first);
}

TEST_F(GpuTest, QueryMisuseIsReported)
{
    std::shared_ptr<Query> disjoint, stamp;
    ASSERT_EQ(device->create_query(QueryKind::timestamp_disjoint, disjoint), result::ok);
    ASSERT_EQ(device->create_query(QueryKind::timestamp, stamp), result::ok);
    // An interval ended before it began and a timestamp that was begun are the two mistakes, and
    // each must leave one problem.
    context->end(*disjoint);
    context->begin(*stamp);
    EXPECT_EQ(problems().size(), 2u);
    forget_problems();
}

} // namespace
} // namespace qorn::test
