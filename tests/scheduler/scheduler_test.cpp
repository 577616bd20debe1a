// Boot, the order in which the scheduler runs guest threads, preemption, and every way a run
// stops, with the record it leaves.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include "runtime/floating_scope.h"

#include "kernel/dispatcher.h"
#include "runtime/exceptions.h"
#include "runtime/fixtures.h"
#include "support/environment.h"
#include "support/guest_program.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

using Xbox::BootResult;

TEST(Scheduler, BootThreadThatReturnsEndsTheRunQuietly)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        p.log.push_back("boot");
        // What the thread leaves in eax when it returns becomes its exit status, checked below.
        cpu.registers[eax] = 0x1234;
    });
    const BootResult result = p.run();
    EXPECT_EQ(p.log, std::vector<std::string>{"boot"});
    EXPECT_EQ(result.boundary, "");
    EXPECT_TRUE(result.entry_returned);
    // Unbudgeted and quiet: no allocation list, no failure context.
    EXPECT_TRUE(result.allocations.empty());
    EXPECT_EQ(result.failure_context, "");
    ASSERT_EQ(result.threads.size(), 1U);
    EXPECT_EQ(result.threads[0].state, "ended");
    EXPECT_EQ(result.threads[0].routine, p.xbe->entry_point);
    EXPECT_EQ(result.threads_created, 1U);
    EXPECT_EQ(p.thread(0).exit_status, 0x1234U);
    // The thread object is signalled once the thread has ended.
    EXPECT_EQ(p.load32(p.thread(0).thread_object + 4), 1U);
}

TEST(Scheduler, BootsOnlyOnce)
{
    GuestProgram p;
    p.boot([](Cpu&) {});
    p.run();
    const auto threads = p.state->threads.size();
    // The refusal has to come before a thread is created, which is why the count taken after the
    // first run is compared again afterwards.
    EXPECT_EQ(error_of([&] { p.state->run_xbox_scheduler(0, 0, 1); }),
              "A native Xbox instance can boot only once");
    EXPECT_EQ(p.state->threads.size(), threads);
}

TEST(Scheduler, EqualPrioritiesAlternateAndAHigherOneGoesFirst)
{
    GuestProgram p;
    // The inner function runs long after this call has returned, so it copies the name pointer and
    // refers only to the program, which outlives the run.
    auto worker = [&](const char* name) {
        return p.function([&p, name](Cpu& cpu) {
            for (int i = 0; i < 2; ++i) {
                p.log.push_back(name);
                p.yield(cpu);
            }
        });
    };
    const std::uint32_t a = worker("a");
    const std::uint32_t b = worker("b");
    const std::uint32_t high = worker("high");
    p.boot([&](Cpu& cpu) {
        p.spawn(cpu, a);
        p.spawn(cpu, b);
        // This thread is created last, so creation order alone would put it behind a and b. Its
        // place at the front of the log comes from the raised priority.
        const std::uint32_t handle = p.spawn(cpu, high);
        // The priority service takes the address of the thread object, not a handle, so the handle
        // is looked up first.
        const std::uint32_t object = p.state->handles.at(handle).object;
        p.kernel(cpu, 143, {object, 1});
    });
    const BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    // The boot thread ends first; the higher thread then runs whenever it is ready, and
    // a and b take turns after it has ended.
    EXPECT_EQ(p.log, (std::vector<std::string>{"high", "high", "a", "b", "a", "b"}));
}

// Calls the chooser directly, so no guest code runs and the cursor can be followed step by step
// over three ready threads.
TEST(Scheduler, NextScanStartsAfterTheThreadThatRan)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {});
    p.start();
    Xbox::State& state = *p.state;
    for (int i = 0; i < 3; ++i)
        Xbox::create_guest_thread(state, p.xbe->entry_point, 0, 0, 0x4000, 0, false, false);
    std::int64_t wake = Xbox::no_deadline;
    bool blocked = false;
    EXPECT_EQ(Xbox::choose_next_thread(state, p.now, wake, blocked), &p.thread(0));
    EXPECT_EQ(state.schedule_cursor, 1U);
    EXPECT_EQ(Xbox::choose_next_thread(state, p.now, wake, blocked), &p.thread(1));
    // The scan would reach thread 2 next. Suspended, it is passed over, and the scan wraps round
    // to thread 0. A suspended thread does not set the blocked flag either.
    p.thread(2).suspended = true;
    EXPECT_EQ(Xbox::choose_next_thread(state, p.now, wake, blocked), &p.thread(0));
    EXPECT_FALSE(blocked);
}

TEST(Scheduler, ThreadWaitingWithoutASignalSourceStopsTheRun)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        // Sets up the object for the wait below. No other thread exists to signal it and the wait
        // has no timeout, so nothing can wake this thread.
        p.kernel(cpu, 108, {objects_area, 1, 0});
        p.wait(cpu, objects_area);
        p.log.push_back("woke");
    });
    const BootResult result = p.run();
    EXPECT_EQ(result.boundary, "All native guest threads are waiting without a signal source");
    EXPECT_TRUE(p.log.empty());
    // The waiting thread unwinds with the cancelled status and leaves no wait behind.
    EXPECT_EQ(p.thread(0).exit_status, Xbox::status_cancelled);
    EXPECT_EQ(p.thread(0).run_state, Xbox::run_ended);
    EXPECT_TRUE(p.state->pending_waits.empty());
    ASSERT_EQ(result.threads.size(), 1U);
    // The result keeps the state from the moment of the stop, "waiting", although the live thread
    // checked above has since unwound to its end.
    EXPECT_EQ(result.threads[0].state, "waiting");
    EXPECT_EQ(result.active_thread, p.thread(0).id);
}

TEST(Scheduler, OnlySuspendedThreadsLeftEndsTheRunQuietly)
{
    GuestProgram p;
    const std::uint32_t never = p.function([&](Cpu&) { p.log.push_back("ran"); });
    // The last argument creates the thread suspended, and nobody resumes it. Unlike a wait that
    // nothing can end, this leaves the boundary text empty.
    p.boot([&](Cpu& cpu) { p.spawn(cpu, never, 0, true); });
    const BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    EXPECT_TRUE(p.log.empty());
    ASSERT_EQ(result.threads.size(), 2U);
    EXPECT_TRUE(result.threads[1].suspended);
    // Suspension is kept apart from the run state, so a thread can be reported as ready and
    // suspended at once.
    EXPECT_EQ(result.threads[1].state, "ready");
    // Switched to once at the end, it never runs guest code.
    EXPECT_EQ(p.thread(1).exit_status, Xbox::status_cancelled);
}

TEST(Scheduler, ThreadSuspendedWhileWaitingDoesNotCountAsBlocked)
{
    GuestProgram p;
    const std::uint32_t sleeper = p.function([&](Cpu& cpu) {
        p.kernel(cpu, 108, {objects_area, 0, 0});
        p.wait(cpu, objects_area);
        p.log.push_back("woke");
    });
    p.boot([&](Cpu& cpu) {
        const std::uint32_t handle = p.spawn(cpu, sleeper);
        // The sleeper must reach its wait before it is suspended, or the test would cover a thread
        // suspended while ready. The next line checks that it did.
        p.let_others_run(cpu);
        EXPECT_EQ(p.thread(1).run_state, Xbox::run_waiting);
        // The suspension comes before the signal. In the other order the sleeper would be ready
        // and free to run, and would log "woke".
        p.kernel(cpu, 231, {handle, 0});
        p.kernel(cpu, 145, {objects_area, 0, 0});
    });
    const BootResult result = p.run();
    // The wait completed while the thread was suspended; it stays parked.
    EXPECT_EQ(result.boundary, "");
    EXPECT_TRUE(p.log.empty());
}

TEST(Scheduler, IdleWaitsUntilTheEarliestDeadline)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        const std::int64_t start = p.now;
        // The interval is read from guest memory at objects_area, which is filled in below,
        // between the start and the run.
        p.kernel(cpu, 99, {0, 0, objects_area});
        p.log.push_back(std::to_string(p.now - start));
    });
    p.start();
    // A relative interval of 5 ms.
    p.memory->store<std::uint32_t>(objects_area, static_cast<std::uint32_t>(-50'000));
    // The interval is a signed 64-bit count of 100 ns units. The high half is all ones to carry
    // the sign: -50'000 units are 5'000'000 ns, the number logged.
    p.memory->store<std::uint32_t>(objects_area + 4, 0xFFFFFFFF);
    const BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    EXPECT_EQ(p.log, std::vector<std::string>{"5000000"});
    // One idle wait covers the whole delay, so the scheduler does not wake in between to look at
    // the clock.
    EXPECT_EQ(p.idle_waits, 1U);
}

// With a budget, the diagnostics count every checkpoint from the thread's first, and the
// periodic hook that preempts still comes once in 1024 of them.
TEST(Scheduler, QuantumOverPreemptsAThreadThatNeverBlocks)
{
    // A budget of 0 means no budget, and the diagnostics then count no checkpoints. The order of
    // the threads must be the same in both rounds.
    for (const std::uint32_t budget : {0U, 1'000'000U}) {
        SCOPED_TRACE(budget);
        GuestProgram p;
        // The other thread alone sets this flag, and the spinner never yields, so without
        // preemption its loop would not end.
        bool stop = false;
        std::uint64_t spins = 0;
        const std::uint32_t spinner = p.function([&](Cpu& cpu) {
            p.log.push_back("spin");
            while (!stop) {
                // The simulated clock moves only when told to. At 1000 ns a checkpoint, 1024
                // checkpoints make 1.024 ms of guest time between two calls of the periodic hook.
                p.now += 1000;
                ++spins;
                GuestProgram::checkpoint_at(cpu, 0x00301000);
            }
            p.log.push_back("spin done");
        });
        const std::uint32_t other = p.function([&](Cpu&) {
            p.log.push_back("other");
            stop = true;
        });
        p.boot([&](Cpu& cpu) {
            p.spawn(cpu, spinner);
            p.spawn(cpu, other);
        });
        const BootResult result = p.run(budget);
        EXPECT_EQ(result.boundary, "");
        EXPECT_EQ(p.log, (std::vector<std::string>{"spin", "other", "spin done"}));
        // The flag can change only while the spinner is switched out, which happens inside the
        // hook. The loop therefore ends on a whole multiple of 1024 checkpoints.
        EXPECT_EQ(spins % 1024, 0U);
        EXPECT_EQ(result.diagnostics.checkpoints, budget != 0 ? spins : 0U);
    }
}

TEST(Scheduler, PreemptedThreadKeepsItsGuestFloatingPointState)
{
    GuestProgram p;
    bool stop = false;
    std::uint32_t seen_by_other = 0;
    std::uint32_t after_resume = 0;
    // Round toward zero, all exceptions masked.
    constexpr std::uint32_t guest_mxcsr = 0x7F80;
    const std::uint32_t spinner = p.function([&](Cpu& cpu) {
        cpu.floating.mxcsr = guest_mxcsr;
        // While this scope lives, the guest's control word is loaded in the processor, so the
        // preemption below happens with a host register that the scheduler must save and restore.
        FloatingScope scope(cpu.floating);
        while (!stop) {
            p.now += 1000;
            GuestProgram::checkpoint_at(cpu, 0x00301000);
        }
        // Read while the scope is still open, so it shows what the switch back to this thread
        // restored, not what the scope loaded at the start.
        after_resume = _mm_getcsr();
    });
    const std::uint32_t other = p.function([&](Cpu&) {
        seen_by_other = _mm_getcsr();
        // While parked, the preempted thread's state is back in its record.
        EXPECT_EQ(p.thread(1).cpu.floating.loaded, 0);
        EXPECT_EQ(p.thread(1).cpu.floating.mxcsr, guest_mxcsr);
        stop = true;
    });
    p.boot([&](Cpu& cpu) {
        p.spawn(cpu, spinner);
        p.spawn(cpu, other);
    });
    const std::uint32_t host_mxcsr = _mm_getcsr();
    EXPECT_EQ(p.run().boundary, "");
    // 0x1F80 is the processor's default control word: round to nearest, all exceptions masked. The
    // second thread must not inherit the rounding mode of the one it displaced.
    EXPECT_EQ(seen_by_other, 0x1F80U);
    EXPECT_EQ(after_resume, guest_mxcsr);
    // Compared with the value taken before the run, so guest settings do not leak into the host
    // thread either.
    EXPECT_EQ(_mm_getcsr(), host_mxcsr);
}

TEST(Scheduler, InterruptsDisabledOrRaisedIrqlAreNeverPreempted)
{
    for (const bool raise_irql : {false, true}) {
        GuestProgram p;
        int spins = 0;
        const std::uint32_t spinner = p.function([&](Cpu& cpu) {
            // The two rounds hold off preemption in different ways: one raises the level through a
            // kernel service, the other clears the interrupt flag in the thread's own record.
            if (raise_irql)
                p.kernel(cpu, 129, {});
            else
                cpu.flags &= ~Xbox::interrupt_flag;
            // 5000 checkpoints take the periodic hook past its 1024 mark four times. A single
            // preemption among them would put "other" first in the log.
            for (spins = 0; spins < 5000; ++spins) {
                p.now += 1000;
                GuestProgram::checkpoint_at(cpu, 0x00301000);
            }
            p.log.push_back("spin done");
        });
        const std::uint32_t other = p.function([&](Cpu&) { p.log.push_back("other"); });
        p.boot([&](Cpu& cpu) {
            p.spawn(cpu, spinner);
            p.spawn(cpu, other);
        });
        p.run();
        EXPECT_EQ(p.log, (std::vector<std::string>{"spin done", "other"})) << raise_irql;
    }
}

TEST(Scheduler, CheckpointBudgetAndBreakpointStopTheRun)
{
    struct Case {
        std::uint32_t budget, breakpoint, count;
        const char* boundary;
        std::uint64_t checkpoints;
    };
    // The loop visits 0x00301000, 0x00301004 and 0x00301008 in turn, and the checkpoint that stops
    // the run is not counted. A budget of 10 therefore stops at the eleventh checkpoint, which is
    // at 0x00301004. The breakpoint's third hit is the eighth checkpoint, so seven are counted.
    const Case cases[] = {
        {10, 0, 1, "Native boundary at 0x00301004: execution diagnostic budget exhausted", 10},
        {100, 0x00301004, 3, "Native boundary at 0x00301004: execution diagnostic breakpoint reached", 7},
    };
    for (const Case& c : cases) {
        GuestProgram p;
        p.boot([&](Cpu& cpu) {
            for (;;) {
                for (std::uint32_t address = 0x00301000; address < 0x0030100C; address += 4)
                    GuestProgram::checkpoint_at(cpu, address);
            }
        });
        const BootResult result = p.run(c.budget, c.breakpoint, c.count);
        EXPECT_EQ(result.boundary, c.boundary);
        EXPECT_EQ(result.diagnostics.checkpoints, c.checkpoints);
        // A budgeted stop reports the allocations: at least the boot thread's stack.
        EXPECT_FALSE(result.allocations.empty());
        EXPECT_FALSE(result.entry_returned);
    }
}

TEST(Scheduler, BudgetedRunHasAWallClockLimit)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        for (;;) {
            // Each round adds one simulated second, so the time limit is reached long before a
            // budget of a million checkpoints could be.
            p.now += 1'000'000'000;
            p.yield(cpu);
        }
    });
    const BootResult result = p.run(1'000'000);
    EXPECT_EQ(result.boundary, "Native boot wall-clock budget exhausted");
}

TEST(Scheduler, WindowCloseAndPassStepFailuresStopWithTheirText)
{
    {
        GuestProgram p;
        int pumps = 0;
        p.boot([&](Cpu& cpu) {
            for (;;)
                p.yield(cpu);
        });
        p.start([&](Xbox::HostProvider& host) {
            // The pump reports a closed window by returning false, here on its third call. The
            // count checked below shows that it is not called again after that.
            host.window_pump = [&](std::uint64_t) { return ++pumps < 3; };
        });
        const BootResult result = p.run();
        EXPECT_EQ(result.boundary, "Native window closed");
        EXPECT_EQ(pumps, 3);
        EXPECT_TRUE(result.allocations.empty());
    }
    {
        GuestProgram p;
        p.boot([&](Cpu& cpu) {});
        p.start([&](Xbox::HostProvider& host) {
            // The return type is spelled out because a lambda that only throws would be deduced as
            // void and would not fit a callback returning bool. The exception's text becomes the
            // boundary as it stands, with no address in front.
            host.window_pump = [&](std::uint64_t) -> bool { throw std::runtime_error("pump broke"); };
        });
        EXPECT_EQ(p.run().boundary, "pump broke");
    }
}

TEST(Scheduler, FailedThreadsNameTheirCause)
{
    struct Case {
        const char* name;
        std::function<void(GuestProgram&, Cpu&)> body;
        const char* boundary;
    };
    // For a failure in a kernel service the address in the text is 0xFFF00000 plus sixteen times
    // the ordinal: 49 gives 0xFFF00310 and 400 gives 0xFFF01900.
    const Case cases[] = {
        {"firmware", [](GuestProgram& p, Cpu& cpu) { p.kernel(cpu, 49, {2}); },
         "Native boundary at 0xFFF00310: guest requested firmware action 2"},
        {"wrong return",
         [](GuestProgram& p, Cpu& cpu) {
             // Overwrites the return address at the top of the guest stack, so the thread returns
             // to 0x00012340 instead of the sentinel that marks a regular end.
             p.memory->store<std::uint32_t>(cpu.registers[esp], 0x00012340);
         },
         "Native boundary at 0x00012340: thread returned outside its original native entry"},
        {"debug print",
         [](GuestProgram& p, Cpu& cpu) {
             // Builds a counted string: the length 3, a pointer to the text, then the text itself.
             // 0x00636261 is stored as the bytes 61 62 63, which is "abc". The trap number 0x2D is
             // printed in decimal as 45.
             p.memory->store<std::uint32_t>(objects_area, 3);
             p.memory->store<std::uint32_t>(objects_area + 4, objects_area + 8);
             p.memory->store<std::uint32_t>(objects_area + 8, 0x00636261);
             cpu.registers[eax] = 1;
             cpu.registers[ecx] = objects_area;
             throw GuestTrap(0x2D, 0x00301000, 0x00301002);
         },
         "Guest exception 45 at 0x00301000; abc"},
        {"unknown kernel", [](GuestProgram& p, Cpu& cpu) { p.kernel(cpu, 400, {}); },
         "Native boundary at 0xFFF01900: kernel function is unbound"},
        {"untranslated start routine", [](GuestProgram& p, Cpu& cpu) {
             p.spawn(cpu, 0x00400000);
             // The boot thread gives way so that the new thread, whose start address has no
             // function behind it, gets its turn.
             p.let_others_run(cpu);
         },
         "Native boundary at 0x00400000: function is absent from the fixed native table"},
    };
    for (const Case& c : cases) {
        GuestProgram p;
        p.boot([&](Cpu& cpu) { c.body(p, cpu); });
        const BootResult result = p.run();
        EXPECT_EQ(result.boundary, c.boundary) << c.name;
        EXPECT_FALSE(result.entry_returned) << c.name;
    }
}

TEST(Scheduler, TerminatedThreadSignalsItsWaiters)
{
    GuestProgram p;
    const std::uint32_t child = p.function([&](Cpu& cpu) {
        // This service ends the calling thread and does not return, so the line after it never
        // reaches the log. Its argument becomes the exit status.
        p.kernel(cpu, 258, {0x1234});
        p.log.push_back("after terminate");
    });
    p.boot([&](Cpu& cpu) {
        p.spawn(cpu, child);
        // The object's address is taken from the thread itself, as the wait names an object and
        // not a handle. The logged "0" is the status of a wait that was satisfied.
        const std::uint32_t object = p.thread(1).thread_object;
        p.log.push_back(std::to_string(p.wait(cpu, object)));
    });
    const BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    EXPECT_EQ(p.log, std::vector<std::string>{"0"});
    EXPECT_EQ(p.thread(1).exit_status, 0x1234U);
}

TEST(Scheduler, ResultCarriesTheStoppedThreadsRecordAndStack)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        cpu.registers[ebx] = 0xB0B0B0B0;
        // Makes room for two words below the return address. The stack in the result starts at
        // esp, so it shows these two first and the sentinel third.
        cpu.registers[esp] -= 8;
        p.memory->store<std::uint32_t>(cpu.registers[esp], 0x11111111);
        p.memory->store<std::uint32_t>(cpu.registers[esp] + 4, 0x22222222);
        throw NativeBoundary(0x00301234, "stop here");
    });
    const BootResult result = p.run(1000);
    EXPECT_EQ(result.boundary, "Native boundary at 0x00301234: stop here");
    EXPECT_EQ(result.cpu.registers[ebx], 0xB0B0B0B0U);
    // The record in the result is a copy without the pointers to the kernel and the hook, so it
    // cannot be used to go on running.
    EXPECT_EQ(result.cpu.kernel, nullptr);
    EXPECT_EQ(result.cpu.checkpoint_hook, nullptr);
    EXPECT_EQ(result.stack_count, 64U);
    EXPECT_EQ(result.stack[0], 0x11111111U);
    EXPECT_EQ(result.stack[1], 0x22222222U);
    EXPECT_EQ(result.stack[2], Xbox::return_sentinel);
}

TEST(Scheduler, RequestedScreenshotWithoutAFrameIsAnError)
{
    GuestProgram p;
    p.boot([](Cpu&) {});
    // The boot thread returns without showing a frame, so there is nothing to save. The failure is
    // reported in its own field.
    p.start([&](Xbox::HostProvider& host) { host.capture_path = p.folder / "shot.png"; });
    const BootResult result = p.run();
    EXPECT_EQ(result.capture_error,
              "Execution stopped before a frame was available for the requested screenshot");
    EXPECT_FALSE(result.capture_written);
}

// Deep host recursion in translated code runs into the fiber's guard pages: the process ends
// with a report instead of a silent crash.
int recurse(volatile char* previous, unsigned depth)
{
    if (depth == 0)
        return 0;
    // The volatile array keeps at least 512 bytes of stack in use for every level of the
    // recursion.
    volatile char frame[512];
    frame[0] = previous != nullptr ? previous[0] : 1;
    // The addition after the call keeps it from becoming a tail call, which would reuse one frame
    // and never fill the stack.
    return recurse(frame, depth - 1) + frame[1];
}

TEST(SchedulerDeathTest, HostStackOverflowInAGuestThreadIsReported)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child never removes the folder of its program; it makes it inside this one.
    const TempDirectory folder;
    const ScopedVariable temporary("TMPDIR", folder.path().string());
    // A depth of 2^30 with at least 512 bytes a level asks for 512 GiB of stack, so the guard
    // pages are reached long before the recursion could end.
    EXPECT_DEATH(
        {
            GuestProgram p;
            p.boot([&](Cpu& cpu) { cpu.registers[eax] = static_cast<std::uint32_t>(recurse(nullptr, 1U << 30)); });
            p.run();
        },
        "host stack overflow in a fiber");
}

TEST(Scheduler, ThreadSwitchedToAfterTheStopNeverRunsGuestCode)
{
    GuestProgram p;
    const std::uint32_t late = p.function([&](Cpu&) { p.log.push_back("late"); });
    p.boot([&](Cpu& cpu) {
        p.spawn(cpu, late);
        // Stops the run while the second thread is ready but has not had a turn. It is still
        // switched to once so that it can unwind, and it ends with the cancelled status.
        p.kernel(cpu, 49, {1});
    });
    p.run();
    EXPECT_TRUE(p.log.empty());
    EXPECT_EQ(p.thread(1).exit_status, Xbox::status_cancelled);
    EXPECT_EQ(p.thread(1).run_state, Xbox::run_ended);
}

} // namespace
} // namespace qorn::test
