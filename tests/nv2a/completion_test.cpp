// The completion ring: words written and callbacks run only when the host GPU has passed the
// work before them, strictly in queue order, with a full ring waiting for its oldest entry;
// and the object table the interpreter is created with.
#include "nv2a_fixture.h"

#include <string>
#include <vector>

namespace qorn::test {
namespace {

class CompletionTest : public Nv2aTest {};

TEST_F(CompletionTest, EntriesCompleteInOrderAfterTheWorkBeforeThem)
{
    std::vector<std::string> seen;
    gpu->completion = [&](std::uint32_t routine, std::uint32_t context) {
        seen.push_back(std::to_string(routine) + ":" + std::to_string(context) + " after " +
                       std::to_string(load32(notification_area)));
    };
    issue_completion(*gpu, notification_area, 5, false);
    issue_completion(*gpu, 77, 3, true);
    issue_completion(*gpu, notification_area, 6, false);
    // Nothing is written before the entry is retired.
    EXPECT_EQ(load32(notification_area), 0u);
    EXPECT_EQ(gpu->outstanding, 3u);
    gpu_wait_completion(*gpu, true);
    EXPECT_EQ(gpu->outstanding, 0u);
    EXPECT_EQ(load32(notification_area), 6u);
    EXPECT_EQ(seen, std::vector<std::string>{"77:3 after 5"});
    EXPECT_EQ(gpu->statistics.callbacks, 1u);
    EXPECT_EQ(gpu->statistics.completions, 3u);
}

TEST_F(CompletionTest, AFullRingWaitsForItsOldestEntry)
{
    for (std::uint32_t i = 0; i < completion_ring_size; ++i)
        issue_completion(*gpu, notification_area + 4 * (i % 8), i, false);
    EXPECT_EQ(gpu->outstanding, 64u);
    issue_completion(*gpu, notification_area + 64, 99, false);
    EXPECT_LE(gpu->outstanding, 1u);
    EXPECT_EQ(load32(notification_area + 4 * 7), 63u);
    flush_and_wait(*gpu);
    EXPECT_EQ(gpu->outstanding, 0u);
    EXPECT_EQ(load32(notification_area + 64), 99u);
    EXPECT_EQ(gpu->completion_head, 66u % completion_ring_size);
}

TEST_F(CompletionTest, ASubmissionEndsWithACompletionAndAPoll)
{
    PushBuffer buffer = commands();
    buffer.set(0, 0x0D);
    run(buffer);
    EXPECT_EQ(gpu->statistics.completions, 1u);
    EXPECT_EQ(gpu->statistics.submissions, 1u);
    gpu_wait_completion(*gpu, true);
    EXPECT_EQ(gpu->outstanding, 0u);
    // An unbound callback at a callback entry is the standard library's error.
    gpu->completion = nullptr;
    issue_completion(*gpu, 1, 2, true);
    EXPECT_THROW(gpu_wait_completion(*gpu, true), std::bad_function_call);
}

TEST_F(CompletionTest, HandlesAreBoundToOneClassEach)
{
    std::vector<ObjectClass> twice = sdk_objects;
    twice.push_back({0x0D, 0x97});
    EXPECT_EQ(error_of([&] { create_nv2a_interpreter(*renderer, *memory, notification_area, twice); }),
              "Duplicate native graphics object handle");
    EXPECT_EQ(gpu->object_classes.size(), 11u);
    EXPECT_EQ(gpu->object_registers.size(), 11u);
    EXPECT_EQ(gpu->current[3], (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(gpu->current[0], (std::array<float, 4>{0, 0, 0, 1}));
}

} // namespace
} // namespace qorn::test
