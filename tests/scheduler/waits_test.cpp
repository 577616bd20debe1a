// Dispatcher waits between guest threads: who an event or a semaphore count goes to, the
// atomicity of wait-all, time-outs, alertable waits, and waits and references by handle.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kernel/dispatcher.h"
#include "kernel/guest_callback.h"
#include "runtime/exceptions.h"
#include "runtime/fixtures.h"
#include "support/guest_program.h"

namespace qorn::test {
namespace {

// The wait list comes last because one test fills it with 65 words, 260 bytes that end at offset
// 0x184. Other objects in these tests start at 0x200.
constexpr std::uint32_t event_a = objects_area;
constexpr std::uint32_t event_b = objects_area + 0x20;
constexpr std::uint32_t semaphore = objects_area + 0x40;
constexpr std::uint32_t list = objects_area + 0x80;

// A waiter thread that logs "<name>=<status>" when its wait on `object` ends.
std::uint32_t waiter(GuestProgram& p, const char* name, std::uint32_t object)
{
    // `name` and `object` are captured by value, because the parameters are gone by the time a
    // guest thread runs this body.
    return p.function([&p, name, object](Cpu& cpu) {
        p.log.push_back(fmt::format("{}={}", name, p.wait(cpu, object)));
    });
}

TEST(Waits, SynchronizationEventGoesToTheEarliestWaiterOnly)
{
    GuestProgram p;
    const std::uint32_t first = waiter(p, "first", event_a);
    const std::uint32_t second = waiter(p, "second", event_a);
    p.boot([&](Cpu& cpu) {
        // The arguments after the address are the type and the initial state: type 1 is a
        // synchronization event, type 0 a notification event.
        p.kernel(cpu, 108, {event_a, 1, 0});
        p.spawn(cpu, first);
        p.spawn(cpu, second);
        // Both threads must be blocked before the event is set, or there would be no earliest
        // waiter to choose. They reach their waits in spawn order.
        p.let_others_run(cpu);
        // The call returns the previous state, 0. The event word also reads 0 afterwards, because
        // the signal is handed to the first waiter at once, before that thread has run.
        EXPECT_EQ(p.kernel(cpu, 145, {event_a, 0, 0}), 0U);
        EXPECT_EQ(p.load32(event_a + 4), 0U);
        p.yield(cpu);
        p.log.push_back("boot");
    });
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(p.log, (std::vector<std::string>{"first=0", "boot"}));
    // `second` is left waiting with nothing to wake it, so this ending is the expected one.
    EXPECT_EQ(result.boundary, "All native guest threads are waiting without a signal source");
}

TEST(Waits, NotificationEventReleasesEveryWaiterBeforeEitherRuns)
{
    GuestProgram p;
    const std::uint32_t first = waiter(p, "first", event_a);
    const std::uint32_t second = waiter(p, "second", event_a);
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {event_a, 0, 0});
        p.spawn(cpu, first);
        p.spawn(cpu, second);
        p.let_others_run(cpu);
        p.kernel(cpu, 145, {event_a, 0, 0});
        // Checked with no yield in between: the set call itself completes both waits and leaves
        // the threads ready. Index 0 is the boot thread, and spawned threads follow in spawn
        // order.
        EXPECT_EQ(p.thread(1).run_state, Xbox::run_ready);
        EXPECT_EQ(p.thread(2).run_state, Xbox::run_ready);
        // A notification event is not consumed by the waits it releases.
        EXPECT_EQ(p.load32(event_a + 4), 1U);
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, (std::vector<std::string>{"first=0", "second=0"}));
}

TEST(Waits, SemaphoreReleaseOfTwoCompletesTheTwoEarliestWaits)
{
    GuestProgram p;
    const std::uint32_t one = waiter(p, "one", semaphore);
    const std::uint32_t two = waiter(p, "two", semaphore);
    const std::uint32_t three = waiter(p, "three", semaphore);
    p.boot([&](Cpu& cpu) {
        // The semaphore starts with a count of 0 and a limit of 5.
        p.kernel(cpu, 112, {semaphore, 0, 5});
        for (std::uint32_t routine : {one, two, three})
            p.spawn(cpu, routine);
        p.let_others_run(cpu);
        // Waiters are served in order and take one count each, 2 to 1 to 0, so nothing is left for
        // `three` and the run ends with it blocked.
        Xbox::set_signal_state(*p.state, semaphore, 2);
        EXPECT_EQ(p.load32(semaphore + 4), 0U);
    });
    EXPECT_EQ(p.run().boundary, "All native guest threads are waiting without a signal source");
    EXPECT_EQ(p.log, (std::vector<std::string>{"one=0", "two=0"}));
}

TEST(Waits, WaitAllConsumesNothingUntilEveryObjectIsSignalled)
{
    GuestProgram p;
    const std::uint32_t both = p.function([&](Cpu& cpu) {
        // The wait list is an array of object addresses in guest memory, one word per object.
        p.store32(list, event_a);
        p.store32(list + 4, event_b);
        // The first three arguments are the number of objects, the list and the wait type, where 0
        // means wait for all and 1 wait for any.
        const std::uint32_t status = p.kernel(cpu, 158, {2, list, 0, 0, 0, 0, 0, 0});
        p.log.push_back(fmt::format("all={} a={} b={}", status, p.load32(event_a + 4),
                                    p.load32(event_b + 4)));
    });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {event_a, 1, 1});
        p.kernel(cpu, 108, {event_b, 1, 0});
        p.spawn(cpu, both);
        p.let_others_run(cpu);
        // Gives the waiter another turn in which a half-satisfied wait would show itself.
        p.yield(cpu);
        // Still blocked, and the signalled event was not taken.
        EXPECT_TRUE(p.log.empty());
        EXPECT_EQ(p.load32(event_a + 4), 1U);
        // Now both events are signalled, and the wait takes them in one step: both words read 0
        // afterwards.
        p.kernel(cpu, 145, {event_b, 0, 0});
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, std::vector<std::string>{"all=0 a=0 b=0"});
}

TEST(Waits, WaitAnyTakesTheFirstSignalledObject)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {event_a, 1, 0});
        p.kernel(cpu, 108, {event_b, 1, 1});
        p.store32(list, event_a);
        p.store32(list + 4, event_b);
        // A repeated object is accepted in a wait for any. The result is the index of the first
        // signalled entry, so 1 and not 2.
        p.store32(list + 8, event_b);
        p.log.push_back(std::to_string(p.kernel(cpu, 158, {3, list, 1, 0, 0, 0, 0, 0})));
        EXPECT_EQ(p.load32(event_b + 4), 0U);
    });
    p.run();
    EXPECT_EQ(p.log, std::vector<std::string>{"1"});
}

TEST(Waits, ResultsStayWithTheirWaitsWhenTheyResumeInReverse)
{
    GuestProgram p;
    const std::uint32_t on_a = waiter(p, "a", event_a);
    const std::uint32_t on_list = p.function([&](Cpu& cpu) {
        p.store32(list, event_a);
        p.store32(list + 4, event_b);
        p.log.push_back(fmt::format("list={}", p.kernel(cpu, 158, {2, list, 1, 0, 0, 0, 0, 0})));
    });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {event_a, 1, 0});
        p.kernel(cpu, 108, {event_b, 1, 0});
        p.spawn(cpu, on_a);
        p.spawn(cpu, on_list);
        p.let_others_run(cpu);
        // This completes the list wait with index 1, although its thread has not run yet. event_a
        // therefore has just the first waiter left to go to, and that wait ends with 0.
        p.kernel(cpu, 145, {event_b, 0, 0});
        p.kernel(cpu, 145, {event_a, 0, 0});
        // The second waiter's thread is raised above the first, so it resumes first.
        p.kernel(cpu, 143, {p.thread(2).thread_object, 2});
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, (std::vector<std::string>{"list=1", "a=0"}));
}

TEST(Waits, TimeoutsPollOrExpireOnTheClock)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {event_a, 1, 0});
        // An unchanged count after the zero time-out shows that the wait returned without the
        // scheduler going idle.
        const std::uint64_t idles = p.idle_waits;
        std::int64_t zero = 0;
        p.log.push_back(fmt::format("{:X}", p.wait(cpu, event_a, &zero)));
        EXPECT_EQ(p.idle_waits, idles);
        const std::int64_t start = p.now;
        // Negative times are relative and count 100 ns units: 100,000 of them make 10 ms, the
        // 10,000,000 ns checked below.
        std::int64_t ten_ms = -100'000;
        p.log.push_back(fmt::format("{:X}", p.wait(cpu, event_a, &ten_ms)));
        EXPECT_EQ(p.now - start, 10'000'000);
        // An absolute time in the past polls too.
        std::int64_t past = 1;
        p.log.push_back(fmt::format("{:X}", p.wait(cpu, event_a, &past)));
    });
    EXPECT_EQ(p.run().boundary, "");
    // Polling and expiring give the same status, 0x102.
    EXPECT_EQ(p.log, (std::vector<std::string>{"102", "102", "102"}));
}

TEST(Waits, RefusesBadCountsAndRepeatsInWaitAll)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        // The event is signalled and stays so, which lets an accepted wait return at once instead
        // of blocking the test.
        p.kernel(cpu, 108, {event_a, 0, 1});
        for (int i = 0; i < 65; ++i)
            p.store32(list + 4 * i, event_a);
        // The refused cases are no objects, 65 objects, a repeated object in a wait for all, and
        // wait type 2. The first pair is spelled out because the bare braces after it take their
        // type from it.
        for (const auto& [count, type] : {std::pair{0U, 1U}, {65U, 1U}, {2U, 0U}, {1U, 2U}})
            p.log.push_back(fmt::format("{:X}", p.kernel(cpu, 158, {count, list, type, 0, 0, 0, 0, 0})));
        // The same repeated list passes as a wait for any, and its first entry gives 0.
        p.log.push_back(fmt::format("{:X}", p.kernel(cpu, 158, {2, list, 1, 0, 0, 0, 0, 0})));
    });
    p.run();
    EXPECT_EQ(p.log, (std::vector<std::string>{"C000000D", "C000000D", "C000000D", "C000000D", "0"}));
}

TEST(Waits, UnsupportedObjectTypeStopsTheRun)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        // Writes the type word straight into guest memory, bypassing the initialisers and their
        // type check.
        p.store32(event_a, 3);
        p.wait(cpu, event_a);
    });
    EXPECT_EQ(p.run().boundary,
              "Native boundary at 0xFFF009F0: unsupported guest dispatcher object type");
}

TEST(Waits, AlertableWaitDeliversQueuedApcsFirst)
{
    GuestProgram p;
    // The 12 is the number of bytes the routine removes on return, its three argument words; the
    // first of them is the context.
    const std::uint32_t apc = p.function(
        [&](Cpu& cpu) {
            const std::uint32_t context = p.memory->load<std::uint32_t>(cpu.registers[esp] + 4);
            p.log.push_back(fmt::format("apc {:X}", context));
        },
        12);
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {event_a, 0, 1});
        p.current()->user_apcs.push_back({apc, 0xC0DE, 0});
        // Not alertable in kernel mode: the signalled event is taken, the APC waits.
        p.log.push_back(fmt::format("{:X}", p.kernel(cpu, 159, {event_a, 0, 0, 1, 0})));
        // The event is still signalled, yet the queued APC wins: it runs first and the wait
        // returns 0xC0 instead of 0.
        p.log.push_back(fmt::format("{:X}", p.wait(cpu, event_a, nullptr, true)));
    });
    const Xbox::BootResult result = p.run();
    EXPECT_EQ(p.log, (std::vector<std::string>{"0", "apc C0DE", "C0"}));
    EXPECT_EQ(result.apcs_delivered, 1U);
}

TEST(Waits, ApcQueuedWhileBlockedAlertablyWakesTheWait)
{
    GuestProgram p;
    const std::uint32_t apc = p.function([&](Cpu&) { p.log.push_back("apc"); }, 12);
    const std::uint32_t sleeper = p.function([&](Cpu& cpu) {
        p.log.push_back(fmt::format("{:X}", p.wait(cpu, event_a, nullptr, true)));
    });
    p.boot([&](Cpu& cpu) {
        p.kernel(cpu, 108, {event_a, 0, 0});
        p.spawn(cpu, sleeper);
        p.let_others_run(cpu);
        // Nothing signals event_a in this test, so the APC placed in the blocked thread's queue is
        // the one thing that can end its wait.
        p.thread(1).user_apcs.push_back({apc, 0, 0});
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, (std::vector<std::string>{"apc", "C0"}));
}

TEST(Waits, HandleWaitsAndReferences)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        const std::uint32_t out = objects_area + 0x200;
        EXPECT_EQ(p.kernel(cpu, 189, {out, 0, 1, 1}), 0U);
        const std::uint32_t event = p.load32(out);
        // A handle is a key into this table, and the entry holds the guest address of the object
        // behind it.
        const std::uint32_t object = p.state->handles.at(event).object;
        EXPECT_EQ(p.kernel(cpu, 233, {event, 0, 0}), 0U);
        EXPECT_EQ(p.kernel(cpu, 233, {0xDEAD, 0, 0}), 0xC0000008U);
        // Plants a handle to a kind that cannot be waited on. Waiting fails with 0xC0000024,
        // unlike the 0xC0000008 of an unknown handle, while a reference that passes type 0 accepts
        // it.
        p.state->handles.emplace(0x5000, Xbox::State::ObjectEntry{Xbox::ObjectKind::symbolic_link, 0x1234, nullptr, nullptr});
        EXPECT_EQ(p.kernel(cpu, 233, {0x5000, 0, 0}), 0xC0000024U);
        EXPECT_EQ(p.kernel(cpu, 246, {0x5000, 0, out + 4}), 0U);
        // A type mismatch must not take a reference on the event; the single drop further down
        // would otherwise not destroy it.
        EXPECT_EQ(p.kernel(cpu, 246, {event, p.state->semaphore_type_address, out + 4}), 0xC0000024U);

        EXPECT_EQ(p.kernel(cpu, 246, {event, p.state->event_type_address, out + 4}), 0U);
        EXPECT_EQ(p.load32(out + 4), object);
        EXPECT_EQ(p.kernel(cpu, 187, {event}), 0U);
        // The reference keeps the closed event alive until it is dropped.
        EXPECT_TRUE(p.state->objects.contains(object));
        // This call takes the object address in ecx. The drop balances the one successful
        // reference and, with the handle closed, destroys the event.
        cpu.registers[ecx] = object;
        p.kernel(cpu, 250, {});
        EXPECT_FALSE(p.state->objects.contains(object));
        cpu.registers[ecx] = object;
        // No reference is left for this second drop, so it ends the run and has to stay last.
        p.kernel(cpu, 250, {});
    });
    EXPECT_EQ(p.run().boundary,
              "Native boundary at 0xFFF00FA0: object dereferenced without a native reference");
}

TEST(Waits, WaitPinsTheKernelObjectItWaitsFor)
{
    GuestProgram p;
    // Written by `holder` and read by the boot body once `holder` has run, so it is declared ahead
    // of both lambdas and must outlive the run.
    std::uint32_t object = 0;
    const std::uint32_t holder = p.function([&](Cpu& cpu) {
        const std::uint32_t out = objects_area + 0x200;
        p.kernel(cpu, 189, {out, 0, 1, 0});
        object = p.state->handles.at(p.load32(out)).object;
        p.log.push_back(std::to_string(p.wait(cpu, object)));
    });
    p.boot([&](Cpu& cpu) {
        p.spawn(cpu, holder);
        p.let_others_run(cpu);
        // A blocked wait holds one native reference on its object. That is what keeps the event
        // alive when its last handle is closed below.
        EXPECT_EQ(p.state->native_references.at(object), 1U);
        p.kernel(cpu, 187, {p.load32(objects_area + 0x200)});
        EXPECT_TRUE(p.state->objects.contains(object));
        // The handle is closed, so the event is set through its object address.
        p.kernel(cpu, 145, {object, 0, 0});
        p.yield(cpu);
        // The wait released its pin and, with no handle left, the object.
        EXPECT_FALSE(p.state->objects.contains(object));
    });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.log, std::vector<std::string>{"0"});
}

TEST(Waits, EventAndSemaphoreServices)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        const std::uint32_t out = objects_area + 0x300;
        EXPECT_EQ(p.kernel(cpu, 193, {out, 0, 1, 2}), 0U);
        const std::uint32_t sem = p.load32(out);
        EXPECT_EQ(p.kernel(cpu, 222, {sem, 0, 0}), 0xC0000047U);
        // The count is 1 and the limit 2, so releasing 2 would overflow it. A refused release
        // leaves the count alone: the next one reports 1 as the previous count.
        EXPECT_EQ(p.kernel(cpu, 222, {sem, 2, 0}), 0xC0000047U);
        EXPECT_EQ(p.kernel(cpu, 222, {sem, 1, out + 4}), 0U);
        EXPECT_EQ(p.load32(out + 4), 1U);
        EXPECT_EQ(p.load32(p.state->handles.at(sem).object + 4), 2U);
        // A semaphore handle given to the event call fails as an invalid handle, not with the
        // type-mismatch status.
        EXPECT_EQ(p.kernel(cpu, 225, {sem, 0}), 0xC0000008U);
        // A count of 3 above the limit of 2, and event type 2 below, come back as error statuses.
        // The direct initialisers stop the run on such values instead.
        EXPECT_EQ(p.kernel(cpu, 193, {out, 0, 3, 2}), 0xC000000DU);
        EXPECT_EQ(p.kernel(cpu, 189, {out, 0, 2, 0}), 0xC000000DU);

        EXPECT_EQ(p.kernel(cpu, 189, {out + 8, 0, 0, 0}), 0U);
        const std::uint32_t event = p.load32(out + 8);
        // Handle values advance by 4, and the two failed creations have not used any up.
        EXPECT_EQ(event, sem + 4);
        EXPECT_EQ(p.kernel(cpu, 225, {event, out + 12}), 0U);
        EXPECT_EQ(p.load32(out + 12), 0U);
        EXPECT_EQ(p.kernel(cpu, 186, {event}), 0U);
        EXPECT_EQ(p.load32(p.state->handles.at(event).object + 4), 0U);

        // Named objects need a namespace this kernel does not have.
        p.store32(out + 16, 0);
        // A non-zero second word in this block marks the object as named. The call that receives
        // it ends the run, so it comes last.
        p.store32(out + 20, 0x1000);
        p.kernel(cpu, 189, {out, out + 16, 0, 0});
    });
    EXPECT_EQ(p.run().boundary,
              "Native boundary at 0xFFF00BD0: named dispatcher objects require namespace support");
}

TEST(Waits, InitialisersCheckTypesAndCounts)
{
    struct Case {
        std::uint32_t ordinal;
        // The list refers to its elements without owning them. They live as long as `cases`
        // because each Case is an aggregate initialised in place; a constructor taking the list
        // would leave it dangling.
        std::initializer_list<std::uint32_t> arguments;
        const char* boundary;
    };
    const Case cases[] = {
        {108, {event_a, 2, 0}, "Native boundary at 0xFFF006C0: invalid event type"},
        {112, {semaphore, 0, 0}, "Native boundary at 0xFFF00700: invalid semaphore initialization"},
        {112, {semaphore, 2, 1}, "Native boundary at 0xFFF00700: invalid semaphore initialization"},
    };
    for (const Case& c : cases) {
        GuestProgram p;
        p.boot([&](Cpu& cpu) { p.kernel(cpu, c.ordinal, c.arguments); });
        EXPECT_EQ(p.run().boundary, c.boundary);
    }
    // The counterpart to the refusals: a count of 0 with a limit of 1 is accepted.
    GuestProgram p;
    p.boot([&](Cpu& cpu) { p.kernel(cpu, 112, {semaphore, 0, 1}); });
    EXPECT_EQ(p.run().boundary, "");
    EXPECT_EQ(p.load32(semaphore), 0x00050005U);
    // The wait list at offset 8 points to itself, so it is empty; the limit follows at offset 16.
    EXPECT_EQ(p.load32(semaphore + 8), semaphore + 8);
    EXPECT_EQ(p.load32(semaphore + 16), 1U);
}

} // namespace
} // namespace qorn::test
