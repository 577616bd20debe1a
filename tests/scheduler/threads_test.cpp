// Creating guest threads, their priority and suspension, IRQL and clocks, delays, user
// callbacks, critical sections, the I/O completion dispatcher and the shutdown list.
#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "kernel/dispatcher.h"
#include "kernel/frame_clock.h"
#include "kernel/guest_callback.h"
#include "runtime/exceptions.h"
#include "runtime/fixtures.h"
#include "support/guest_program.h"

namespace qorn::test {
namespace {

// The critical section's fields are used up to offset 24, so the scratch area 0x100 bytes further
// on cannot overlap them.
constexpr std::uint32_t section = objects_area;
constexpr std::uint32_t scratch = objects_area + 0x100;
// The simulated clock counts nanoseconds.
constexpr std::int64_t millisecond = 1'000'000;

std::string hex(std::uint32_t value) { return fmt::format("{:X}", value); }

TEST(GuestThreads, CreationLaysOutTheThreadPageAndStack)
{
    GuestProgram p;
    p.start();
    Xbox::State& state = *p.state;
    // Asks for a stack of 0x3000 bytes, 0x40 bytes of thread-local storage and a suspended start.
    // The start routine is 0x11000 with context 0xC7, and the system routine is 0x22000.
    Xbox::GuestThread& t = Xbox::create_guest_thread(state, 0x11000, 0xC7, 0x22000, 0x3000, 0x40,
                                                     true, false);
    EXPECT_EQ(t.thread_object & 0x80000000, 0x80000000U);
    EXPECT_EQ(t.processor_block, t.thread_object + 0x400);
    const std::uint32_t top = t.stack_base + 0x3000;
    EXPECT_EQ(p.load32(t.thread_object) & 0xFF, 6U);
    EXPECT_EQ(p.load32(t.thread_object + 0x1C), top);
    EXPECT_EQ(p.load32(t.thread_object + 0x20), t.stack_base);
    // Thread-local storage is taken from the top of the stack, so the usable stack begins 0x40
    // bytes below the top.
    EXPECT_EQ(p.load32(t.thread_object + 0x28), top - 0x40);
    EXPECT_EQ(p.load32(t.thread_object + 0x70) & 0xFF, 8U);
    EXPECT_EQ(p.load32(t.processor_block), 0xFFFFFFFFU);
    // The block holds its own address because fs_base points at it: guest code that reads this
    // field through fs gets an ordinary pointer to the block.
    EXPECT_EQ(p.load32(t.processor_block + 0x18), t.processor_block);
    EXPECT_EQ(p.load32(t.processor_block + 0x28), t.thread_object);
    EXPECT_EQ(state.allocations.at(t.stack_base).kind, Xbox::AllocationKind::thread_stack);
    // With a system routine it receives the start routine and context.
    const std::uint32_t e = t.cpu.registers[esp];
    // The start is rounded down to 16 bytes, then 16 more are reserved for the return address and
    // the arguments. From a top at offset 0x3000 this gives 0x2FC0 and then 0x2FB0.
    EXPECT_EQ(e, ((top - 0x40) & ~15U) - 16);
    EXPECT_EQ(p.load32(e), Xbox::return_sentinel);
    EXPECT_EQ(p.load32(e + 4), 0x11000U);
    EXPECT_EQ(p.load32(e + 8), 0xC7U);
    EXPECT_EQ(t.cpu.fs_base, t.processor_block);
    EXPECT_EQ(t.cpu.checkpoint_hook, &Xbox::thread_periodic_hook);
    EXPECT_EQ(t.cpu.gdt_base, state.gdt_address);
    EXPECT_TRUE(t.suspended);
    EXPECT_EQ(t.suspend_count, 1U);
    // The first thread gets id 4. The next one gets 8, as the creation service test below shows.
    EXPECT_EQ(t.id, 4U);
}

TEST(GuestThreads, StackAndTlsSizesAreChecked)
{
    struct Case {
        std::uint32_t stack, tls;
        const char* error;
        std::uint32_t size;
    };
    // Sizes are rounded up to whole pages, and 0 selects 0x10000. Thread-local storage must leave
    // at least 32 bytes of the stack: 0x1000 - 32 fits and one byte more does not. A huge value
    // must fail instead of wrapping round. 0xFFFFF001 cannot be rounded up within 32 bits and
    // fails with a different text from 0xFFFFF000, which is already a whole page count.
    const Case cases[] = {
        {0, 0, "", 0x10000},
        {1, 0, "", 0x1000},
        {0x1000, 0x1000 - 32, "", 0x1000},
        {0x1000, 0x1000 - 31, "Cannot allocate a native guest thread", 0},
        {0x1000, 0xFFFFFFF0, "Cannot allocate a native guest thread", 0},
        {0xFFFFF000, 0, "Cannot allocate a native guest thread", 0},
        {0xFFFFF001, 0, "Invalid guest allocation alignment or size", 0},
    };
    for (const Case& c : cases) {
        GuestProgram p;
        p.start();
        EXPECT_EQ(error_of([&] {
                      Xbox::GuestThread& t = Xbox::create_guest_thread(*p.state, 0x11000, 0, 0,
                                                                       c.stack, c.tls, false, false);
                      // Runs only when creation succeeds, so the size 0 in the failing cases is
                      // never compared.
                      EXPECT_EQ(t.stack_size, c.size);
                  }),
                  c.error)
            << c.stack << " " << c.tls;
    }
}

TEST(GuestThreads, SixtyFourThreadsPerRunEvenAfterTheyEnd)
{
    GuestProgram p;
    const std::uint32_t quick = p.function([](Cpu&) {});
    p.boot([&](Cpu& cpu) {
        // These 63 and the boot thread make 64.
        for (int i = 0; i < 63; ++i)
            p.spawn(cpu, quick);
        // Lets the new threads run to their end. They still count afterwards, so the next spawn is
        // the 65th and is refused.
        p.let_others_run(cpu);
        p.log.push_back(std::to_string(p.state->threads.size()));
        p.spawn(cpu, quick);
    });
    EXPECT_EQ(p.run().boundary, "Native boundary at 0xFFF00FF0: native thread limit exceeded");
    EXPECT_EQ(p.log, std::vector<std::string>{"64"});
}

TEST(GuestThreads, CreationServiceRefusesWhatItCannotHonour)
{
    GuestProgram p;
    const std::uint32_t child = p.function([&](Cpu& cpu) {
        // The first argument lies just above the return address. Without a system routine it is
        // the context passed at creation, here 0xAB.
        p.log.push_back(hex(p.load32(cpu.registers[esp] + 4)));
        cpu.registers[eax] = 0;
    });
    p.boot([&](Cpu& cpu) {
        // The service writes the new handle to the first address and the thread id to the fifth
        // argument's address. The handle leads to the same thread object as the program's own
        // list.
        EXPECT_EQ(p.kernel(cpu, 255, {scratch, 0, 0, 0, scratch + 4, child, 0xAB, 0, 0, 0}), 0U);
        EXPECT_EQ(p.load32(scratch), 0x100U);
        EXPECT_EQ(p.load32(scratch + 4), 8U);
        EXPECT_EQ(p.state->handles.at(0x100).thread, &p.thread(1));
        EXPECT_EQ(p.kernel(cpu, 104, {}), p.thread(0).thread_object);
        // The child has to run now, because the next call stops the run.
        p.let_others_run(cpu);
        // The nonzero ninth argument asks for something the service does not support. It stops the
        // run instead of returning a status to the guest.
        p.kernel(cpu, 255, {scratch, 0, 0, 0, 0, child, 0, 0, 1, 0});
    });
    EXPECT_EQ(p.run().boundary, "Native boundary at 0xFFF00FF0: thread extension or "
                                "debugger-thread contract is unsupported");
    EXPECT_EQ(p.log, std::vector<std::string>{"AB"});
}

TEST(Priorities, BasePriorityAndBoost)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        const std::uint32_t self = p.kernel(cpu, 104, {});
        EXPECT_EQ(p.kernel(cpu, 124, {self}), 0U);
        // The service returns the previous offset from the base of 8, and the resulting priority
        // is kept between 1 and 15. An offset of 100 gives 15, so the next call returns 7. An
        // offset of -100 gives 1, so the one after returns -7. An offset of -8 would give 0 and is
        // raised to 1 again, hence the final -7.
        EXPECT_EQ(p.kernel(cpu, 143, {self, 100}), 0U);
        EXPECT_EQ(p.load32(self + 0x70) & 0xFF, 15U);
        EXPECT_EQ(p.kernel(cpu, 143, {self, static_cast<std::uint32_t>(-100)}), 7U);
        EXPECT_EQ(p.load32(self + 0x70) & 0xFF, 1U);
        EXPECT_EQ(p.kernel(cpu, 143, {self, static_cast<std::uint32_t>(-8)}), static_cast<std::uint32_t>(-7));
        EXPECT_EQ(p.kernel(cpu, 124, {self}), static_cast<std::uint32_t>(-7));
        // The service returns the previous setting as 0 or 1: after a 5 was stored, the next call
        // returns 1, not 5.
        EXPECT_EQ(p.kernel(cpu, 144, {self, 5}), 0U);
        EXPECT_EQ(p.kernel(cpu, 144, {self, 0}), 1U);
        // The scratch area is no thread object, so this call stops the run.
        p.kernel(cpu, 144, {scratch, 1});
    });
    EXPECT_EQ(p.run().boundary,
              "Native boundary at 0xFFF00900: disable-boost target is not a native thread");
}

TEST(Suspension, CountsLimitsAndHandles)
{
    GuestProgram p;
    const std::uint32_t child = p.function([&](Cpu&) { p.log.push_back("child"); });
    p.boot([&](Cpu& cpu) {
        const std::uint32_t handle = p.spawn(cpu, child, 0, false);
        // 127 is the highest suspend count. The next call is refused with a status, and the count
        // stays where it was.
        for (std::uint32_t i = 0; i < 127; ++i)
            ASSERT_EQ(p.kernel(cpu, 231, {handle, 0}), 0U);
        EXPECT_EQ(p.kernel(cpu, 231, {handle, scratch}), 0xC000004AU);
        EXPECT_EQ(p.thread(1).suspend_count, 127U);
        EXPECT_EQ(p.kernel(cpu, 231, {0x4444, 0}), 0xC0000008U);
        EXPECT_EQ(p.kernel(cpu, 224, {0x4444, 0}), 0xC0000008U);
        // Takes the count from 127 down to 1. The thread must still be parked then, which the
        // empty log proves. Only the resume after that lets it run.
        for (std::uint32_t i = 127; i > 1; --i)
            p.kernel(cpu, 224, {handle, 0});
        p.let_others_run(cpu);
        EXPECT_TRUE(p.log.empty());
        EXPECT_EQ(p.kernel(cpu, 224, {handle, scratch}), 0U);
        // The service writes the count from before the call, so the last effective resume reports
        // 1.
        EXPECT_EQ(p.load32(scratch), 1U);
        p.let_others_run(cpu);
        EXPECT_EQ(p.log, std::vector<std::string>{"child"});
        // Resuming a thread that is not suspended changes nothing.
        EXPECT_EQ(p.kernel(cpu, 224, {handle, scratch}), 0U);
        EXPECT_EQ(p.load32(scratch), 0U);
    });
    EXPECT_EQ(p.run().boundary, "");
}

TEST(Suspension, SelfSuspensionReturnsAfterAnotherThreadResumes)
{
    GuestProgram p;
    std::uint32_t boot_handle = 0;
    const std::uint32_t resumer = p.function([&](Cpu& cpu) {
        p.log.push_back("resumer");
        p.kernel(cpu, 224, {boot_handle, 0});
    });
    p.boot([&](Cpu& cpu) {
        // Filled with a nonzero value first, so that the 0 read back at the end must have been
        // written by the service.
        p.store32(scratch, 0xFFFF);
        // The boot thread needs a real handle here, since the pseudo handle used below would name
        // the resumer if the resumer passed it.
        boot_handle = p.state->new_handle(Xbox::State::ObjectEntry{
            Xbox::ObjectKind::thread, p.current()->thread_object, p.current(), nullptr});
        // Spawning does not switch threads. The resumer gets its turn once the boot thread has
        // suspended itself, so "resumer" is logged before the suspend call returns.
        p.spawn(cpu, resumer);
        // The pseudo handle names the calling thread.
        p.log.push_back(hex(p.kernel(cpu, 231, {0xFFFFFFFE, scratch})));
        p.log.push_back(hex(p.load32(scratch)));
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, (std::vector<std::string>{"resumer", "0", "0"}));
}

TEST(Irql, RaiseLowerAndPerThreadLevels)
{
    GuestProgram p;
    const std::uint32_t other = p.function([&](Cpu& cpu) {
        p.log.push_back(fmt::format("other {}", p.kernel(cpu, 103, {})));
    });
    p.boot([&](Cpu& cpu) {
        // The new level is passed in ecx, and only its low byte counts: 0x102 sets level 2. The
        // return value is the level before the call.
        cpu.registers[ecx] = 0x102;
        EXPECT_EQ(p.kernel(cpu, 160, {}), 0U);
        EXPECT_EQ(p.kernel(cpu, 103, {}), 2U);
        cpu.registers[ecx] = 1;
        EXPECT_EQ(p.kernel(cpu, 160, {}), 2U);
        // Lowering the level returns nothing and must leave eax as it was, so a marker is put
        // there first.
        cpu.registers[eax] = 0x5A5A;
        cpu.registers[ecx] = 0;
        EXPECT_EQ(p.kernel(cpu, 161, {}), 0x5A5AU);
        EXPECT_EQ(p.kernel(cpu, 129, {}), 0U);
        // Created while its creator is at a raised level, the new thread must still start at level
        // 0. Each thread has a level of its own.
        p.spawn(cpu, other);
        cpu.registers[ecx] = 0;
        p.kernel(cpu, 161, {});
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, std::vector<std::string>{"other 0"});
}

TEST(Clocks, CounterFrequencyAndSystemTime)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        // 64-bit results come back in edx and eax. A frequency of 1'000'000'000 means that the
        // counter can be the simulated nanosecond clock without conversion.
        p.kernel(cpu, 127, {});
        EXPECT_EQ(cpu.registers[eax], 1'000'000'000U);
        EXPECT_EQ(cpu.registers[edx], 0U);
        // The value needs more than 32 bits, so both halves are tested: 0x3456789A belongs in eax
        // and 0x12 in edx.
        p.now = 0x123456789A;
        p.kernel(cpu, 126, {});
        EXPECT_EQ(cpu.registers[eax], 0x3456789AU);
        EXPECT_EQ(cpu.registers[edx], 0x12U);
        cpu.registers[eax] = 0x77;
        // The system time is written through a pointer, so eax must survive the call and the stack
        // must be balanced afterwards.
        const std::uint32_t before = cpu.registers[esp];
        EXPECT_EQ(p.kernel(cpu, 128, {scratch}), 0x77U);
        EXPECT_EQ(cpu.registers[esp], before);
        EXPECT_EQ(p.load32(scratch + 4), 0x01D00000U);
    });
    p.start();
    // Replaced before the run, so the boot thread reads this fixed time. Its high half is what the
    // test finds at scratch + 4.
    p.state->time_source.system = [] { return std::uint64_t{0x01D0000000000000}; };
    p.run();
}

TEST(Delays, IntervalsModesAndAlerts)
{
    GuestProgram p;
    // The 12 is the number of argument bytes that the routine removes from the stack when it
    // returns.
    const std::uint32_t apc = p.function([&](Cpu&) { p.log.push_back("apc"); }, 12);
    auto delay = [&](Cpu& cpu, std::uint32_t mode, std::uint32_t alertable, std::int64_t interval) {
        // The interval goes to guest memory as two 32-bit halves. Negative values are relative in
        // units of 100 ns, so -10'000 is 1 ms. The 5 used below is an absolute time that has long
        // passed, so that call does not wait.
        p.store32(scratch, static_cast<std::uint32_t>(interval));
        p.store32(scratch + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(interval) >> 32));
        const std::int64_t start = p.now;
        const std::uint32_t status = p.kernel(cpu, 99, {mode, alertable, scratch});
        p.log.push_back(fmt::format("{:X} after {}", status, (p.now - start) / millisecond));
    };
    p.boot([&](Cpu& cpu) {
        delay(cpu, 0, 0, 0);
        delay(cpu, 0, 0, -10'000);
        delay(cpu, 0, 0, 5);
        // Mode 2 is not valid and is refused at once, without a delay.
        delay(cpu, 2, 0, -10'000);
        // The queued call is not delivered in mode 0, even though that delay is alertable: it
        // sleeps its full 2 ms. The same delay in mode 1 runs the call at once and returns 0xC0
        // without sleeping.
        p.current()->user_apcs.push_back({apc, 0, 0});
        delay(cpu, 0, 1, -20'000);
        delay(cpu, 1, 1, -20'000);
    });
    EXPECT_EQ(p.run().boundary, "");
    // Log values are in units of 1 ms.
    EXPECT_EQ(p.log, (std::vector<std::string>{"0 after 0", "0 after 1", "0 after 0",
                                               "C000000D after 0", "0 after 2", "apc",
                                               "C0 after 0"}));
}

TEST(Delays, ForeverSleepEndsWhenTheRunStops)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        // The two halves form a value one above the most negative 64-bit number. At 100 ns a unit
        // its length in nanoseconds does not fit in 64 bits. It counts as a wait without a
        // deadline, so the run stops instead of sleeping.
        p.store32(scratch, 1);
        p.store32(scratch + 4, 0x80000000);
        p.kernel(cpu, 99, {1, 1, scratch});
        p.log.push_back("woke");
    });
    EXPECT_EQ(p.run().boundary, "All native guest threads are waiting without a signal source");
    EXPECT_TRUE(p.log.empty());
}

TEST(Callbacks, RestoreEveryRegisterAndCheckTheirConvention)
{
    GuestProgram p;
    const std::uint32_t callee_cleans = p.function([&](Cpu& cpu) {
        for (std::size_t r = 0; r < 8; ++r) {
            // The stack pointer is spared because the routine still has to return through it.
            // Every other register is spoiled so that the restore can be seen.
            if (r != register_number(esp))
                cpu.registers[r] = 0xDEAD;
        }
        cpu.flags = 0;
    }, 12);
    const std::uint32_t caller_cleans = p.function([](Cpu&) {}, 0);
    p.boot([&](Cpu& cpu) {
        const Cpu before = cpu;
        // The last argument says who removes the arguments. With false the routine must have
        // removed all 12 bytes itself, and with true the caller does it.
        Xbox::call_guest_callback(*p.state, cpu, callee_cleans, {1, 2, 3}, false);
        EXPECT_EQ(std::memcmp(before.registers.data(), cpu.registers.data(), sizeof cpu.registers), 0);
        EXPECT_EQ(cpu.eip, before.eip);
        EXPECT_EQ(cpu.flags, before.flags);
        Xbox::call_guest_callback(*p.state, cpu, caller_cleans, {1}, true);
        // A routine that removes nothing is called as if it did. The mismatch shows in the stack
        // pointer and is an error, but the registers are still restored, as the comparison below
        // checks.
        EXPECT_EQ(error_of([&] { Xbox::call_guest_callback(*p.state, cpu, caller_cleans, {1}, false); }),
                  fmt::format("Native boundary at 0x{:08X}: user callback has an unexpected return convention",
                              caller_cleans));
        EXPECT_EQ(std::memcmp(before.registers.data(), cpu.registers.data(), sizeof cpu.registers), 0);
        // Leaves room for the three argument words and 255 more bytes above the stack base, which
        // is too little for a callback, so the call is refused.
        cpu.registers[esp] = p.current()->stack_base + 4 * 3 + 255;
        EXPECT_EQ(error_of([&] { Xbox::call_guest_callback(*p.state, cpu, caller_cleans, {1, 2, 3}, true); }),
                  fmt::format("Native boundary at 0x{:08X}: user callback exhausted its guest stack",
                              caller_cleans));
        // The boot thread needs its own stack pointer back to return to the sentinel.
        cpu.registers[esp] = before.registers[esp];
    });
    EXPECT_EQ(p.run().boundary, "");
}

TEST(Callbacks, ApcDeliveryIsBounded)
{
    GuestProgram p;
    // Declared before the routine and captured by reference, because the routine queues its own
    // address, which is known only after it has been registered.
    std::uint32_t apc = 0;
    apc = p.function([&](Cpu&) { p.current()->user_apcs.push_back({apc, 0, 0}); }, 12);
    p.boot([&](Cpu& cpu) {
        // Each delivery queues the next one, so the queue never runs empty and the wait would
        // never come to an end. The limit stops the run after 1024 deliveries.
        p.current()->user_apcs.push_back({apc, 0, 0});
        p.wait(cpu, scratch, nullptr, true);
    });
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(result.boundary,
              "Native boundary at 0xFFF009F0: user APC delivery exceeded its bounded work limit");
    EXPECT_EQ(result.apcs_delivered, 1024U);
}

TEST(CriticalSections, RecursionOwnershipAndHandOver)
{
    GuestProgram p;
    const std::uint32_t second = p.function([&](Cpu& cpu) {
        // A try that fails returns 0 and leaves the lock count alone. The enter call after it does
        // raise the count and blocks.
        EXPECT_EQ(p.kernel(cpu, 306, {section}), 0U);
        p.log.push_back("b enters");
        p.kernel(cpu, 277, {section});
        p.log.push_back("b owns");
        p.kernel(cpu, 294, {section});
    });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 291, {section});
        EXPECT_EQ(p.load32(section), 0x00040001U);
        // The count at offset 16 is -1 for a free section. Each enter adds one, recursive or not,
        // and so does each waiting thread: two enters by the owner and one waiter make 2.
        EXPECT_EQ(p.load32(section + 16), 0xFFFFFFFFU);
        p.kernel(cpu, 277, {section});
        EXPECT_EQ(p.kernel(cpu, 306, {section}), 1U);
        EXPECT_EQ(p.load32(section + 20), 2U);
        EXPECT_EQ(p.load32(section + 24), p.current()->thread_object);
        p.spawn(cpu, second);
        p.let_others_run(cpu);
        EXPECT_EQ(p.load32(section + 16), 2U);
        p.kernel(cpu, 294, {section});
        EXPECT_EQ(p.load32(section + 24), p.current()->thread_object);
        // Matches the second enter, so the section is given up here. The first release merely
        // undid the recursion and kept the owner.
        p.kernel(cpu, 294, {section});
        // The waiter has been released but has not run yet, so for the moment nobody owns the
        // section. It takes ownership during the yield below.
        EXPECT_EQ(p.load32(section + 24), 0U);
        p.log.push_back("a left");
        p.yield(cpu);
        p.log.push_back(fmt::format("lock {}", static_cast<std::int32_t>(p.load32(section + 16))));
        // The boot thread no longer owns the section, so this extra release stops the run.
        p.kernel(cpu, 294, {section});
    });
    EXPECT_EQ(p.run().boundary,
              "Native boundary at 0xFFF01260: critical section released without ownership");
    EXPECT_EQ(p.log, (std::vector<std::string>{"b enters", "a left", "b owns", "lock -1"}));
}

TEST(CompletionDispatcher, PassesTheErrorCodeInformationAndBlock)
{
    GuestProgram p;
    const std::uint32_t routine = p.function([&](Cpu& cpu) {
        const std::uint32_t e = cpu.registers[esp];
        p.log.push_back(fmt::format("{} {} {:X}", p.load32(e + 4), p.load32(e + 8), p.load32(e + 12)));
        // The dispatcher must hide this value: its caller still finds 0x55 in eax.
        cpu.registers[eax] = 0x999;
    }, 12);
    p.boot([&](Cpu& cpu) {
        p.store32(scratch, 0);
        p.store32(scratch + 4, 512);
        cpu.registers[eax] = 0x55;
        EXPECT_EQ(p.kernel(cpu, 232, {routine, scratch, 0}), 0x55U);
        // The routine receives a translated error code, not the status itself: 0xC0000034 becomes
        // 2, the same result as the direct call of the translation below. 0x80000005 is passed on
        // as 0, like success. The information value 512 is passed on in all three cases.
        p.store32(scratch, 0xC0000034);
        p.kernel(cpu, 232, {routine, scratch, 0});
        p.store32(scratch, 0x80000005);
        p.kernel(cpu, 232, {routine, scratch, 0});
        EXPECT_EQ(p.kernel(cpu, 301, {0xC0000034}), 2U);
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, (std::vector<std::string>{fmt::format("0 512 {:X}", scratch),
                                               fmt::format("2 512 {:X}", scratch),
                                               fmt::format("0 512 {:X}", scratch)}));
}

TEST(ShutdownList, SortedByPriorityAndLinkedFromTheHead)
{
    GuestProgram p;
    const std::uint32_t low = scratch, high1 = scratch + 0x20, high2 = scratch + 0x40;
    p.boot([&](Cpu& cpu) {
        p.store32(low + 4, 1);
        p.store32(high1 + 4, 5);
        p.store32(high2 + 4, 5);
        // The record registered twice must appear once. Among equal priorities the later
        // registration goes first, so high2 comes before high1.
        for (std::uint32_t record : {low, high1, high2, high1})
            p.kernel(cpu, 47, {record, 1});
    });
    p.run();
    const std::uint32_t head = p.state->shutdown_list_head;
    EXPECT_EQ(p.state->shutdown_registrations, (std::vector<std::uint32_t>{high2, high1, low}));
    // The links at offsets 8 and 12 point to the link fields of the neighbours, not to the start
    // of their records. The list is a ring: the last forward link and the first backward link lead
    // to the head.
    EXPECT_EQ(p.load32(head), high2 + 8);
    EXPECT_EQ(p.load32(high2 + 8), high1 + 8);
    EXPECT_EQ(p.load32(high1 + 8), low + 8);
    EXPECT_EQ(p.load32(low + 8), head);
    EXPECT_EQ(p.load32(head + 4), low + 8);
    EXPECT_EQ(p.load32(high1 + 12), high2 + 8);
    EXPECT_EQ(p.load32(high2 + 12), head);
}

TEST(ShutdownList, UnregisteringRelinksTheOthers)
{
    GuestProgram p;
    const std::uint32_t a = scratch, b = scratch + 0x20;
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 47, {a, 1});
        p.kernel(cpu, 47, {b, 1});
        // This record was never registered, so removing it must change nothing.
        p.kernel(cpu, 47, {scratch + 0x40, 0});
        p.kernel(cpu, 47, {a, 0});
        p.kernel(cpu, 47, {b, 0});
    });
    p.run();
    const std::uint32_t head = p.state->shutdown_list_head;
    EXPECT_TRUE(p.state->shutdown_registrations.empty());
    // An empty list is a head that points to itself in both directions.
    EXPECT_EQ(p.load32(head), head);
    EXPECT_EQ(p.load32(head + 4), head);
}

TEST(FrameClock, SixtyHertzOutsideSceneMode)
{
    GuestProgram p;
    std::vector<std::int64_t> ends;
    p.boot([&](Cpu& cpu) {
        // 61 frame ends enclose 60 intervals, which must add up to exactly one second. Steps of
        // 16'666'666 ns alone would fall 40 ns short, so some have to be one longer.
        for (int i = 0; i < 61; ++i) {
            Xbox::game_frame_clock(*p.state, cpu);
            ends.push_back(p.now);
        }
    });
    p.run();
    ASSERT_EQ(ends.size(), 61U);
    EXPECT_EQ(ends.back() - ends.front(), 1'000'000'000);
    for (std::size_t i = 1; i < ends.size(); ++i) {
        const std::int64_t step = ends[i] - ends[i - 1];
        EXPECT_TRUE(step == 16'666'666 || step == 16'666'667) << step;
    }
    EXPECT_EQ(p.state->steps, 61U);
    EXPECT_EQ(p.state->epochs, 1U);
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

TEST(FrameClock, MainSiteInSceneModeFollowsTheTargetRate)
{
    struct Case {
        std::uint32_t rate;
        std::int64_t low, high;
    };
    // 144 Hz gives steps of 6'944'444.4 ns, rounded either way. A target of 30 does not slow the
    // loop below 60 Hz, and a target of 0 means no waiting at all.
    const Case cases[] = {{144, 6'944'444, 6'944'445}, {30, 16'666'666, 16'666'667}, {0, 0, 0}};
    for (const Case& c : cases) {
        GuestProgram p;
        std::vector<std::int64_t> ends;
        p.boot([&](Cpu& cpu) {
            cpu.registers[esp] -= 4;
            // This word lies where a caller's return address would be. It marks the call as coming
            // from the main loop's frame site.
            p.store32(cpu.registers[esp], 0x00066E7D);
            for (int i = 0; i < 10; ++i) {
                Xbox::game_frame_clock(*p.state, cpu);
                ends.push_back(p.now);
            }
            // Removes the word again, so that the boot thread returns through the sentinel.
            cpu.registers[esp] += 4;
        });
        p.start([&](Xbox::HostProvider& host) {
            host.target_refresh_rate = [&] { return c.rate; };
        });
        p.state->scene_mode = true;
        p.run();
        for (std::size_t i = 1; i < ends.size(); ++i) {
            const std::int64_t step = ends[i] - ends[i - 1];
            EXPECT_TRUE(step == c.low || step == c.high) << c.rate << ": " << step;
        }
    }
}

TEST(FrameClock, LateFrameRestartsPacingFromItsEnd)
{
    GuestProgram p;
    std::vector<std::int64_t> ends;
    p.boot([&](Cpu& cpu) {
        cpu.registers[esp] -= 4;
        p.store32(cpu.registers[esp], 0x00066E7D);
        Xbox::game_frame_clock(*p.state, cpu);
        // 100 ms are more than fourteen intervals at 144 Hz. If the clock tried to catch up on
        // them, the frame after the late one would not wait either.
        p.now += 100 * millisecond;
        Xbox::game_frame_clock(*p.state, cpu);
        ends.push_back(p.now);
        Xbox::game_frame_clock(*p.state, cpu);
        ends.push_back(p.now);
        cpu.registers[esp] += 4;
    });
    p.start([&](Xbox::HostProvider& host) { host.target_refresh_rate = [] { return 144U; }; });
    p.state->scene_mode = true;
    p.run();
    ASSERT_EQ(ends.size(), 2U);
    // The late frame does not wait, and the next one is a whole interval after it.
    EXPECT_TRUE(ends[1] - ends[0] == 6'944'444 || ends[1] - ends[0] == 6'944'445);
}

TEST(FrameClock, DisplayPacedFrameDoesNotWaitAndYields)
{
    GuestProgram p;
    const std::uint32_t other = p.function([&](Cpu&) { p.log.push_back("other"); });
    p.boot([&](Cpu& cpu) {
        p.spawn(cpu, other);
        // Uses up the first thread's turn here. The second one is spawned afterwards and can run
        // only if the frame clock itself yields, which is why its entry comes before "frame after
        // 0".
        p.let_others_run(cpu);
        p.spawn(cpu, other);
        cpu.registers[esp] -= 4;
        p.store32(cpu.registers[esp], 0x00066E7D);
        const std::int64_t start = p.now;
        Xbox::game_frame_clock(*p.state, cpu);
        p.log.push_back(fmt::format("frame after {}", p.now - start));
        cpu.registers[esp] += 4;
    });
    p.start([&](Xbox::HostProvider& host) { host.display_paced = [] { return true; }; });
    p.state->scene_mode = true;
    p.run();
    EXPECT_EQ(p.log, (std::vector<std::string>{"other", "other", "frame after 0"}));
    EXPECT_TRUE(p.state->last_display_paced);
    // With the display setting the pace, the clock keeps no deadline of its own for a later frame
    // to continue from.
    EXPECT_FALSE(p.state->pace_valid);
}

TEST(FrameClock, OnlyCountedFramesRecordTheGamesHistory)
{
    GuestProgram p;
    std::vector<std::uint64_t> steps;
    std::vector<std::uint64_t> records;
    p.boot([&](Cpu& cpu) {
        // Waits of the main loop in scene mode, at its frame site.
        cpu.registers[esp] -= 4;
        p.store32(cpu.registers[esp], 0x00066E7D);
        // A frame between logic steps: the clocked loop did not step the game.
        frame_step = FrameStep{0.5f, 0.5f, false, 0.5f, false, 0.0f};
        Xbox::game_frame_clock(*p.state, cpu);
        steps.push_back(p.state->steps);
        records.push_back(p.state->mode_change_count);
        // The second frame does step the game, so the step count and the history both go from 0 to
        // 1. The first frame left both at 0.
        frame_step.logic = true;
        Xbox::game_frame_clock(*p.state, cpu);
        steps.push_back(p.state->steps);
        records.push_back(p.state->mode_change_count);
        // This variable does not belong to the program under test, so it is reset here or later
        // tests would inherit it.
        frame_step = FrameStep{};
        cpu.registers[esp] += 4;
    });
    p.start();
    p.state->scene_mode = true;
    p.run();
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(records, (std::vector<std::uint64_t>{0, 1}));
}

} // namespace
} // namespace qorn::test
