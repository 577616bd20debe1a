// DPCs, kernel timers and the vertical blank that the game's graphics library starts: what
// each scheduler pass delivers, on which borrowed thread, in which order.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kernel/dispatcher.h"
#include "kernel/guest_callback.h"
#include "runtime/exceptions.h"
#include "runtime/fixtures.h"
#include "nv2a/graphics_bridge.h"
#include "support/graphics_library.h"
#include "support/guest_program.h"

namespace qorn::test {
namespace {

// These addresses are offsets into one shared guest object area. timer_a must stay below timer_b,
// because the expiry-order test depends on which address is lower.
constexpr std::uint32_t timer_a = objects_area;
constexpr std::uint32_t timer_b = objects_area + 0x40;
constexpr std::uint32_t dpc_a = objects_area + 0x100;
constexpr std::uint32_t dpc_b = objects_area + 0x140;
// The test clock `now` counts nanoseconds, while due times handed to the kernel count units of 100
// ns. One millisecond is therefore 1,000,000 here but 10,000 in a due time.
constexpr std::int64_t millisecond = 1'000'000;

// A DPC routine that logs its four stack arguments.
std::uint32_t logging_dpc(GuestProgram& p, const char* name)
{
    // The lambda runs later, during the run, and copies just the pointer `name`, so callers must
    // pass text that outlives the run, such as a literal.
    return p.function([&p, name](Cpu& cpu) {
        // On entry the word at esp is the return address, so the four arguments start at esp + 4.
        const std::uint32_t e = cpu.registers[esp];
        p.log.push_back(fmt::format("{} {:X} {:X} {:X} {:X} irql={}", name, p.load32(e + 4),
                                    p.load32(e + 8), p.load32(e + 12), p.load32(e + 16),
                                    Xbox::thread_irql(*p.state, *p.current())));
    });
}

// Picks one of two kernel calls: a negative period selects the one without a period, and zero or
// more selects the one that carries it, placed ahead of the DPC. The result is 1 if the timer was
// already set and 0 if it was not.
std::uint32_t timer_call(GuestProgram& p, Cpu& cpu, std::uint32_t timer, std::int64_t due,
                         std::uint32_t dpc, std::int32_t period = -1)
{
    // The 64-bit due time travels as two 32-bit words, low word first: -10 becomes 0xFFFFFFF6 and
    // 0xFFFFFFFF. The high word is shifted out of an unsigned copy, so the shift does not work on
    // a negative value.
    const auto low = static_cast<std::uint32_t>(due);
    const auto high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(due) >> 32);
    if (period < 0)
        return p.kernel(cpu, 149, {timer, low, high, dpc});
    return p.kernel(cpu, 150, {timer, low, high, static_cast<std::uint32_t>(period), dpc});
}

TEST(Dpcs, QueueOnceRemoveAndLimit)
{
    GuestProgram p;
    const std::uint32_t routine = logging_dpc(p, "dpc");
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 107, {dpc_a, routine, 0xC0});
        EXPECT_EQ(p.load32(dpc_a), 19U);
        EXPECT_EQ(p.load32(dpc_a + 4), dpc_a + 4);
        // Queuing returns 1, or 0 if the DPC is already in the queue. The refused second call must
        // not replace the stored arguments: the word at offset 20 stays 1 and does not become 3.
        EXPECT_EQ(p.kernel(cpu, 119, {dpc_a, 1, 2}), 1U);
        EXPECT_EQ(p.kernel(cpu, 119, {dpc_a, 3, 4}), 0U);
        EXPECT_EQ(p.load32(dpc_a + 20), 1U);
        // Removal returns 1 if the DPC was queued and 0 if it was not, so the second removal finds
        // nothing to do.
        EXPECT_EQ(p.kernel(cpu, 137, {dpc_a}), 1U);
        EXPECT_EQ(p.kernel(cpu, 137, {dpc_a}), 0U);
        EXPECT_TRUE(p.state->dpc_queue.empty());
        // A removed DPC can be queued again, with new arguments. The yield then delivers it before
        // "boot" is logged and leaves the queue empty for the limit check.
        EXPECT_EQ(p.kernel(cpu, 119, {dpc_a, 5, 6}), 1U);
        p.yield(cpu);
        p.log.push_back("boot");
        // 1024 queued DPCs fit; the next is refused.
        for (std::uint32_t i = 0; i < 1025; ++i) {
            // A DPC cannot be queued twice, so the loop needs a separate one each time, 32 bytes
            // apart and well past dpc_a. Nothing yields inside the loop, so the queue does not
            // drain and i = 1024 is the one refused.
            const std::uint32_t dpc = objects_area + 0x10000 + 32 * i;
            p.kernel(cpu, 107, {dpc, routine, i});
            p.kernel(cpu, 119, {dpc, 0, 0});
        }
    });
    EXPECT_EQ(p.run().boundary, "Native boundary at 0xFFF00770: DPC queue limit exceeded");
    // Just two entries: the 1024 DPCs still queued when the run stops are not delivered.
    EXPECT_EQ(p.log, (std::vector<std::string>{fmt::format("dpc {:X} C0 5 6 irql=2", dpc_a), "boot"}));
    // The shift binds tighter than the mask, so this reads byte 2 of the DPC's first word, which
    // is zero again after delivery.
    EXPECT_EQ(p.load32(dpc_a) >> 16 & 0xFF, 0U);
}

TEST(Dpcs, RunOnACopyOfTheFirstRunnableThread)
{
    GuestProgram p;
    const std::uint32_t routine = p.function([&](Cpu& cpu) {
        // `cpu` is the copy the DPC runs on, while current()->cpu holds the borrowed thread's own
        // registers. The DPC starts 64 bytes lower, so what it pushes lands below the thread's
        // stack pointer.
        EXPECT_EQ(cpu.registers[esp], p.current()->cpu.registers[esp] - 64);
        cpu.registers[ebx] = 0xBAD;
        p.log.push_back(fmt::format("dpc on {}", p.current()->id));
    });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 107, {dpc_a, routine, 0});
        p.kernel(cpu, 119, {dpc_a, 0, 0});
        // The DPC writes 0xBAD to ebx in its copy. Finding 0x600D after the yield shows that the
        // copy is not written back to the thread.
        cpu.registers[ebx] = 0x600D;
        p.yield(cpu);
        EXPECT_EQ(cpu.registers[ebx], 0x600DU);
        EXPECT_EQ(Xbox::thread_irql(*p.state, *p.current()), 0U);
    });
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    // 4 is the boot thread's id, not its index; the same thread is thread(0) in other tests.
    EXPECT_EQ(p.log, std::vector<std::string>{"dpc on 4"});
}

TEST(Dpcs, ReturningElsewhereOrBlockingStopsTheRun)
{
    // Each body breaks a rule for DPCs and is paired with the exact text the run must end with.
    // The first one overwrites its return address, which is why that address appears in the
    // message.
    struct Case {
        const char* name;
        std::function<void(GuestProgram&, Cpu&)> body;
        const char* boundary;
    };
    const Case cases[] = {
        {"returns elsewhere",
         [](GuestProgram& p, Cpu& cpu) { p.store32(cpu.registers[esp], 0x00301230); },
         "Native boundary at 0x00301230: DPC returned outside its native continuation"},
        {"blocks", [](GuestProgram& p, Cpu& cpu) { p.yield(cpu); },
         "Native boundary at 0xFFF00EE0: a DPC attempted a blocking wait"},
        {"lowers its IRQL and blocks",
         [](GuestProgram& p, Cpu& cpu) {
             // This call takes the new level in ecx, not in the argument list. The wait is refused
             // with the same message as at the raised level, so the check cannot rest on the IRQL
             // alone.
             cpu.registers[ecx] = 0;
             p.kernel(cpu, 161, {});
             p.yield(cpu);
         },
         "Native boundary at 0xFFF00EE0: a DPC attempted a blocking wait"},
        // The run still ends with its record: the exit must not unwind the scheduler.
        {"ends its thread", [](GuestProgram& p, Cpu& cpu) { p.kernel(cpu, 258, {0}); },
         "Native boundary at 0xFFF01020: a DPC attempted to end its thread"},
    };
    for (const Case& c : cases) {
        // A boundary ends the run, so every case needs a program of its own.
        GuestProgram p;
        const std::uint32_t routine = p.function([&](Cpu& cpu) { c.body(p, cpu); });
        p.boot([&](Cpu& cpu) {
            p.kernel(cpu, 107, {dpc_a, routine, 0});
            p.kernel(cpu, 119, {dpc_a, 0, 0});
            p.yield(cpu);
        });
        const Xbox::BootResult result = p.run();
        EXPECT_EQ(result.boundary, c.boundary) << c.name;
        // The borrowed thread gets its IRQL back.
        EXPECT_EQ(Xbox::thread_irql(*p.state, p.thread(0)), 0U) << c.name;
    }
}

TEST(Dpcs, DpcAtLoweredIrqlRunsPastTheQuantumToItsEnd)
{
    GuestProgram p;
    const std::uint32_t routine = p.function([&](Cpu& cpu) {
        cpu.registers[ecx] = 0;
        p.kernel(cpu, 161, {});
        // Enough checkpoints for the periodic hook, and well past the quantum.
        for (int i = 0; i < 3000; ++i) {
            // 3000 steps of 1000 ns let 3 ms of guest time pass inside the one DPC.
            p.now += 1000;
            GuestProgram::checkpoint_at(cpu, 0x00301000);
        }
        p.log.push_back("dpc done");
    });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 107, {dpc_a, routine, 0});
        p.kernel(cpu, 119, {dpc_a, 0, 0});
        p.yield(cpu);
        p.log.push_back("boot");
    });
    EXPECT_EQ(p.run().boundary, "");
    // "dpc done" must come first: even at IRQL 0 the DPC is not switched out in favour of the boot
    // thread it borrowed.
    EXPECT_EQ(p.log, (std::vector<std::string>{"dpc done", "boot"}));
}

TEST(Dpcs, BorrowedStackMustHoldTheFrame)
{
    GuestProgram p;
    const std::uint32_t routine = p.function([&](Cpu&) { p.log.push_back("ran"); });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 107, {dpc_a, routine, 0});
        p.kernel(cpu, 119, {dpc_a, 0, 0});
        // Parked with its stack pointer near the bottom of its stack.
        const std::uint32_t saved = cpu.registers[esp];
        // This leaves 256 bytes above the stack base, too few for the scheduler to place a DPC
        // there. It stops before calling the routine, so the log stays empty and the message
        // carries the routine's address.
        cpu.registers[esp] = p.current()->stack_base + 0x100;
        p.kernel(cpu, 238, {});
        cpu.registers[esp] = saved;
    });
    EXPECT_EQ(p.run().boundary, fmt::format("Native boundary at 0x{:08X}: DPC exhausted its guest stack", routine));
    EXPECT_TRUE(p.log.empty());
}

TEST(Timers, SetReplaceCancelAndReinitialise)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 113, {timer_a, 0});
        EXPECT_EQ(p.load32(timer_a), 0x000A0008U);
        // A list head that points to itself is an empty list, so a new timer has no waiters.
        EXPECT_EQ(p.load32(timer_a + 24), timer_a + 24);
        EXPECT_EQ(timer_call(p, cpu, timer_a, -10 * 10'000, 0), 0U);
        // Setting a set timer replaces both its due time and its DPC. -200,000 units of 100 ns
        // mean 20 ms from now, hence a deadline of now + 20,000,000 ns.
        EXPECT_EQ(timer_call(p, cpu, timer_a, -20 * 10'000, dpc_a), 1U);
        // This reference points into the timer table. Re-initialising the timer removes its entry,
        // so `entry` must not be used after that.
        const Xbox::TimerEntry& entry = p.state->timers.at(timer_a);
        EXPECT_EQ(entry.deadline, p.now + 20 * millisecond);
        EXPECT_EQ(entry.dpc, dpc_a);
        // The top byte of the first word is 1 while the timer is set and returns to 0 when it is
        // cancelled.
        EXPECT_EQ(p.load32(timer_a) >> 24, 1U);
        // The guest object holds the due time as an absolute count of 100 ns units since the
        // start; this compares its low 32 bits.
        EXPECT_EQ(p.load32(timer_a + 16), static_cast<std::uint32_t>((p.now - p.state->start_time) / 100 + 200'000));
        EXPECT_EQ(p.load32(timer_a + 32), dpc_a);
        // Re-initialising a set timer cancels it.
        p.kernel(cpu, 113, {timer_a, 1});
        EXPECT_FALSE(p.state->timers.contains(timer_a));
        EXPECT_EQ(timer_call(p, cpu, timer_a, -10, 0), 0U);
        EXPECT_EQ(p.kernel(cpu, 97, {timer_a}), 1U);
        EXPECT_EQ(p.kernel(cpu, 97, {timer_a}), 0U);
        EXPECT_EQ(p.load32(timer_a) >> 24, 0U);
        timer_call(p, cpu, timer_a, -10, 0, -1);
        // Called directly, because timer_call would turn a negative period into the call without
        // one. It ends the run, so it has to stay last.
        p.kernel(cpu, 150, {timer_a, 0, 0, 0xFFFFFFFF, 0});
    });
    EXPECT_EQ(p.run().boundary, "Native boundary at 0xFFF00960: negative timer period");
}

TEST(Timers, DueTimeZeroExpiresInTheNextPassWithItsDpc)
{
    GuestProgram p;
    const std::uint32_t routine = logging_dpc(p, "dpc");
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 107, {dpc_a, routine, 7});
        p.kernel(cpu, 113, {timer_a, 0});
        // A due time of zero has already been reached, yet the timer waits for the scheduler pass
        // that the yield brings. Its DPC runs in that same yield, with its context 7 and zeros
        // where a direct queue call would put its two arguments.
        timer_call(p, cpu, timer_a, 0, dpc_a);
        p.yield(cpu);
        EXPECT_EQ(p.load32(timer_a + 4), 1U);
        EXPECT_FALSE(p.state->timers.contains(timer_a));
        // Cancelling an expired timer reports it unset and leaves it signalled.
        EXPECT_EQ(p.kernel(cpu, 97, {timer_a}), 0U);
        EXPECT_EQ(p.load32(timer_a + 4), 1U);
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, std::vector<std::string>{fmt::format("dpc {:X} 7 0 0 irql=2", dpc_a)});
}

TEST(Timers, TimersExpireInAddressOrderAndDpcsRunInThatOrder)
{
    GuestProgram p;
    const std::uint32_t first = logging_dpc(p, "a");
    const std::uint32_t second = logging_dpc(p, "b");
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 107, {dpc_a, first, 0});
        p.kernel(cpu, 107, {dpc_b, second, 0});
        p.kernel(cpu, 113, {timer_a, 0});
        p.kernel(cpu, 113, {timer_b, 0});
        // timer_b is set first and is also due first, after 1 µs against 2 µs. Neither order would
        // put "a" ahead of "b"; the lower address of timer_a does.
        timer_call(p, cpu, timer_b, -10, dpc_b);
        timer_call(p, cpu, timer_a, -20, dpc_a);
        // Both deadlines must be behind the clock before the yield, so that the timers expire in
        // one pass. In separate passes the deadlines would decide the order.
        p.now += millisecond;
        p.yield(cpu);
    });
    p.run();
    // Stops the test here if an entry is missing, since the checks below index both.
    ASSERT_EQ(p.log.size(), 2U);
    EXPECT_EQ(p.log[0].substr(0, 2), "a ");
    EXPECT_EQ(p.log[1].substr(0, 2), "b ");
}

TEST(Timers, PeriodicTimerFiresOncePerLatePassAndRestartsFromIt)
{
    GuestProgram p;
    const std::uint32_t routine = p.function([&](Cpu&) {
        p.log.push_back(std::to_string((p.now - p.state->start_time) / millisecond));
    });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 107, {dpc_a, routine, 0});
        p.kernel(cpu, 113, {timer_a, 0});
        timer_call(p, cpu, timer_a, -16 * 10'000, dpc_a, 16);
        // The instants 16, 32 and 48 ms have all gone by, but the late pass fires the timer once.
        // The next deadline counts from that pass: 50 + 16 = 66 ms, not 64.
        p.now += 50 * millisecond;
        p.yield(cpu);
        EXPECT_EQ(p.state->timers.at(timer_a).deadline, p.state->start_time + 66 * millisecond);
        // The time-out ends this wait at 70 ms, after the firing at 66 and before the one due at
        // 82, so exactly one more entry is logged.
        std::int64_t wait = -20 * 10'000;
        p.wait(cpu, objects_area + 0x800, &wait);
        // Without the cancel the timer would still be set, with its next expiry at 82 ms.
        p.kernel(cpu, 97, {timer_a});
    });
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    EXPECT_EQ(p.log, (std::vector<std::string>{"50", "66"}));
}

TEST(Timers, SynchronizationTimerGoesToItsWaiterNotificationTimerStays)
{
    // Type 0 is a notification timer and type 1 a synchronization timer.
    for (const std::uint32_t type : {0U, 1U}) {
        GuestProgram p;
        const std::uint32_t sleeper = p.function([&](Cpu& cpu) {
            p.log.push_back(std::to_string(p.wait(cpu, timer_a)));
        });
        p.boot([&](Cpu& cpu) {
            p.kernel(cpu, 113, {timer_a, type});
            p.spawn(cpu, sleeper);
            // No DPC is attached, so the expiry of the timer object itself has to wake the
            // sleeper.
            timer_call(p, cpu, timer_a, -10 * 10'000, 0);
        });
        EXPECT_EQ(p.run().boundary, "");
        EXPECT_EQ(p.log, std::vector<std::string>{"0"});
        // The notification timer stays signalled after its waiter is released; the synchronization
        // timer is reset by the wait that takes it.
        EXPECT_EQ(p.load32(timer_a + 4), type == 0 ? 1U : 0U);
        // With the boot thread finished and the sleeper blocked, the idle scheduler moves the
        // clock to exactly the deadline.
        EXPECT_EQ(p.now - p.state->start_time, 10 * millisecond);
    }
}

// A guest program whose game starts its graphics library, which names the callback variable
// and starts the ticks.
struct GraphicsProgram : GuestProgram {
    GraphicsProgram() { add_graphics_setup_helpers(*this); }
    // Call this after `boot` has been given its body and before `run`. The device is placed once
    // `start` has returned.
    void start_with_graphics(std::function<void(Xbox::HostProvider&)> edit = {})
    {
        start(std::move(edit));
        place_graphics_device(*this);
    }
    // From the boot body: the library's start, then the game's callback in its variable.
    void register_callback(Cpu& cpu, std::uint32_t callback)
    {
        start_graphics_library(*this, cpu);
        // Storing the routine's guest address turns delivery on, and storing 0 turns it off again.
        store32(graphics_globals::vblank_callback_variable, callback);
    }
};

TEST(VerticalBlank, CallbackGetsTheLatestTickOnACopiedRecord)
{
    GraphicsProgram p;
    const std::uint32_t callback = p.function([&](Cpu& cpu) {
        const std::uint32_t e = cpu.registers[esp];
        EXPECT_EQ(e, p.current()->cpu.registers[esp] - 64);
        // The callback's argument is a pointer to a record, whose first three words are the tick
        // number, the swap count and the flags.
        const std::uint32_t record = p.load32(e + 4);
        p.log.push_back(fmt::format("tick {} swaps {} flags {} irql={}", p.load32(record),
                                    p.load32(record + 4), p.load32(record + 8),
                                    Xbox::thread_irql(*p.state, *p.current())));
        cpu.registers[esi] = 0xBAD;
    });
    p.boot([&](Cpu& cpu) {
        p.register_callback(cpu, callback);
        cpu.registers[esi] = 0x600D;
        // Three ticks pass during one slice: one delivery, with the latest tick number.
        p.now += 50 * millisecond;
        p.yield(cpu);
        EXPECT_EQ(cpu.registers[esi], 0x600DU);
        // Ticks fall at about 16.7, 33.3, 50 and 66.7 ms. The first yield has just reached tick 3,
        // and 55 ms brings no further one, so the second yield must deliver nothing.
        p.now += 5 * millisecond;
        p.yield(cpu);
    });
    p.start_with_graphics();
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(p.log, std::vector<std::string>{"tick 3 swaps 0 flags 0 irql=2"});
    EXPECT_EQ(result.vblank_callbacks, 1U);
    EXPECT_EQ(p.load32(Xbox::vblank_flag_address), 1U);
}

TEST(VerticalBlank, NotDeliveredWhenNoThreadTakesInterrupts)
{
    GraphicsProgram p;
    const std::uint32_t callback = p.function([&](Cpu&) { p.log.push_back("vblank"); });
    p.boot([&](Cpu& cpu) {
        p.register_callback(cpu, callback);
        // The boot thread is the sole thread here, so clearing its interrupt flag leaves none to
        // borrow when the first tick passes.
        cpu.flags &= ~Xbox::interrupt_flag;
        p.now += 20 * millisecond;
        p.yield(cpu);
        // The lost tick is not delivered later.
        cpu.flags |= Xbox::interrupt_flag;
        // The clock still stands at 20 ms, before the second tick at about 33.3 ms, so a callback
        // here could only be the missed tick.
        p.yield(cpu);
    });
    p.start_with_graphics();
    EXPECT_EQ(p.run().vblank_callbacks, 0U);
    EXPECT_TRUE(p.log.empty());
}

TEST(VerticalBlank, IdleSchedulerWakesForTheNextTick)
{
    GraphicsProgram p;
    const std::uint32_t callback = p.function([&](Cpu& cpu) {
        p.log.push_back(std::to_string(p.now - p.state->start_time));
        // The boot thread waits on this event without a time-out, so this signal is what ends its
        // wait.
        Xbox::set_signal_state(*p.state, objects_area + 0x800, 1);
    });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {objects_area + 0x800, 1, 0});
        p.register_callback(cpu, callback);
        // No thread can run now, so the scheduler must advance the clock to the tick instead of
        // ending the run. A sixtieth of a second, rounded up, is the 16,666,667 ns in the log.
        p.wait(cpu, objects_area + 0x800);
        p.store32(graphics_globals::vblank_callback_variable, 0);
    });
    p.start_with_graphics();
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, std::vector<std::string>{"16666667"});
}

// Without a callback each blank still signals the library's blank event: a thread that waits
// on it, with nothing else to wake it, is woken at every next tick instead of ending the run.
TEST(VerticalBlank, BlankEventWakesItsWaiterWithoutACallback)
{
    GraphicsProgram p;
    p.boot([&](Cpu& cpu) {
        start_graphics_library(p, cpu);
        // The second round has to block again until 33,333,334 ns, which shows that the first wait
        // does not leave the event signalled.
        for (int frame = 0; frame < 2; ++frame) {
            const std::uint32_t status = p.wait(cpu, graphics_globals::vblank_event);
            p.log.push_back(fmt::format("{} at {}", status, p.now - p.state->vblank_epoch));
        }
    });
    p.start_with_graphics();
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(result.boundary, "");
    EXPECT_EQ(p.log, (std::vector<std::string>{"0 at 16666667", "0 at 33333334"}));
    EXPECT_EQ(result.vblank_callbacks, 0U);
}

TEST(VerticalBlank, CallbackMustKeepItsAbiAndFitTheBorrowedStack)
{
    struct Case {
        // The number of argument bytes the callback removes from the stack when it returns. It is
        // expected to remove none, so 4 breaks the convention.
        std::uint32_t pops;
        bool low_stack;
        const char* boundary;
    };
    const Case cases[] = {
        {4, false, "Native boundary at 0xFFFFFFF0: vertical-blank callback has an unexpected ABI"},
        {0, true, "Native boundary at 0x{:08X}: vertical-blank callback exhausted its guest stack"},
    };
    for (const Case& c : cases) {
        GraphicsProgram p;
        const std::uint32_t callback = p.function([&](Cpu&) { p.log.push_back("vblank"); }, c.pops);
        p.boot([&](Cpu& cpu) {
            p.register_callback(cpu, callback);
            // Makes one tick due, so that the yield attempts a delivery.
            p.now += 20 * millisecond;
            const std::uint32_t saved = cpu.registers[esp];
            if (c.low_stack)
                cpu.registers[esp] = p.current()->stack_base + 0x100;
            p.yield(cpu);
            cpu.registers[esp] = saved;
        });
        p.start_with_graphics();
        const Xbox::BootResult result = p.run();
        // The format text is chosen at run time, hence fmt::runtime. The first text has no
        // placeholder, and fmt ignores the unused address.
        EXPECT_EQ(result.boundary, fmt::format(fmt::runtime(c.boundary), callback));
        EXPECT_EQ(Xbox::thread_irql(*p.state, p.thread(0)), 0U);
        // Neither failed attempt is counted as a delivered callback.
        EXPECT_EQ(result.vblank_callbacks, 0U);
    }
}

} // namespace
} // namespace qorn::test
