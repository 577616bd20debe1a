/*
 * Tests cooperative fibers on one thread: conversion, creation, switching, deletion and the
 * reports that end the process on misuse or stack overflow. Most tests use a fixture that turns
 * the thread into a fiber, creates more through make and cleans up in TearDown. Fibers run only
 * when switched to, so a test and its entries share a plain struct on the test's stack without
 * locks. An entry must not return, and therefore ends by parking. Fatal cases run in child
 * processes, whose output and exit are matched.
 */
#include "host/fiber.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

// The stack pointer of the caller at its call: 16-byte aligned wherever the ABI holds.
asm(R"(
    .text
    .globl fiber_test_caller_stack_pointer
    .type fiber_test_caller_stack_pointer, @function
fiber_test_caller_stack_pointer:
    leaq 8(%rsp), %rax
    ret
    .size fiber_test_caller_stack_pointer, . - fiber_test_caller_stack_pointer
)");
// The call has pushed an eight-byte return address, so the function adds 8 to its own stack
// pointer: a caller at ...F0 enters it at ...E8 and gets ...F0 back.
extern "C" std::uintptr_t fiber_test_caller_stack_pointer();

namespace qorn::host {
namespace {

std::uint32_t read_mxcsr()
{
    // stmxcsr can store to memory alone, hence the memory constraint.
    std::uint32_t value;
    asm volatile("stmxcsr %0" : "=m"(value));
    return value;
}

void write_mxcsr(std::uint32_t value)
{
    asm volatile("ldmxcsr %0" : : "m"(value));
}

std::uint16_t read_x87_control()
{
    std::uint16_t value;
    // This is the form that does not wait for pending x87 exceptions first.
    asm volatile("fnstcw %0" : "=m"(value));
    return value;
}

void write_x87_control(std::uint16_t value)
{
    asm volatile("fldcw %0" : : "m"(value));
}

// MXCSR without its sticky exception flags, which any arithmetic may set.
std::uint32_t mxcsr_controls()
{
    // The mask drops the low six bits, so 0x1FA0 reads as 0x1F80 and compares equal to the
    // defaults.
    return read_mxcsr() & ~0x3Fu;
}

// The two units keep separate rounding and exception settings, so a switch has to carry both. The
// values compared here hold no sticky flags, otherwise equality would depend on earlier
// arithmetic.
struct FloatControls {
    std::uint32_t mxcsr;
    std::uint16_t x87_control;
    bool operator==(const FloatControls&) const = default;
};

FloatControls read_controls()
{
    return {mxcsr_controls(), read_x87_control()};
}

void write_controls(FloatControls controls)
{
    write_mxcsr(controls.mxcsr);
    write_x87_control(controls.x87_control);
}

// GoogleTest finds this operator through the type's namespace and prints both sides of a failed
// comparison with it.
std::ostream& operator<<(std::ostream& out, const FloatControls& controls)
{
    return out << std::hex << "MXCSR " << controls.mxcsr << " CW " << controls.x87_control;
}

// A fiber ends by switching away for good.
[[noreturn]] void park_forever(Fiber* to)
{
    // A switch returns if somebody resumes the parked fiber, so the loop sends control away again
    // and the function keeps its promise not to return.
    for (;;)
        switch_to_fiber(to);
}

// The thread is a fiber for every test; its floating-point controls are put back afterwards.
class Fibers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The controls are saved before the conversion, so they are the thread's own.
        saved_controls_ = read_controls();
        main_ = convert_thread_to_fiber(FloatSwitching::on);
        ASSERT_NE(main_, nullptr);
    }

    void TearDown() override
    {
        // The fibers go while the thread is still a fiber itself. None of them may be running at
        // this point, so a test has to end on main_.
        for (Fiber* fiber : created_)
            delete_fiber(fiber);
        // This succeeds only on the thread's own fiber, so it also catches a test that ended
        // elsewhere.
        EXPECT_TRUE(convert_fiber_to_thread());
        write_controls(saved_controls_);
    }

    Fiber* make(FiberEntry entry, void* argument, std::size_t reserve = 0,
                FloatSwitching float_switching = FloatSwitching::on)
    {
        Fiber* fiber = create_fiber(entry, argument, reserve, float_switching);
        // A helper that returns a value cannot use ASSERT, so a failure is recorded and the caller
        // receives null.
        EXPECT_NE(fiber, nullptr) << std::strerror(errno);
        // TearDown deletes what is listed here. A test that deletes a fiber itself must call
        // forget, or the fiber would be deleted twice.
        if (fiber != nullptr)
            created_.push_back(fiber);
        return fiber;
    }

    // For a fiber deleted by the test itself.
    void forget(Fiber* fiber) { std::erase(created_, fiber); }

    // Never listed in created_, because a thread's own fiber ends by conversion and deleting it is
    // fatal.
    Fiber* main_ = nullptr;
    std::vector<Fiber*> created_;
    FloatControls saved_controls_ {};
};

// Uses no fixture, since the thread must not be a fiber yet when the test begins.
TEST(FiberConversion, TurnsTheThreadIntoAFiberOnceAndBack)
{
    EXPECT_EQ(current_fiber(), nullptr);
    EXPECT_FALSE(convert_fiber_to_thread());

    // Start from a thread without an alternate signal stack.
    stack_t none {};
    // With the alternate stack disabled first, the later checks show what the conversion itself
    // sets up and takes down.
    none.ss_flags = SS_DISABLE;
    ASSERT_EQ(sigaltstack(&none, nullptr), 0);
    Fiber* own = convert_thread_to_fiber(FloatSwitching::on);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(current_fiber(), own);
    // Cleared so that the EINVAL below can only come from the refused second conversion.
    errno = 0;
    EXPECT_EQ(convert_thread_to_fiber(FloatSwitching::on), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // The refused call must leave the existing fiber in place.
    EXPECT_EQ(current_fiber(), own);

    // The fault report needs an alternate signal stack while the thread is a fiber.
    stack_t during {};
    ASSERT_EQ(sigaltstack(nullptr, &during), 0);
    EXPECT_EQ(during.ss_flags & SS_DISABLE, 0);

    EXPECT_TRUE(convert_fiber_to_thread());
    EXPECT_EQ(current_fiber(), nullptr);
    EXPECT_FALSE(convert_fiber_to_thread());
    stack_t after {};
    ASSERT_EQ(sigaltstack(nullptr, &after), 0);
    // The alternate stack is gone again, which restores the state set at the start of the test.
    EXPECT_NE(after.ss_flags & SS_DISABLE, 0);

    // A thread can become a fiber again.
    ASSERT_NE(convert_thread_to_fiber(FloatSwitching::off), nullptr);
    EXPECT_TRUE(convert_fiber_to_thread());
}

TEST_F(Fibers, ConversionBackIsRefusedWhileAnotherFiberRuns)
{
    struct Probe {
        Fiber* main;
        Fiber* self = nullptr;
        // Starts as true, so the check for false also fails if the entry never ran.
        bool converted = true;
    } probe {main_};
    // Creating a fiber does not run its entry. That is why self can be assigned from the result
    // and still be read correctly inside the lambda.
    probe.self = make(
        [](void* argument) {
            auto& probe = *static_cast<Probe*>(argument);
            EXPECT_EQ(current_fiber(), probe.self);
            probe.converted = convert_fiber_to_thread();
            park_forever(probe.main);
        },
        &probe);
    switch_to_fiber(probe.self);
    EXPECT_FALSE(probe.converted);
    EXPECT_EQ(current_fiber(), main_);
}

TEST_F(Fibers, CreationFailsCleanlyOnImpossibleRequests)
{
    errno = 0;
    EXPECT_EQ(create_fiber(nullptr, nullptr, 0, FloatSwitching::on), nullptr);
    EXPECT_EQ(errno, EINVAL);

    // None of these requests may lead to a running fiber, and the entry would abort the process if
    // one did.
    const FiberEntry entry = [](void*) { std::abort(); };
    // Both sizes overflow when the mapping is computed. SIZE_MAX wraps as soon as it is rounded up
    // to a page; with 4096-byte pages SIZE_MAX - 4096 still rounds to 2^64 - 4096, and then wraps
    // to 0 when one more page is added.
    for (std::size_t reserve : {SIZE_MAX, SIZE_MAX - 4096}) {
        errno = 0;
        EXPECT_EQ(create_fiber(entry, nullptr, reserve, FloatSwitching::on), nullptr) << reserve;
        EXPECT_EQ(errno, ENOMEM) << reserve;
    }
    // More than the address space: the host refuses the mapping.
    errno = 0;
    // 2^60 bytes pass the arithmetic, so the failure comes from the system call, and the test asks
    // just for some error code.
    EXPECT_EQ(create_fiber(entry, nullptr, std::size_t{1} << 60, FloatSwitching::on), nullptr);
    EXPECT_NE(errno, 0);
}

// Control goes from the main fiber to ping, then back and forth between ping and pong without the
// main fiber, which gets it back when ping parks after 1000 rounds.
TEST_F(Fibers, PassValuesBackAndForthDirectlyBetweenFibers)
{
    struct Exchange {
        Fiber* main;
        Fiber* ping = nullptr;
        Fiber* pong = nullptr;
        int value = 0;
        std::vector<int> answers = {};
        std::vector<int> questions = {};
    } exchange {main_};

    // The entry reads pong when it runs, so both pointers must be set before the first switch.
    exchange.ping = make(
        [](void* argument) {
            auto& exchange = *static_cast<Exchange*>(argument);
            for (int i = 0; i < 1000; ++i) {
                exchange.value = i;
                // Returns once pong has answered: for i = 2, pong records the question 2 and
                // leaves 2 * 3 + 1 = 7, which is then stored as the answer.
                switch_to_fiber(exchange.pong);
                exchange.answers.push_back(exchange.value);
            }
            park_forever(exchange.main);
        },
        &exchange);
    exchange.pong = make(
        [](void* argument) {
            auto& exchange = *static_cast<Exchange*>(argument);
            // Pong never leaves this loop; it stays suspended in its last switch until TearDown
            // deletes it.
            for (;;) {
                exchange.questions.push_back(exchange.value);
                exchange.value = exchange.value * 3 + 1;
                switch_to_fiber(exchange.ping);
            }
        },
        &exchange);

    switch_to_fiber(exchange.ping);
    EXPECT_EQ(current_fiber(), main_);
    // The sizes are asserted first, because the loop below indexes both vectors without a bound
    // check.
    ASSERT_EQ(exchange.answers.size(), 1000u);
    ASSERT_EQ(exchange.questions.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(exchange.questions[i], i);
        EXPECT_EQ(exchange.answers[i], i * 3 + 1);
    }
}

TEST_F(Fibers, SwitchingToTheRunningFiberReturnsAtOnce)
{
    // The main fiber is the only one here, so nothing could switch back to it if it were
    // suspended.
    switch_to_fiber(main_);
    EXPECT_EQ(current_fiber(), main_);
}

TEST_F(Fibers, ManyFibersRunRoundRobinEachOnItsOwnStack)
{
    constexpr int fiber_count = 40;
    constexpr int rounds = 25;
    struct Record {
        int fiber;
        int count;
    };
    struct Shared {
        Fiber* main;
        std::vector<Record> log = {};
    } shared {main_};
    struct Slot {
        Shared* shared;
        int id;
    };
    // The vector is filled completely before any fiber gets a pointer to a slot, as a later
    // push_back could move the elements and leave those pointers dangling.
    std::vector<Slot> slots;
    for (int id = 0; id < fiber_count; ++id)
        slots.push_back({&shared, id});

    std::vector<Fiber*> fibers;
    for (Slot& slot : slots)
        fibers.push_back(make(
            [](void* argument) {
                auto& slot = *static_cast<Slot*>(argument);
                // Lives on this fiber's stack across every switch.
                int count = 0;
                // The first switch enters at the top of the function, and later ones continue
                // here, so count goes up by one per round.
                for (;;) {
                    slot.shared->log.push_back({slot.id, count++});
                    switch_to_fiber(slot.shared->main);
                }
            },
            &slot));

    for (int round = 0; round < rounds; ++round)
        for (Fiber* fiber : fibers)
            switch_to_fiber(fiber);

    // Forty fibers over 25 rounds leave 1000 records.
    ASSERT_EQ(shared.log.size(), std::size_t{fiber_count * rounds});
    for (int round = 0; round < rounds; ++round)
        for (int id = 0; id < fiber_count; ++id) {
            // The log is ordered by round and then by fiber: round 2 of fiber 3 is record 2 * 40 +
            // 3 = 83.
            const Record& record = shared.log[round * fiber_count + id];
            EXPECT_EQ(record.fiber, id);
            EXPECT_EQ(record.count, round);
        }
}

TEST_F(Fibers, EntryRunsWithTheStackAlignedAsTheAbiPromises)
{
    struct Probe {
        Fiber* main;
        std::uintptr_t stack_pointer = 1;
    } probe {main_};
    // The last two sizes, 65560 and 12296, both leave 8 when divided by 16, so a stack top
    // computed from the raw size would be misaligned.
    for (std::size_t reserve : {std::size_t{0}, std::size_t{65536 + 24}, std::size_t{4096 * 3 + 8}}) {
        // The value 1 is not a multiple of 16, so an entry that never ran fails the check instead
        // of passing with the previous result.
        probe.stack_pointer = 1;
        make(
            [](void* argument) {
                auto& probe = *static_cast<Probe*>(argument);
                probe.stack_pointer = fiber_test_caller_stack_pointer();
                park_forever(probe.main);
            },
            &probe, reserve);
        // The fiber just made is the last one in the list.
        switch_to_fiber(created_.back());
        EXPECT_EQ(probe.stack_pointer % 16, 0u) << reserve;
    }
}

TEST_F(Fibers, EachFiberKeepsItsOwnFloatingPointControls)
{
    struct Worker {
        Fiber* main;
        FloatControls own;
        std::vector<FloatControls> seen = {};
    };
    // Rounding toward zero, and rounding up, in both units.
    Worker first {main_, {0x7F80, 0x0F7F}};
    // Rounding up adds 0x4000 and 0x0800 to the same defaults.
    Worker second {main_, {0x5F80, 0x0B7F}};

    const FiberEntry entry = [](void* argument) {
        auto& worker = *static_cast<Worker*>(argument);
        // The first reading is taken before the fiber writes its own controls, so it shows what a
        // new fiber starts with.
        worker.seen.push_back(read_controls());
        write_controls(worker.own);
        for (;;) {
            switch_to_fiber(worker.main);
            worker.seen.push_back(read_controls());
        }
    };
    Fiber* first_fiber = make(entry, &first);
    Fiber* second_fiber = make(entry, &second);
    for (int round = 0; round < 5; ++round) {
        // Rounding down, then the defaults: the main fiber's own choice.
        const FloatControls main_controls =
            round % 2 == 0 ? FloatControls {0x3F80, 0x077F} : FloatControls {0x1F80, 0x037F};
        // The main fiber changes its controls each round, so a value left over from the previous
        // round would not pass as a restored one.
        write_controls(main_controls);
        switch_to_fiber(first_fiber);
        EXPECT_EQ(read_controls(), main_controls) << round;
        switch_to_fiber(second_fiber);
        EXPECT_EQ(read_controls(), main_controls) << round;
    }

    for (const Worker* worker : {&first, &second}) {
        // One reading comes from the entry and one from each of the four later resumptions.
        ASSERT_EQ(worker->seen.size(), 5u);
        // New fibers start with the host's defaults, whatever their creator runs with.
        EXPECT_EQ(worker->seen[0], (FloatControls {0x1F80, 0x037F}));
        // Index 0 holds the starting defaults and is checked above; from 1 on the fiber must see
        // its own controls.
        for (std::size_t i = 1; i < worker->seen.size(); ++i)
            EXPECT_EQ(worker->seen[i], worker->own) << i;
    }
}

TEST_F(Fibers, WithoutFloatSwitchingTheControlsPassThrough)
{
    struct Worker {
        Fiber* main;
        std::vector<FloatControls> seen = {};
    } worker {main_};
    Fiber* fiber = make(
        [](void* argument) {
            auto& worker = *static_cast<Worker*>(argument);
            for (;;) {
                // The reading precedes the write in every pass, so it shows what was in force when
                // the fiber got control.
                worker.seen.push_back(read_controls());
                write_controls({0x7F80, 0x0F7F});
                switch_to_fiber(worker.main);
            }
        },
        &worker, 0, FloatSwitching::off);

    write_controls({0x3F80, 0x077F});
    switch_to_fiber(fiber);
    // The main fiber switches its own state, so the fiber's change stays with the fiber...
    EXPECT_EQ(read_controls(), (FloatControls {0x3F80, 0x077F}));
    // A third setting, different from the main fiber's first one and from what the fiber wrote, so
    // the second reading can tell the three apart.
    write_controls({0x5F80, 0x0B7F});
    switch_to_fiber(fiber);
    // ...while the fiber itself runs with whatever the fiber before it left.
    ASSERT_EQ(worker.seen.size(), 2u);
    EXPECT_EQ(worker.seen[0], (FloatControls {0x3F80, 0x077F}));
    // A fiber that kept its own controls would have read 0x7F80 and 0x0F7F here.
    EXPECT_EQ(worker.seen[1], (FloatControls {0x5F80, 0x0B7F}));
}

// Counts destructors run by unwinding on a fiber's stack.
struct Counted {
    int* count;
    ~Counted() { ++*count; }
};

// Kept out of line so that each level is a real frame which the unwinder has to walk on the
// fiber's stack.
[[gnu::noinline]] void throw_through_frames(int depth, int* destroyed, const std::string& text)
{
    // Constructed before the depth test, so the throwing frame counts too: depth 5 gives the
    // frames 5 down to 0, six destructors in all.
    Counted counted {destroyed};
    if (depth == 0)
        throw std::runtime_error(text);
    throw_through_frames(depth - 1, destroyed, text);
}

TEST_F(Fibers, ExceptionsAreThrownAndCaughtInsideEachFiber)
{
    struct Worker {
        Fiber* main;
        Fiber* other = nullptr;
        std::string name;
        int destroyed = 0;
        std::string caught = {};
    };
    Worker first {main_, nullptr, "first"};
    Worker second {main_, nullptr, "second"};
    const FiberEntry entry = [](void* argument) {
        auto& worker = *static_cast<Worker*>(argument);
        try {
            // Both fibers sit inside a try block while the other runs.
            switch_to_fiber(worker.other);
            throw_through_frames(5, &worker.destroyed, worker.name);
        } catch (const std::runtime_error& error) {
            worker.caught = error.what();
        }
        park_forever(worker.other);
    };
    Fiber* first_fiber = make(entry, &first);
    Fiber* second_fiber = make(entry, &second);
    // The links are set after both fibers exist and before either runs. The first switch therefore
    // passes through first into second and from there back to the main fiber.
    first.other = second_fiber;
    second.other = main_;

    try {
        // Both fibers are parked inside their try blocks, and this one is inside its own.
        switch_to_fiber(first_fiber);
        // Both fibers are suspended before their throw, so nothing has been caught yet.
        EXPECT_EQ(first.caught, "");
        EXPECT_EQ(second.caught, "");
        // Redirected so that first hands control straight back after its catch block, instead of
        // parking into second.
        first.other = main_;
        // Second resumes inside its try block, throws, catches its own exception and parks, all
        // while first is still suspended inside its own try block.
        switch_to_fiber(second_fiber);
        EXPECT_EQ(second.caught, "second");
        EXPECT_EQ(first.caught, "");
        switch_to_fiber(first_fiber);
        EXPECT_EQ(first.caught, "first");
        // The main fiber throws last, which shows that its own handler still works after two
        // exceptions on other stacks.
        throw std::logic_error("main");
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "main");
    }
    EXPECT_EQ(first.caught, "first");
    EXPECT_EQ(first.destroyed, 6);
    EXPECT_EQ(second.destroyed, 6);
    // Exceptions in flight are counted per thread, so a count mixed up by the switches would show
    // here.
    EXPECT_EQ(std::uncaught_exceptions(), 0);
}

TEST_F(Fibers, DeletingAParkedFiberUnmapsItsStackWithoutUnwinding)
{
    struct Parked {
        Fiber* main;
        int destroyed = 0;
        const void* local = nullptr;
    } parked {main_};
    Fiber* started = make(
        [](void* argument) {
            auto& parked = *static_cast<Parked*>(argument);
            Counted counted {&parked.destroyed};
            // The address of a live local tells the test where the fiber's stack lies.
            parked.local = &counted;
            park_forever(parked.main);
        },
        &parked);
    // Covers deletion of a fiber whose entry has not begun; running it would abort.
    Fiber* never_started = make([](void*) { std::abort(); }, nullptr);
    switch_to_fiber(started);
    ASSERT_NE(parked.local, nullptr);

    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // mincore needs a page-aligned address, so the offset within the page is masked off.
    void* stack_page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(parked.local) & ~(page - 1));
    unsigned char resident = 0;
    // Succeeds while the page is mapped, which makes the failure after the deletion meaningful.
    ASSERT_EQ(mincore(stack_page, page, &resident), 0);

    forget(started);
    forget(never_started);
    delete_fiber(started);
    delete_fiber(never_started);
    // Deleting null is allowed and does nothing.
    delete_fiber(nullptr);
    // The Counted object on the fiber's stack vanishes with the mapping, and its destructor does
    // not run. Whatever a parked fiber's locals own is therefore not released by deletion.
    EXPECT_EQ(parked.destroyed, 0);
    // mincore reports ENOMEM for a range that is not mapped.
    EXPECT_EQ(mincore(stack_page, page, &resident), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(current_fiber(), main_);
}

// Misuse that would otherwise corrupt the thread ends the process with a report.
using FibersDeathTest = Fibers;

TEST_F(FibersDeathTest, MisuseEndsTheProcessWithAReport)
{
    struct Case {
        const char* name;
        FiberEntry entry;
        const char* report;
    };
    // Static because a lambda converts to the plain function pointer of an entry only if it
    // captures nothing.
    static Fiber* main_fiber;
    main_fiber = main_;
    const Case cases[] = {
        {"escaping exception", [](void*) { throw std::runtime_error("lost in a fiber"); },
         "Fatal error: an exception escaped a fiber's entry: lost in a fiber"},
        {"escaping foreign exception", [](void*) { throw 7; },
         "Fatal error: an exception of a type unknown to the host escaped a fiber's entry"},
        {"returning entry", [](void*) {},
         "Fatal error: a fiber's entry returned; a fiber must end by switching away for good"},
        {"switch inside a catch block",
         [](void*) {
             try {
                 throw std::runtime_error("held");
             } catch (const std::exception&) {
                 // The caught exception is still alive here. The C++ runtime tracks handled
                 // exceptions per thread, so another fiber would run with this one's on record.
                 switch_to_fiber(main_fiber);
             }
             park_forever(main_fiber);
         },
         "Fatal error: a fiber switch was made while an exception was in flight or being handled"},
        {"switch during unwinding",
         [](void*) {
             // The destructor runs while the exception is on its way to the handler, so the switch
             // falls in the middle of unwinding.
             struct SwitchesWhenDestroyed {
                 ~SwitchesWhenDestroyed() { switch_to_fiber(main_fiber); }
             };
             try {
                 SwitchesWhenDestroyed switches;
                 throw std::runtime_error("unwinding");
             } catch (const std::exception&) {
             }
             park_forever(main_fiber);
         },
         "Fatal error: a fiber switch was made while an exception was in flight or being handled"},
        {"deleting the running fiber", [](void*) { delete_fiber(current_fiber()); },
         "Fatal error: the running fiber cannot be deleted"},
        {"deleting the thread's own fiber", [](void*) { delete_fiber(main_fiber); },
         "Fatal error: a thread's own fiber ends by converting it back to a thread, not by deletion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so its fiber never enters created_. If the misuse
        // goes unnoticed, exit(0) ends the child normally, and the death test fails because it
        // wants a nonzero exit or a signal.
        EXPECT_DEATH(
            {
                Fiber* fiber = create_fiber(c.entry, nullptr, 0, FloatSwitching::on);
                if (fiber != nullptr)
                    switch_to_fiber(fiber);
                std::exit(0);
            },
            c.report);
    }
    // The conversion happens in the child, and the parent remains a fiber for TearDown.
    EXPECT_DEATH(
        {
            convert_fiber_to_thread();
            switch_to_fiber(main_fiber);
        },
        "Fatal error: a fiber switch was made on a thread that is not a fiber");
}

// Volatile, so the compiler can neither work out the depth nor treat the recursion as endless. The
// limit is far beyond what any of the tested stacks can hold.
volatile int recursion_limit = 1 << 30;

[[gnu::noinline]] int recurse(int depth)
{
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    if (depth >= recursion_limit)
        return frame[0];
    // The addition after the call prevents a tail call, which would reuse one frame and never
    // overflow.
    return recurse(depth + 1) + frame[1];
}

// Frames far bigger than a page, first touched at their low end: each step down the stack
// skips pages that were never touched.
[[gnu::noinline]] int recurse_in_large_frames(int depth)
{
    // Nearly five pages of 4096 bytes, so one guard page of that size could be stepped over
    // without a touch.
    volatile char frame[20000];
    frame[0] = static_cast<char>(depth);
    if (depth >= recursion_limit)
        return frame[0];
    return recurse_in_large_frames(depth + 1) + frame[sizeof frame - 1];
}

TEST_F(FibersDeathTest, StackOverflowEndsTheProcessWithAReport)
{
    struct Case {
        std::size_t reserve;
        const char* size;
        FiberEntry entry;
    };
    // Without captures, both lambdas convert to entries.
    const FiberEntry small_frames = [](void*) { recurse(0); };
    const FiberEntry large_frames = [](void*) { recurse_in_large_frames(0); };
    // Sizes are whole pages; 0 is the default reserve.
    const Case cases[] = {
        {65536, "65536", small_frames},
        {100000, "102400", small_frames},
        {0, "8388608", small_frames},
        {65536, "65536", large_frames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The number in the report is the rounded size: 100000 bytes take 25 pages of 4096, or
        // 102400. The default reserve is 8 MiB.
        const std::string report =
            std::string("Fatal error: host stack overflow in a fiber: the fault at 0x[0-9A-F]{16} lies in "
                        "the guard pages below its ") +
            c.size + "-byte stack at 0x[0-9A-F]{16}\n";
        EXPECT_DEATH(
            {
                Fiber* fiber = create_fiber(c.entry, nullptr, c.reserve, FloatSwitching::on);
                if (fiber != nullptr)
                    switch_to_fiber(fiber);
                std::exit(0);
            },
            report);
    }
}

// A fault at an address of the first page, which is never mapped; not null, which a checking
// build reports itself before the store faults. The address is read at run time: a constant
// one the compiler takes for a pointer to an object of no size.
[[gnu::noinline]] void fault_in_first_page()
{
    volatile std::uintptr_t address = 64;
    volatile int* nowhere = reinterpret_cast<volatile int*>(address);
    *nowhere = 1;
}

TEST_F(FibersDeathTest, OtherFaultsInAFiberKeepTheirDefaultAction)
{
    // A fresh process, in which no handler comes before the fiber layer's: in a checking build
    // the sanitizer's own fault handler would otherwise come first and report the fault.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child runs the test program again from its start instead of continuing a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    // Copied before setenv, which may invalidate the text that getenv returned; afterwards the
    // pointer is only compared with null.
    const std::string saved = options != nullptr ? options : "";
    // Set before the child starts, since the sanitizer reads its options at startup. The addition
    // stands last so that it overrides an earlier setting.
    setenv("ASAN_OPTIONS", (saved + ":handle_segv=0").c_str(), 1);
#endif
    // Not in any guard: no overflow report, the fault kills the process as usual.
    EXPECT_EXIT(
        {
            Fiber* fiber = create_fiber([](void*) { fault_in_first_page(); }, nullptr, 0, FloatSwitching::on);
            if (fiber != nullptr)
                switch_to_fiber(fiber);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "^$");
#if defined(__SANITIZE_ADDRESS__)
    // A variable that was not set is removed again, not left behind empty.
    if (options != nullptr)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
#endif
    GTEST_FLAG_SET(death_test_style, style);
}

// A signal handler may call only async-signal-safe functions, so it uses write and _exit. Exit
// code 3 sets this ending apart from a normal exit.
void earlier_handler(int, siginfo_t*, void*)
{
    static const char text[] = "the earlier handler saw the fault\n";
    // The size leaves out the terminating null character.
    [[maybe_unused]] auto written = write(STDERR_FILENO, text, sizeof text - 1);
    _exit(3);
}

// Runs the entry on a fiber of a thread whose fault handler was in place before the layer's.
void run_after_earlier_handler(FiberEntry entry)
{
    struct sigaction action {};
    action.sa_sigaction = earlier_handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // Must come before the conversion, so that the fiber layer finds a handler already installed.
    sigaction(SIGSEGV, &action, nullptr);
    Fiber* own = convert_thread_to_fiber(FloatSwitching::on);
    Fiber* fiber = create_fiber(entry, nullptr, 65536, FloatSwitching::on);
    if (own != nullptr && fiber != nullptr)
        switch_to_fiber(fiber);
    // Reached if creation failed or the fiber switched back; exit code 0 then fails either
    // expectation.
    std::exit(0);
}

// Uses no fixture, because its SetUp would convert the thread before the earlier handler could be
// installed.
TEST(FiberFaultsDeathTest, AnEarlierFaultHandlerGetsEveryFaultButTheOverflows)
{
    // A fresh process for each case, so that the earlier handler really comes first.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fault outside the guard pages has to reach the earlier handler, which shows in both its
    // message and its exit code.
    EXPECT_EXIT(run_after_earlier_handler([](void*) { fault_in_first_page(); }),
                ::testing::ExitedWithCode(3), "the earlier handler saw the fault");
    // An overflow is reported by the fiber layer itself, although another handler was there first.
    EXPECT_DEATH(run_after_earlier_handler([](void*) { recurse(0); }),
                 "Fatal error: host stack overflow in a fiber");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
} // namespace qorn::host
