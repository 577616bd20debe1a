// Site patches of translated code with stand-in hooks: the frame begin and wait, rule-tick and
// timed-counter gates, the menu drawing site with presentation capture in both forms, logic-only
// routines, the dispatcher mark, a platform routine wrapper and the pose-time sample.
#include <gtest/gtest.h>

#include "stub_hooks.h"
#include "support.h"

namespace qorn {
namespace {

using test::frame;
using test::Guest;
using test::hooks;
using test::native_return;
using test::stack_top;
using test::summaries;
using test::thrown;

class SitePatches : public ::testing::Test {
protected:
    void SetUp() override { test::reset_hooks(); }
    void TearDown() override { test::reset_hooks(); }
};

using Lines = std::vector<std::string>;

TEST_F(SitePatches, AFreshThreadRunsEverySiteAsTheUnpatchedGame)
{
    Guest guest;
    bool entered = false;
    guest.cpu.dispatcher_entered = &entered;
    guest.cpu.registers[edi] = 1; // one host frame
    guest.cpu.registers[ebx] = 40;
    guest.run(0x00017600);

    EXPECT_TRUE(entered);
    EXPECT_EQ(summaries(hooks.events), (Lines{
        "frame_begin 00014D80 1 logic -",
        "platform 0002B000 1 logic -",        // rule tick
        "record 00017300 1 logic capture",    // captured at its entry
        "platform 0002B000 1 logic capture",
        "record 00017400 1 logic capture",    // captured at its boundary
        "platform 0002B000 1 logic capture",
        "platform 0002B000 1 logic -",        // the frame-wait routine's own call
        "frame_wait 00000000 1 logic -",
        "platform 0002B000 1 logic -",        // logic-only routine
    }));
    EXPECT_EQ(hooks.events[7].eip, 0x0002A647U);
    EXPECT_EQ(guest.cpu.registers[ebx], 41U);
    EXPECT_EQ(guest.word(0x00080600), 1U);
    EXPECT_EQ(guest.cpu.registers[eax], 1U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
    EXPECT_EQ(frame_step.delta, 1.0f);
    EXPECT_FALSE(frame_step.capture_presentation);
}

TEST_F(SitePatches, LogicFramesForceTheStepAndOtherFramesSkipOrReplay)
{
    hooks.frames = {frame(true, 0.5f, 0.5f), frame(false, 0.5f, 0.5f)};
    Guest guest;
    guest.cpu.registers[edi] = 2;
    guest.cpu.registers[ebx] = 40;
    guest.run(0x00014D80);

    EXPECT_EQ(summaries(hooks.events), (Lines{
        "frame_begin 00014D80 0.5 logic -",
        "platform 0002B000 1 logic -",
        "record 00017300 1 logic capture",
        "platform 0002B000 0.5 logic capture", // the frame's own step inside a presentation
        "record 00017400 1 logic capture",
        "platform 0002B000 0.5 logic capture",
        "platform 0002B000 0.5 logic -",
        "frame_wait 00000000 0.5 logic -",
        "platform 0002B000 1 logic -",
        "frame_begin 00014D80 0.5 - -",
        "replay 00000000 0.5 - -",
        "platform 0002B000 0.5 - -",
        "frame_wait 00000000 0.5 - -",
    }));
    // The timed counters advanced on the logic frame only.
    EXPECT_EQ(guest.cpu.registers[ebx], 41U);
    EXPECT_EQ(guest.word(0x00080600), 1U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
    EXPECT_EQ(frame_step.delta, 0.5f);
    EXPECT_FALSE(frame_step.capture_presentation);
    ASSERT_EQ(hooks.presentations.size(), 2U);
    EXPECT_EQ(hooks.presentations[0].routine, 0x00017300U);
    EXPECT_EQ(hooks.presentations[1].routine, 0x00017400U);
}

TEST_F(SitePatches, ABoundaryPresentationReplaysFromItsCapturedState)
{
    hooks.frames = {frame(true, 0.5f, 0.5f)};
    Guest guest;
    guest.cpu.registers[edi] = 1;
    guest.run(0x00014D80);
    // At the boundary the routine had loaded eax from above its caller's return address.
    const std::uint32_t captured_eax = hooks.presentations.at(1).registers[eax];
    EXPECT_EQ(captured_eax, 0x00014D8DU);

    hooks.events.clear();
    hooks.replay_position = 1;
    frame_step = frame(false, 0.5f, 0.25f);
    guest.cpu.registers[eax] = 0x5555;
    guest.push(0x0BADBAD0); // the routine's prologue would read this on a logic frame
    guest.run(0x00017400);
    EXPECT_EQ(summaries(hooks.events), (Lines{
        "continue 00017400 0.5 - -",
        "platform 0002B000 0.25 - -", // the interval from the boundary on
    }));
    EXPECT_EQ(hooks.events[1].eax, captured_eax);
    EXPECT_EQ(frame_step.delta, 0.5f);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top - 4);
}

TEST_F(SitePatches, AFailedReturnCheckInsideAGateRestoresTheStep)
{
    struct Case {
        std::size_t careless_call;
        const char* message;
    };
    const Case cases[] = {
        {1, "Unexpected return from call at 0x00017100"}, // below the rule-tick gate
        {2, "Unexpected return from call at 0x00017300"}, // below the menu drawing site
        {3, "Unexpected return from call at 0x00017404"}, // inside a presentation routine
        {5, "Unexpected return from call at 0x00017500"}, // inside a logic-only routine
    };
    for (const Case& c : cases) {
        test::reset_hooks();
        hooks.frames = {frame(true, 0.5f, 0.5f)};
        hooks.careless_platform_call = c.careless_call;
        Guest guest;
        guest.cpu.registers[edi] = 1;
        const auto error = thrown<std::runtime_error>([&] { guest.run(0x00014D80); });
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(frame_step.delta, 0.5f) << c.message;
        EXPECT_FALSE(frame_step.capture_presentation) << c.message;
    }
}

TEST_F(SitePatches, ALogicOnlyRoutineReturnsAtOnceOnOtherFrames)
{
    frame_step = frame(false, 0.3f, 0.3f);
    Guest guest;
    guest.cpu.registers[eax] = 0x1234;
    guest.cpu.flags = 0x8D7;
    guest.run(0x00017500);
    EXPECT_TRUE(hooks.events.empty());
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
    EXPECT_EQ(guest.cpu.registers[eax], 0x1234U);
    EXPECT_EQ(guest.cpu.flags, 0x8D7U);
    EXPECT_EQ(frame_step.delta, 0.3f);

    frame_step = frame(true, 0.3f, 0.3f);
    guest.run(0x00017500);
    EXPECT_EQ(summaries(hooks.events), Lines{"platform 0002B000 1 logic -"});
    EXPECT_EQ(frame_step.delta, 0.3f);
}

TEST_F(SitePatches, TheDispatcherMarkStandsAheadOfTheEntryCheckpoint)
{
    Guest guest;
    bool entered = false;
    guest.cpu.dispatcher_entered = &entered;
    ExecutionDiagnostics diagnostics; // budget 0: the entry checkpoint refuses
    guest.cpu.diagnostics = &diagnostics;
    const auto error = thrown<NativeBoundary>([&] { guest.run(0x00017600); });
    EXPECT_EQ(error.address, 0x00017600U);
    EXPECT_TRUE(entered);
}

TEST_F(SitePatches, APlatformWrapperCheckpointsItsOwnAddressAndReturnsLikeACallee)
{
    Guest guest;
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = 10;
    guest.cpu.diagnostics = &diagnostics;
    hooks.platform_result = 0x42;
    guest.run(0x0002B000);
    EXPECT_EQ(diagnostics.recent[0], 0x0002B000U);
    EXPECT_EQ(summaries(hooks.events), Lines{"platform 0002B000 1 logic -"});
    EXPECT_EQ(hooks.events[0].eip, 0x0002B000U);
    EXPECT_EQ(guest.cpu.registers[eax], 0x42U);
    EXPECT_EQ(guest.cpu.registers[esp], stack_top);
}

TEST_F(SitePatches, ThePoseTimeSamplesReachTheSampledVariant)
{
    Guest guest;
    guest.cpu.registers[edi] = 0x5000;
    guest.cpu.registers[esi] = 0x6000;
    guest.cpu.registers[eax] = 0x77;
    // The stored clip times of the two clips; without a frame phase the sample is the stored
    // time. The first site passes true, which names the second clip.
    guest.memory.store<std::uint32_t>(0x5000 + 0x40 + 12, 0x1111);
    guest.memory.store<std::uint32_t>(0x5000 + 0x58 + 12, 0x2222);
    guest.run(0x00099300);
    EXPECT_EQ(guest.word(0x6000), 0U); // before the first sample
    EXPECT_EQ(guest.word(0x6004), 0x2222U);
    EXPECT_EQ(guest.word(0x6008), 0x1111U);
    EXPECT_EQ(guest.cpu.registers[eax], 0x5000U);

    // The plain entry passes no pose time.
    Guest plain;
    plain.cpu.registers[esi] = 0x6000;
    plain.cpu.registers[eax] = 0x99;
    plain.run(0x00098B50);
    EXPECT_EQ(plain.word(0x6000), 0x99U);
    EXPECT_EQ(plain.cpu.registers[esi], 0x6004U);
}

} // namespace
} // namespace qorn
