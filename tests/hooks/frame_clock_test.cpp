// The game frame clock under the scheduler's own frame wait: how much game time each host
// frame covers at the presentation rates the runner offers, the carry of long frames and its
// bound, the logic-step threshold, the restarts of its timing, and the logic frame's upkeep of
// the looping rolling sound.
#include <cmath>
#include <memory>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/rolling_sound.h"
#include "hook_fixture.h"
#include "hooks/frame_clock.h"
#include "runtime/game_hooks.h"

namespace qorn::test {
namespace {

// The clock is driven in two ways here. Under the scheduler, a GuestProgram's boot body calls
// main_loop_frame and the frame wait itself moves p.now; in ClockState only the frame begin runs
// and the test adds the elapsed time. Either way the result is read from frame_step after
// native_frame_begin, while the carry and the phase stay in state->hooks from one frame to the
// next. The first begin on a new state restarts the timing with a whole step, so the timing tests
// spend one frame on that before they measure.
constexpr std::uint32_t main_loop = 0x001E1287;
constexpr std::uint32_t main_return = 0x00066E7D;
constexpr std::int64_t second = 1'000'000'000;

class FrameClock : public HookTest {};

// One host frame of the game's main loop: frame begin, then the frame wait at its site with
// the loop's return address on the stack.
FrameStep main_loop_frame(Cpu& cpu, Memory& memory)
{
    native_frame_begin(cpu, memory, main_loop);
    // Copied before the wait, because a wait can replace frame_step: one from outside the clocked
    // loop turns it into a whole step.
    const FrameStep step = frame_step;
    cpu.registers[esp] -= 4;
    memory.store<std::uint32_t>(cpu.registers[esp], main_return);
    cpu.eip = 0x0002A647;
    native_frame_wait(cpu, memory);
    cpu.registers[esp] += 4;
    return step;
}

TEST_F(FrameClock, EachPresentationRateCoversSixtyLogicStepsASecond)
{
    for (const std::uint32_t rate : {60U, 120U, 144U, 240U}) {
        GuestProgram p;
        std::vector<FrameStep> frames;
        std::vector<std::int64_t> starts;
        p.boot([&](Cpu& cpu) {
            // Counting up to and including 2 * rate gives one more start than periods, so the
            // first and last starts lie exactly two seconds apart.
            for (std::uint32_t i = 0; i <= 2 * rate; ++i) {
                starts.push_back(p.now);
                frames.push_back(main_loop_frame(cpu, *p.memory));
            }
        });
        p.start([&](Xbox::HostProvider& host) { host.target_refresh_rate = [rate] { return rate; }; });
        p.run();
        ASSERT_EQ(frames.size(), 2 * rate + 1) << rate;

        EXPECT_EQ(frames[0].delta, 1.0f) << "the first frame restarts the timing";
        EXPECT_TRUE(frames[0].logic);
        EXPECT_EQ(starts.back() - starts.front(), 2 * second) << rate;
        std::uint64_t logic = 0;
        for (std::uint32_t i = 1; i <= 2 * rate; ++i) {
            // A period need not be a whole number of nanoseconds: at 144 Hz it is 6'944'444.4.
            // Single frames may be one off, but their sum must still be exact.
            const std::int64_t period = starts[i] - starts[i - 1];
            EXPECT_LE(std::abs(period - second / rate), 1) << rate << " Hz, frame " << i;
            EXPECT_NEAR(frames[i].delta, 60.0 / rate, 1e-6) << rate << " Hz, frame " << i;
            EXPECT_EQ(frames[i].interval, frames[i].delta);
            logic += frames[i].logic ? 1 : 0;
        }
        // Two seconds hold 120 steps. Frame 0 is left out because its step comes from the restart,
        // and one step of slack is left in case the phase ends a hair short at the last frame.
        EXPECT_GE(logic, 119U) << rate;
        EXPECT_LE(logic, 120U) << rate;
        EXPECT_EQ(p.state->epochs, 1U) << rate;
        // At 60 Hz some periods are slightly shorter than 1/60 s, and those frames must run their
        // logic step too.
        if (rate == 60) {
            for (const FrameStep& frame : frames)
                EXPECT_TRUE(frame.logic);
        }
    }
}

// The frame begin alone, on a clock that moves only when the test moves it.
struct ClockState : HookState {
    std::int64_t now = 0;
    // At 240 Hz a frame of second / 240 covers a quarter of a logic step.
    std::uint32_t rate = 240;

    ClockState()
    {
        // Both callbacks hold this and read the fields at each call, so a test changes the time or
        // rate by assignment. The object has to stay at its address.
        state->time_source.steady = [this] { return now; };
        state->host.target_refresh_rate = [this] { return rate; };
    }
    FrameStep begin(std::int64_t elapsed, std::uint32_t site = main_loop)
    {
        now += elapsed;
        native_frame_begin(cpu, *memory, site);
        return frame_step;
    }
};

TEST_F(FrameClock, ALongFrameCarriesItsExcessUpToABound)
{
    ClockState s;
    s.begin(0);
    // 2.5 steps pass at once: the frame takes 1 and carries 1.5. The following quarter-step frames
    // take 1 out of 1.75, then 1 out of 1.0, and the third has only its own 0.25.
    const FrameStep long_frame = s.begin(second * 5 / 2 / 60);
    EXPECT_EQ(long_frame.delta, 1.0f);
    EXPECT_TRUE(long_frame.logic);
    EXPECT_NEAR(s.state->hooks.clock_carry, 1.5, 1e-6);
    EXPECT_NEAR(s.begin(second / 240).delta, 1.0, 1e-6);
    EXPECT_NEAR(s.begin(second / 240).delta, 1.0, 1e-6);
    EXPECT_NEAR(s.begin(second / 240).delta, 0.25, 1e-6) << "the excess is used up";

    // After a stall the game catches up at most the bounded carry, then runs at its speed.
    s.begin(10 * second);
    EXPECT_EQ(s.state->hooks.clock_carry, clock_carry_limit);
    // Each catch-up frame covers 0.25 itself and takes 0.75 from the carry, so five of them use
    // 3.75. The frame that ends the loop is not counted.
    int whole = 0;
    while (s.begin(second / 240).delta > 0.999f)
        ++whole;
    EXPECT_EQ(whole, 5);
}

TEST_F(FrameClock, AtTwiceTheLogicRateLogicFramesAlternateWithHalfSteps)
{
    ClockState s;
    s.rate = 120;
    s.begin(0);
    for (int i = 1; i <= 8; ++i) {
        // Two frames make a whole 1/60 s of nanoseconds.
        const FrameStep frame = s.begin(i % 2 == 1 ? 8'333'333 : 8'333'334);
        EXPECT_NEAR(frame.delta, 0.5, 1e-6) << i;
        // Frame 1 brings the phase to 0.5; frame 2 brings it to 1.00000002, which runs a logic
        // step and leaves it near 0.
        EXPECT_EQ(frame.logic, i % 2 == 0) << i;
        EXPECT_NEAR(frame.phase, i % 2 == 0 ? 0.0 : 0.5, 1e-6) << i;
    }
}

TEST_F(FrameClock, AccumulatingJustShortOfAWholeStepCountsAsOne)
{
    struct Case {
        double accumulated;
        bool logic;
    };
    // The values are 0.5e-9 and 1.5e-9 short of one, so the tolerance has to lie between those
    // two.
    for (const Case c : {Case{0.9999999995, true}, Case{0.9999999985, false}}) {
        ClockState s;
        s.begin(0);
        const std::int64_t elapsed = second / 240;
        const double t = static_cast<double>(elapsed) / 1e9 * 60.0;
        // The frame adds t to the phase, so taking t off beforehand makes the sum land on the
        // value under test. begin(0) must come first, as a restart runs a logic step whatever the
        // phase.
        s.state->hooks.clock_phase = c.accumulated - t;
        EXPECT_EQ(s.begin(elapsed).logic, c.logic) << c.accumulated;
    }
}

TEST_F(FrameClock, ChangingTheLoopOrTheGamesSceneRestartsTheTiming)
{
    struct Case {
        const char* what;
        std::function<void(ClockState&)> change;
        std::uint32_t site;
    };
    const Case cases[] = {
        {"another loop", [](ClockState&) {}, 0x00233DE8},
        {"the scene word", [](ClockState& s) { s.store32(0x006C9364, 3); }, main_loop},
        {"the mode half-word", [](ClockState& s) { s.memory->store<std::uint16_t>(0x006C9288, 9); }, main_loop},
    };
    for (const Case& c : cases) {
        ClockState s;
        s.begin(0);
        s.begin(second / 240);
        // The phase is now 0.5 and another quarter would make 0.75, so a logic step in the next
        // frame can come only from a restart.
        EXPECT_FALSE(s.begin(second / 240).logic);
        const std::uint64_t logic_before = logic_frames;
        // Leftovers from before the change, planted so that the checks below can see the restart
        // drop them.
        s.state->hooks.stage_frame = 12;
        s.state->hooks.goal_slots[3].ready = 1;
        presentation_state().cameras[1].valid = true;
        presentation_state().world[2].valid = true;
        c.change(s);
        const FrameStep restarted = s.begin(second / 240, c.site);
        EXPECT_EQ(restarted.delta, 1.0f) << c.what;
        EXPECT_TRUE(restarted.logic) << c.what;
        EXPECT_EQ(logic_frames, logic_before + 1) << c.what;
        EXPECT_EQ(s.state->epochs, 2U) << c.what;
        EXPECT_EQ(s.state->hooks.stage_frame, 0xFFFFFFFFU) << c.what;
        EXPECT_EQ(s.state->hooks.goal_slots[3].ready, 0) << c.what;
        EXPECT_FALSE(presentation_state().cameras[1].valid) << c.what;
        EXPECT_FALSE(presentation_state().world[2].valid) << c.what;
        EXPECT_FALSE(s.state->pace_valid) << c.what;
    }
}

TEST_F(FrameClock, FixedStepScenesAndPacedPresentationStepWholeFrames)
{
    ClockState s;
    s.begin(0);
    s.store32(0x00756080, 1);
    s.memory->store<std::uint8_t>(0x00756088, 1);
    EXPECT_EQ(s.begin(second / 240).delta, 1.0f) << "a fixed-step scene";
    // The byte stays 1, so clearing the word alone must end the fixed step.
    s.store32(0x00756080, 0);
    s.rate = 30;
    EXPECT_EQ(s.begin(second / 240).delta, 1.0f) << "a low rate that presentation does not pace";
    // The rate is still 30, so this flag alone makes the difference between a whole step and the
    // elapsed time.
    s.state->last_display_paced = true;
    EXPECT_NEAR(s.begin(second / 240).delta, 0.25, 1e-6) << "paced presentation is followed in time";
}

TEST_F(FrameClock, AWaitOutsideTheClockedLoopCountsAsAWholeStep)
{
    GuestProgram p;
    FrameStep after_wait;
    p.boot([&](Cpu& cpu) {
        main_loop_frame(cpu, *p.memory);
        // The wait in main_loop_frame has already moved the clock by one 240 Hz period. This
        // second one makes two quarters, hence the phase of 0.5.
        p.now += second / 240;
        native_frame_begin(cpu, *p.memory, main_loop);
        EXPECT_FLOAT_EQ(frame_step.phase, 0.5f);
        cpu.registers[esp] -= 4;
        p.memory->store<std::uint32_t>(cpu.registers[esp], 0x00012340); // another caller
        native_frame_wait(cpu, *p.memory);
        after_wait = frame_step;
        EXPECT_EQ(after_wait.phase, 0.0f) << "nothing is blended in a whole step";
        EXPECT_EQ(p.state->last_scene_step_time, p.now);
        cpu.registers[esp] += 4;
        p.now += second / 240;
        // 0.5 from before the other caller's wait plus this quarter gives 0.75. Had that wait
        // written its phase of 0 back to the loop, the result would be 0.25.
        native_frame_begin(cpu, *p.memory, main_loop);
        EXPECT_FLOAT_EQ(frame_step.phase, 0.75f) << "the loop's phase stays for the loop";
    });
    p.start([&](Xbox::HostProvider& host) { host.target_refresh_rate = [] { return 240U; }; });
    p.run();
    EXPECT_EQ(after_wait.delta, 1.0f);
    EXPECT_TRUE(after_wait.logic);
    EXPECT_EQ(after_wait.interval, 1.0f);
    EXPECT_EQ(after_wait.previous_phase, 0.0f);
}

TEST_F(FrameClock, TheLogicFrameReleasesExpiredRollingSoundsThroughTheGamesRoutine)
{
    struct Case {
        const char* what;
        std::uint8_t game_flags;
        bool classic;
        int frames_until_release;
    };
    const Case cases[] = {
        {"paused game", 0x08, true, 1},
        {"rolling sound not in use", 0, false, 1},
        {"no update for twelve logic frames", 0, true, 13},
    };
    for (const Case& c : cases) {
        GuestProgram p;
        std::vector<std::string> calls;
        // Stands in for the game's routine and records its three stack arguments with the rounding
        // bits of MXCSR, which show whether the guest's rounding is in force during the call.
        p.function_at(0x000E9180, [&](Cpu& cpu) {
            const std::uint32_t e = cpu.registers[esp];
            calls.push_back(fmt::format("{} {} {} rounding {:X}", p.load32(e + 4), p.load32(e + 8),
                                        p.load32(e + 12), _mm_getcsr() & 0x6000));
        });
        int released_at = 0;
        // The boot body reads this by reference, so it must be set before run().
        RollingSoundPlayer* player = nullptr;
        p.boot([&](Cpu& cpu) {
            // The guest rounds toward zero; the host to nearest.
            ASSERT_EQ(cpu.floating.loaded, 0);
            cpu.floating.mxcsr = 0x1F80 | 0x6000;
            // The limit of 20 ends the loop when no release happens, leaving released_at at 0 for
            // the check to report.
            for (int frame = 1; frame <= 20 && released_at == 0; ++frame) {
                main_loop_frame(cpu, *p.memory);
                if (player->active[2] == 0)
                    released_at = frame;
            }
        });
        Xbox::State& state = p.start([&](Xbox::HostProvider& host) { host.classic_rolling_sound = c.classic; });
        state.audio_engine = std::make_unique<AudioEngine>(false, false);
        state.rolling_sound = std::make_unique<RollingSoundPlayer>();
        player = state.rolling_sound.get();
        const std::uint32_t voice = state.audio_engine->create_audio_voice(AudioFormat{}, false, audio_none);
        player->layers[2][1].handle[1] = voice;
        player->layers[2][1].current = 1;
        player->active[2] = 1;
        // Index 2 names the same sound throughout: in layers and active, in this table of 8-byte
        // entries, and as the first argument of the recorded call.
        p.store32(0x00765708 + 8 * 2, 1);
        p.memory->store<std::uint8_t>(0x00892114, c.game_flags);
        p.run();
        EXPECT_EQ(released_at, c.frames_until_release) << c.what;
        EXPECT_EQ(calls, std::vector<std::string>{"2 0 0 rounding 6000"}) << c.what;
        // Voice numbers start at 1, so the voice sits one place lower in the vector.
        const AudioVoice& ramped = state.audio_engine->voices[voice - 1];
        EXPECT_EQ(ramped.ramp_target, 0.0f) << c.what;
        EXPECT_EQ(ramped.ramp_frames, 1440U) << c.what;
        EXPECT_TRUE(ramped.stop_after_ramp) << c.what;
    }
}

} // namespace
} // namespace qorn::test
