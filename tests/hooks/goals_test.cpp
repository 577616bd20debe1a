// Goal sampling and the goal query fast path: the game's two goal queries run by the host for
// every ball that takes part, their answers handed to the game's own queries once, and the
// refusals that keep the sampling inside the game's calling convention and stack.
#include <functional>
#include <string>
#include <vector>

#include "hook_fixture.h"
#include "kernel/guest_thread.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

// Sampling and asking meet in hooks.goal_slots, which holds two slots for each ball: 2 * i for the
// first query and 2 * i + 1 for the second. native_sample_goals calls the game's routines, here
// replaced by logging ones, and stores their answers there; native_goal_query later answers the
// game from a ready slot and marks it used. While sampling runs, goal_sampling_active is set and
// the fast path declines, so the routines really execute. The tests cover the filling of the
// slots, the refusals during it, and the handing out.
constexpr std::uint32_t first_query = 0x00012F30;
constexpr std::uint32_t second_query = 0x00013180;
constexpr std::uint32_t balls = 0x00738DF0;
constexpr std::uint32_t ball_size = 0x1B0;
constexpr std::uint32_t ball_owner = 0x03F00000;

class Goals : public HookTest {};

std::uint32_t ball(std::uint32_t i) { return balls + ball_size * i; }

// Ball 1 of kind 4 and ball 2 of kind 10 take part; the others are idle.
void place_balls(GuestProgram& p)
{
    for (std::uint32_t i = 0; i < 8; ++i)
        p.store32(ball(i) + 0x98, ball_owner);
    // Ball 0 has the same kind as ball 1, so its first byte is what keeps it idle: 0x04 lacks the
    // low bit that 0x01 and 0x03 have.
    p.memory->store<std::uint8_t>(ball(0), 0x04);
    p.memory->store<std::uint8_t>(ball(0) + 3, 4);
    p.memory->store<std::uint8_t>(ball(1), 0x01);
    p.memory->store<std::uint8_t>(ball(1) + 3, 4);
    p.memory->store<std::uint8_t>(ball(2), 0x03);
    p.memory->store<std::uint8_t>(ball(2) + 3, 10);
}

// A query routine that answers for the ball in ecx through its three result pointers.
GuestProgram::Body answering(GuestProgram& p, std::vector<std::string>& log, const char* name)
{
    // The closure holds the program and the log by reference, so both must outlive the run.
    return [&p, &log, name](Cpu& cpu) {
        const std::uint32_t e = cpu.registers[esp];
        const std::uint32_t ball_address = cpu.registers[ecx];
        // Both routines ask with the first query's address. When the second one runs, the first
        // answer for that ball may already be stored, so a decline there shows that sampling
        // itself blocks the fast path.
        log.push_back(fmt::format("{} {:X} fast path {}", name, ball_address,
                                  native_goal_query(cpu, *p.memory, first_query) ? "taken" : "declined"));
        // The answers are built from the ball's address, so a slot filled from the wrong ball
        // would show.
        p.store32(p.load32(e + 4), ball_address + 1);
        p.store32(p.load32(e + 8), ball_address + 2);
        p.memory->store<std::uint8_t>(p.load32(e + 12), 0x33);
        cpu.registers[eax] = 1;
    };
}

// Both query routines answering, on the game's balls.
struct Sampling : GuestProgram {
    std::vector<std::string> log;

    Sampling()
    {
        function_at(first_query, answering(*this, log, "first"));
        function_at(second_query, answering(*this, log, "second"));
    }
};

TEST_F(Goals, SamplingRunsBothQueriesForBallsThatTakePart)
{
    Sampling p;
    std::vector<std::string>& log = p.log;
    p.boot([&](Cpu& cpu) {
        place_balls(p);
        p.state->hooks.goal_slots[0].ready = 1; // ball 0 is idle: both its slots are cleared
        // Marker values: the sampling calls guest routines that change eax and use ecx for the
        // ball, and must put the caller's registers back.
        cpu.registers[eax] = 0x1234;
        cpu.registers[ecx] = 0x5678;
        const std::uint32_t e = cpu.registers[esp];
        cpu.eip = 0x00013C80;
        native_sample_goals(cpu, *p.memory);
        EXPECT_EQ(cpu.registers[eax], 0x1234U);
        EXPECT_EQ(cpu.registers[ecx], 0x5678U);
        EXPECT_EQ(cpu.registers[esp], e);
        EXPECT_EQ(cpu.eip, 0x00013C80U);
        EXPECT_FALSE(p.state->hooks.goal_sampling_active);
        // The first query's answer for ball 1 was ready, but the game's own queries run while
        // sampling never take the fast path.
        ASSERT_EQ(log.size(), 4U);
        EXPECT_EQ(log[1], fmt::format("second {:X} fast path declined", ball(1)));

        log.clear();
        // The slots for balls 1 and 2 are still ready because nothing has asked for them, so this
        // second pass has nothing to run.
        native_sample_goals(cpu, *p.memory);
        EXPECT_TRUE(log.empty()) << "ready answers are not sampled again";
    });
    p.run();
    const GoalAnswerSlots& slots = p.state->hooks.goal_slots;
    EXPECT_EQ(slots[0].ready, 0);
    EXPECT_EQ(slots[1].ready, 0);
    EXPECT_EQ(slots[2].ready, 1);
    EXPECT_EQ(slots[2].word1, ball(1) + 1);
    EXPECT_EQ(slots[2].word2, ball(1) + 2);
    EXPECT_EQ(slots[2].byte3, 0x33);
    // The routine wrote through all three pointers for this query too, but only the first word is
    // kept.
    EXPECT_EQ(slots[3].word1, ball(1) + 1);
    EXPECT_EQ(slots[3].word2, 0U) << "the second query answers one word";
    EXPECT_EQ(slots[3].byte3, 0);
    EXPECT_EQ(slots[4].ready, 1);
    EXPECT_EQ(slots[6].ready, 0);
}

TEST_F(Goals, TheFirstQuerySkipsBallsTheirOwnerExcludes)
{
    Sampling p;
    p.boot([&](Cpu& cpu) {
        place_balls(p);
        // All the balls share this owner, so one byte reaches both balls that take part, and the
        // difference in the log comes from their kinds.
        p.memory->store<std::uint8_t>(ball_owner + 1, 0x01);
        native_sample_goals(cpu, *p.memory);
    });
    p.run();
    // Kind 10 counts as 8 and is never excluded; kind 4 is.
    EXPECT_EQ(p.log, (std::vector<std::string>{
                       fmt::format("second {:X} fast path declined", ball(1)),
                       fmt::format("first {:X} fast path declined", ball(2)),
                       fmt::format("second {:X} fast path declined", ball(2)),
                   }));
}

TEST_F(Goals, SamplingRefusesARoutineThatPopsItsArgumentsOrAShortStack)
{
    struct Case {
        const char* what;
        std::uint32_t pops;
        std::uint32_t stack_above_limit;
        std::pair<std::uint32_t, std::string> expected;
    };
    const Case cases[] = {
        {"a query that pops its three arguments", 12, 0x8000,
         boundary(first_query, "original goal query has an unexpected ABI")},
        {"too little stack", 0, 255, boundary(second_query, "goal query exhausted its guest stack")},
    };
    for (const Case& c : cases) {
        GuestProgram p;
        bool ran = false;
        p.function_at(first_query, [&](Cpu&) { ran = true; }, c.pops);
        p.function_at(second_query, [&](Cpu&) { ran = true; }, c.pops);
        std::pair<std::uint32_t, std::string> refusal;
        p.boot([&](Cpu& cpu) {
            place_balls(p);
            const std::uint32_t saved = cpu.registers[esp];
            // stack_base is the low end of the stack, so this sets exactly how many bytes are left
            // to grow into: 0x8000 is ample, 255 is refused before either query runs.
            cpu.registers[esp] = p.current()->stack_base + c.stack_above_limit;
            refusal = boundary_of([&] { native_sample_goals(cpu, *p.memory); });
            // The flag must be cleared on the way out of an exception as well, or later queries
            // would go on being declined.
            EXPECT_FALSE(p.state->hooks.goal_sampling_active) << c.what;
            // The boot body still has to return on its own stack.
            cpu.registers[esp] = saved;
        });
        p.run();
        EXPECT_EQ(refusal, c.expected) << c.what;
        // The wrong calling convention is noticed only after a query has returned, while the short
        // stack is noticed before the call.
        EXPECT_EQ(ran, c.pops != 0) << c.what;
    }
}

struct Query : HookState {
    std::uint32_t out[3] = {guest_scratch, guest_scratch + 4, guest_scratch + 8};

    // Lays out the stack as the game's call does: the return address at esp, the three result
    // pointers above it and the ball in ecx.
    bool ask(std::uint32_t site, std::uint32_t ball_address)
    {
        cpu.registers[ecx] = ball_address;
        cpu.registers[eax] = 0;
        const std::uint32_t e = guest_stack_top - 16;
        store32(e, guest_return_address);
        for (int i = 0; i < 3; ++i) {
            store32(e + 4 + 4 * i, out[i]);
            // A filler that no answer uses, so a result pointer left alone can be told from one
            // written with zero.
            store32(out[i], 0xEEEEEEEE);
        }
        cpu.registers[esp] = e;
        const bool answered = native_goal_query(cpu, *memory, site);
        // An answered query pops only its return address and leaves the arguments to the caller. A
        // declined one leaves esp alone, so that the game's own routine can still run from the
        // same frame.
        EXPECT_EQ(cpu.registers[esp], answered ? e + 4 : e);
        return answered;
    }
};

TEST_F(Goals, AReadyAnswerIsHandedToTheGameOnce)
{
    Query s;
    s.memory->store<std::uint8_t>(ball(3) + 3, 32);
    GoalAnswerSlots& slots = s.state->hooks.goal_slots;
    // Ball 3 owns slots 6 and 7. Using up the first must leave the second ready for its own query.
    slots[6] = GoalAnswerSlot{1, {}, 0x11, 0x22, 0x33, {}};
    slots[7] = GoalAnswerSlot{1, {}, 0x44, 0x55, 0x66, {}};

    EXPECT_TRUE(s.ask(first_query, ball(3)));
    EXPECT_EQ(s.cpu.registers[eax], 1U);
    EXPECT_EQ(s.cpu.eip, guest_return_address);
    EXPECT_EQ(s.load32(s.out[0]), 0x11U);
    EXPECT_EQ(s.load32(s.out[1]), 0x22U);
    EXPECT_EQ(s.memory->load<std::uint8_t>(s.out[2]), 0x33);
    EXPECT_FALSE(s.ask(first_query, ball(3))) << "the answer was consumed";

    EXPECT_TRUE(s.ask(second_query, ball(3)));
    EXPECT_EQ(s.load32(s.out[0]), 0x44U);
    EXPECT_EQ(s.load32(s.out[1]), 0xEEEEEEEEU) << "the second query has one out-argument";

    // Slot 0 is made ready so that a wrong address mapped onto ball 0 would be answered and
    // noticed.
    slots[0] = GoalAnswerSlot{1, {}, 1, 2, 3, {}};
    EXPECT_FALSE(s.ask(first_query, ball(8))) << "one past the last ball";
    EXPECT_FALSE(s.ask(first_query, ball(0) + 1)) << "not at a ball record";
    EXPECT_EQ(slots[0].ready, 1) << "untouched";
    // The address is now valid but the kind is not served. Unlike the two refusals above, this one
    // also discards the stored answer.
    s.memory->store<std::uint8_t>(ball(0) + 3, 5);
    EXPECT_FALSE(s.ask(first_query, ball(0))) << "a ball of another kind";
    EXPECT_EQ(slots[0].ready, 0);
    EXPECT_EQ(slots[0].word1, 0U);
}

} // namespace
} // namespace qorn::test
