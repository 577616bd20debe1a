// The processor record as a new guest thread gets it, the entry test of every translated
// function, and the guest's time-stamp counter.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu.h"
#include "runtime/fixtures.h"

namespace qorn {
namespace {

using test::error_of;

TEST(ProcessorRecord, StartsWithTheThreadCreationValues)
{
    const Cpu cpu;
    EXPECT_EQ(cpu.flags, 0x202U);
    EXPECT_EQ(cpu.cs_selector, 0x0008);
    EXPECT_EQ(cpu.ss_selector, 0x0010);
    EXPECT_EQ(cpu.ds_selector, 0x0010);
    EXPECT_EQ(cpu.fs_selector, 0x0030);
    EXPECT_EQ(cpu.gdt_limit, 0x003F);
    EXPECT_EQ(cpu.checkpoint_countdown, 1024U);
    std::uint16_t control;
    std::uint16_t tag;
    std::memcpy(&control, cpu.floating.image, 2);
    std::memcpy(&tag, cpu.floating.image + 8, 2);
    EXPECT_EQ(control, 0x037F);
    EXPECT_EQ(tag, 0xFFFF);
    for (std::size_t i = 0; i < sizeof(cpu.floating.image); ++i) {
        if (i != 0 && i != 1 && i != 8 && i != 9) {
            EXPECT_EQ(cpu.floating.image[i], 0) << "image byte " << i;
        }
    }
    EXPECT_EQ(cpu.floating.mxcsr, 0x1F80U);
    EXPECT_EQ(cpu.floating.loaded, 0);
    EXPECT_EQ(cpu.floating.host_state, nullptr);
    for (const auto& reg : cpu.floating.xmm) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(reg.data()) % 16, 0U);
    }
}

TEST(ProcessorRecord, FrameStepStartsAtOneLogicStep)
{
    EXPECT_EQ(frame_step.delta, 1.0f);
    EXPECT_EQ(frame_step.phase, 0.0f);
    EXPECT_TRUE(frame_step.logic);
    EXPECT_EQ(frame_step.interval, 1.0f);
    EXPECT_FALSE(frame_step.capture_presentation);
    EXPECT_EQ(frame_step.previous_phase, 0.0f);
}

void restore_countdown(Cpu& cpu)
{
    // What `checkpoint` does before it runs the hook.
    cpu.checkpoint_countdown = 1024;
}

TEST(CheckpointDue, HookAloneFiresOnceEvery1024Entries)
{
    Cpu cpu;
    cpu.checkpoint_hook = restore_countdown;
    int due = 0;
    for (int i = 0; i < 3 * 1024; ++i) {
        if (checkpoint_due(cpu)) {
            ++due;
            EXPECT_EQ(i % 1024, 1023) << "entry " << i;
            cpu.checkpoint_hook(cpu);
        }
    }
    EXPECT_EQ(due, 3);
}

TEST(CheckpointDue, DiagnosticsAlwaysFireAndTheCountdownRunsWithoutAHook)
{
    Cpu cpu;
    ExecutionDiagnostics diagnostics;
    diagnostics.budget = ~std::uint64_t{0};
    cpu.checkpoint_countdown = 5;
    attach_diagnostics(cpu, diagnostics);
    for (std::uint32_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(checkpoint_due(cpu)) << "entry " << i;
        checkpoint(cpu, 0x1000 + i);
    }
    EXPECT_EQ(diagnostics.checkpoints, 10U);
    // The fifth checkpoint re-armed the countdown, which runs on under the diagnostics.
    detach_diagnostics(cpu);
    EXPECT_EQ(cpu.checkpoint_countdown, 1024U - 5);

    // Without a hook the expired countdown sends the entry into the checkpoint, which re-arms
    // it and calls nothing.
    cpu.checkpoint_countdown = 3;
    EXPECT_FALSE(checkpoint_due(cpu));
    EXPECT_FALSE(checkpoint_due(cpu));
    ASSERT_TRUE(checkpoint_due(cpu));
    checkpoint(cpu, 0x1234);
    EXPECT_EQ(cpu.eip, 0x1234U);
    EXPECT_EQ(cpu.checkpoint_countdown, 1024U);
    for (int i = 0; i < 1023; ++i) {
        EXPECT_FALSE(checkpoint_due(cpu));
    }
    EXPECT_TRUE(checkpoint_due(cpu));
}

// Diagnostics swapped for others keep the hook's countdown where it was, and detaching from a
// processor that has none (a copy of a thread's processor in a run without a budget) leaves its
// countdown alone.
TEST(CheckpointDue, AttachingOverDiagnosticsAndDetachingNoneKeepTheCountdown)
{
    Cpu cpu;
    cpu.checkpoint_countdown = 7;
    detach_diagnostics(cpu);
    EXPECT_EQ(cpu.checkpoint_countdown, 7U);

    ExecutionDiagnostics first;
    ExecutionDiagnostics second;
    first.budget = second.budget = ~std::uint64_t{0};
    attach_diagnostics(cpu, first);
    for (std::uint32_t address : {0x1000U, 0x1004U}) {
        ASSERT_TRUE(checkpoint_due(cpu));
        checkpoint(cpu, address);
    }
    attach_diagnostics(cpu, second);
    ASSERT_TRUE(checkpoint_due(cpu));
    checkpoint(cpu, 0x1008);
    EXPECT_EQ(first.checkpoints, 2U);
    EXPECT_EQ(second.checkpoints, 1U);
    detach_diagnostics(cpu);
    EXPECT_EQ(cpu.checkpoint_countdown, 4U);
    detach_diagnostics(cpu);
    EXPECT_EQ(cpu.checkpoint_countdown, 4U);
}

std::uint64_t fixed_count(void* context)
{
    return *static_cast<std::uint64_t*>(context);
}

TEST(ReadTimestamp, ReadsTheBindingOrRefuses)
{
    Cpu cpu;
    EXPECT_EQ(error_of([&] { read_timestamp(cpu); }),
              "Guest timestamp counter has no clock binding");
    ClockBinding unbound;
    cpu.clock = &unbound;
    EXPECT_EQ(error_of([&] { read_timestamp(cpu); }),
              "Guest timestamp counter has no clock binding");

    std::uint64_t count = 0x123456789ABCDEF0;
    ClockBinding clock{&count, fixed_count};
    cpu.clock = &clock;
    EXPECT_EQ(read_timestamp(cpu), 0x123456789ABCDEF0U);
}

} // namespace
} // namespace qorn
