// Site patches of translated code on the native hooks of a kernel state: the frame begin and
// wait, rule-tick and timed-counter gates, the menu drawing site with presentation capture in
// both forms and its replay, logic-only routines, the dispatcher mark, a platform routine
// wrapper and the pose-time sample.
#include <gtest/gtest.h>

#include "hooked_guest.h"
#include "support.h"

namespace qorn {
namespace {

using test::Guest;
using test::HookedGuest;
using test::summaries;
using test::thrown;

class SitePatches : public ::testing::Test {
protected:
    void SetUp() override { frame_step = FrameStep{}; }
    void TearDown() override { frame_step = FrameStep{}; }
};

using Lines = std::vector<std::string>;

TEST_F(SitePatches, AFreshThreadRunsEverySiteAsTheUnpatchedGame)
{
    HookedGuest guest;
    bool entered = false;
    guest.in_thread([&](Cpu& cpu) {
        cpu.dispatcher_entered = &entered;
        cpu.registers[edi] = 1; // one host frame
        cpu.registers[ebx] = 40;
        const std::uint32_t e = cpu.registers[esp];
        guest.call(cpu, 0x00017600);
        cpu.dispatcher_entered = nullptr;
        EXPECT_EQ(cpu.registers[ebx], 41U);
        EXPECT_EQ(cpu.registers[eax], 1U);
        EXPECT_EQ(cpu.registers[esp], e);
        EXPECT_EQ(guest.state->frame_thread, guest.current());
    });
    EXPECT_TRUE(entered);
    EXPECT_EQ(summaries(guest.events), (Lines{
        "platform 0002B000 1 logic -",       // rule tick
        "platform 0002B000 1 logic capture", // captured at its entry
        "platform 0002B000 1 logic capture", // captured at its boundary
        "platform 0002B000 1 logic -",       // the frame-wait routine's own call
        "platform 0002B000 1 logic -",       // logic-only routine
    }));
    const GameHookState& hooks = guest.state->hooks;
    ASSERT_EQ(hooks.presentation_count, 2U);
    EXPECT_EQ(hooks.presentations[0].descriptor->site, test::entry_presentation);
    EXPECT_EQ(hooks.presentations[1].descriptor->site, test::boundary_presentation);
    EXPECT_EQ(guest.state->steps, 1U) << "the frame wait ran";
    EXPECT_EQ(guest.load32(0x00080600), 1U);
    EXPECT_EQ(frame_step.delta, 1.0f);
    EXPECT_FALSE(frame_step.capture_presentation);
}

TEST_F(SitePatches, AFrameWithoutALogicStepSkipsTheLogicAndReplaysTheMenus)
{
    // The fixture's loop is not the game's clocked loop: its wait paces 1/60 s and counts
    // that time as spent, so the next frame begins with no game time and no logic step.
    HookedGuest guest(120);
    guest.in_thread([&](Cpu& cpu) {
        cpu.registers[edi] = 2;
        cpu.registers[ebx] = 40;
        cpu.registers[eax] = 0x5555;
        guest.call(cpu, 0x00014D80);
        // The wait outside the clocked loop makes the rest of each frame a whole step, so the
        // timed counters after it advance in both frames.
        EXPECT_EQ(cpu.registers[ebx], 42U);
    });
    EXPECT_EQ(summaries(guest.events), (Lines{
        "platform 0002B000 1 logic -",
        "platform 0002B000 1 logic capture",
        "platform 0002B000 1 logic capture",
        "platform 0002B000 1 logic -",
        "platform 0002B000 1 logic -",
        "platform 0002B000 0 - -", // the replayed drawing at its entry
        "platform 0002B000 0 - -", // the replayed drawing past its boundary
        "platform 0002B000 0 - -", // the frame-wait routine
        "platform 0002B000 1 logic -", // the logic-only routine after the wait
    }));
    // At the boundary the routine had loaded eax from above its caller's return address; the
    // replay skips that load and continues with the captured registers.
    EXPECT_EQ(guest.events[2].eax, 0x00014D8DU);
    EXPECT_EQ(guest.events[6].eax, 0x00014D8DU);
    EXPECT_EQ(guest.load32(0x00080600), 2U);
    EXPECT_EQ(guest.state->hooks.presentation_count, 2U) << "kept for the frames in between";
    EXPECT_FALSE(frame_step.capture_presentation);
}

TEST_F(SitePatches, InsideAPresentationTheFramesOwnStepApplies)
{
    HookedGuest guest;
    guest.in_thread([&](Cpu& cpu) {
        // As the menu drawing site of a logic frame of half a step leaves it.
        frame_step = FrameStep{1.0f, 0.0f, true, 0.5f, true, 0.5f};
        guest.call(cpu, 0x00017200);
        EXPECT_EQ(frame_step.delta, 1.0f) << "the routines put the step back";
    });
    EXPECT_EQ(summaries(guest.events), (Lines{
        "platform 0002B000 0.5 logic capture",
        "platform 0002B000 0.5 logic capture",
    }));
    EXPECT_EQ(guest.state->hooks.presentation_count, 2U);
}

TEST_F(SitePatches, AFailedReturnCheckInsideAGateRestoresTheStep)
{
    struct Case {
        std::uint32_t routine;
        FrameStep step;
        std::size_t careless_call;
        const char* message;
    };
    const FrameStep half{0.5f, 0.0f, true, 0.5f, false, 0.5f};
    const FrameStep capturing{1.0f, 0.0f, true, 0.5f, true, 0.5f};
    const Case cases[] = {
        {0x00014D80, {}, 1, "Unexpected return from call at 0x00017100"}, // below the rule-tick gate
        {0x00017200, capturing, 1, "Unexpected return from call at 0x00017300"}, // below the menu drawing site
        {0x00017200, capturing, 2, "Unexpected return from call at 0x00017404"}, // inside a presentation routine
        {0x00017500, half, 1, "Unexpected return from call at 0x00017500"},      // inside a logic-only routine
    };
    for (const Case& c : cases) {
        HookedGuest guest;
        guest.careless_platform_call = c.careless_call;
        guest.in_thread([&](Cpu& cpu) {
            frame_step = c.step;
            cpu.registers[edi] = 1;
            const auto error = thrown<std::runtime_error>([&] { guest.call(cpu, c.routine); });
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(frame_step.delta, c.step.delta) << c.message;
            EXPECT_EQ(frame_step.capture_presentation, c.step.capture_presentation) << c.message;
        });
    }
}

TEST_F(SitePatches, ALogicOnlyRoutineReturnsAtOnceOnOtherFrames)
{
    HookedGuest guest;
    guest.in_thread([&](Cpu& cpu) {
        frame_step = FrameStep{0.3f, 0.3f, false, 0.3f, false, 0.0f};
        cpu.registers[eax] = 0x1234;
        cpu.flags = 0x8D7;
        const std::uint32_t e = cpu.registers[esp];
        guest.call(cpu, 0x00017500);
        EXPECT_TRUE(guest.events.empty());
        EXPECT_EQ(cpu.registers[esp], e);
        EXPECT_EQ(cpu.registers[eax], 0x1234U);
        EXPECT_EQ(cpu.flags, 0x8D7U);
        EXPECT_EQ(frame_step.delta, 0.3f);

        frame_step.logic = true;
        guest.call(cpu, 0x00017500);
        EXPECT_EQ(summaries(guest.events), Lines{"platform 0002B000 1 logic -"});
        EXPECT_EQ(frame_step.delta, 0.3f);
    });
}

TEST_F(SitePatches, TheDispatcherMarkStandsAheadOfTheEntryCheckpoint)
{
    Guest guest;
    bool entered = false;
    guest.cpu.dispatcher_entered = &entered;
    ExecutionDiagnostics diagnostics; // budget 0: the entry checkpoint refuses
    attach_diagnostics(guest.cpu, diagnostics);
    const auto error = thrown<NativeBoundary>([&] { guest.run(0x00017600); });
    EXPECT_EQ(error.address, 0x00017600U);
    EXPECT_TRUE(entered);
}

TEST_F(SitePatches, APlatformWrapperCheckpointsItsOwnAddressAndReturnsLikeACallee)
{
    HookedGuest guest;
    guest.platform_result = 0x42;
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = 10;
    guest.in_thread([&](Cpu& cpu) {
        ExecutionDiagnostics* own = cpu.diagnostics;
        attach_diagnostics(cpu, diagnostics);
        const std::uint32_t e = cpu.registers[esp];
        guest.call(cpu, 0x0002B000);
        if (own != nullptr)
            attach_diagnostics(cpu, *own);
        else
            detach_diagnostics(cpu);
        EXPECT_EQ(cpu.registers[eax], 0x42U);
        EXPECT_EQ(cpu.registers[esp], e);
    });
    EXPECT_EQ(diagnostics.recent[0], 0x0002B000U);
    EXPECT_EQ(summaries(guest.events), Lines{"platform 0002B000 1 logic -"});
    EXPECT_EQ(guest.events[0].eip, 0x0002B000U);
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
