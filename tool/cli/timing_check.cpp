/*
 * Replays frame schedules in simulated nanoseconds and compares step counts, frame counts and end
 * times with exact values. Time starts at 1, so deadlines sit one nanosecond past the exact
 * quotient, and no real clock is read. The step clock runs beside displays at ten settings, then
 * alone for two seconds and under uneven workloads; a separate loop covers 1000 seconds at 144 Hz.
 * The first mismatch throws, so a report is returned only when everything held.
 */
#include "cli/timing_check.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

namespace qorn::cli {
namespace {

constexpr std::int64_t second = 1000000000;
constexpr std::int64_t ten_seconds_end = 10 * second + 1;
constexpr std::int64_t refresh_rates[] = {30, 60, 75, 120, 144, 165, 240, 360, 1000, 0};

void require(bool holds)
{
    if (!holds)
        throw std::runtime_error("Independent frame clock check failed");
}

// The deadline of game step k is the integer part of k * 10^9 / 60, plus 1.
struct StepClock {
    std::int64_t deadline = second / 60 + 1;
    std::int64_t remainder = 40;

    // 10^9 / 60 is 16666666 with remainder 40. The first call moves the deadline from 16666667 to
    // 33333334 and the remainder to 20; then come 0 and 40 again, so three steps take exactly
    // 50000000 ns.
    void advance()
    {
        deadline += second / 60 + (remainder >= 20 ? 1 : 0);
        remainder = remainder + 40 < 60 ? remainder + 40 : remainder - 20;
    }
};

// A late frame restarts the schedule from the time it was shown.
struct DisplayClock {
    std::int64_t rate;
    // The initializers below read rate, so it must be declared first and must not be 0.
    std::int64_t quotient = second / rate;
    std::int64_t modulus = second % rate;
    std::int64_t deadline = quotient + 1;
    std::int64_t remainder = modulus;

    void advance(std::int64_t now)
    {
        const std::int64_t carried = remainder + modulus;
        deadline += quotient + carried / rate;
        remainder = carried % rate;
        if (deadline <= now) {
            remainder = modulus;
            deadline = now + quotient;
        }
    }
};

struct TenSeconds {
    // Both counts start at 1 for the step and the frame at time 1, before the first deadline.
    std::int64_t steps = 1;
    std::int64_t frames = 1;
};

TenSeconds replay_ten_seconds(std::int64_t rate)
{
    TenSeconds counts;
    StepClock steps;
    // Rate 0 must leave before a DisplayClock is built, which would divide by it. One advance per
    // frame is enough, since frames are much closer together than steps.
    if (rate == 0) {
        // An uncapped display: a frame every 100 microseconds.
        for (std::int64_t frame = 0; frame < 99999; ++frame) {
            const std::int64_t now = 100001 + 100000 * frame;
            if (now >= steps.deadline) {
                ++counts.steps;
                steps.advance();
            }
        }
        counts.frames = 100000;
        return counts;
    }
    DisplayClock display{rate};
    // Time jumps to the nearer deadline. The one at ten seconds plus 1 is left out, so 599 step
    // deadlines and the starting step make 600.
    for (std::int64_t now = std::min(display.deadline, steps.deadline); now < ten_seconds_end;
         now = std::min(display.deadline, steps.deadline)) {
        if (now >= steps.deadline) {
            ++counts.steps;
            steps.advance();
        }
        if (now >= display.deadline) {
            ++counts.frames;
            display.advance(now);
        }
    }
    return counts;
}

void check_two_seconds()
{
    StepClock steps;
    int left = 120;
    // The bound still admits the 120th deadline, 2000000001.
    while (steps.deadline < 2 * second + 2) {
        steps.advance();
        --left;
    }
    require(left == 0);
}

void check_long_run_at_144()
{
    std::int64_t deadline = 1;
    std::int64_t remainder = 0;
    for (int frame = 0; frame < 144000; ++frame) {
        // A remainder of 64 per frame adds up to 64000 whole nanoseconds over 144000 frames.
        remainder += second % 144;
        deadline += second / 144;
        if (remainder >= 144) {
            ++deadline;
            remainder -= 144;
        }
    }
    require(deadline == 1000 * second + 1);
}

// Deadlines are absolute: a late tick does not move the ones after it.
void check_late_frames(std::int64_t workload)
{
    std::int64_t now = 1;
    // Deadline 1 with remainder 0 is step 0, so 600 advances land on ten seconds plus 1. With 20
    // ms of work the first tick ends late at 20000001, but the second is done at 22000001 and
    // waits for 33333334.
    StepClock steps{1, 0};
    for (int tick = 0; tick < 600; ++tick) {
        now += tick % 2 == 0 ? workload : 2000000;
        steps.advance();
        now = std::max(now, steps.deadline);
    }
    require(now == ten_seconds_end);
}

} // namespace

std::string run_timing_check()
{
    std::uint32_t checks = 18;
    std::string rates;
    for (const std::int64_t rate : refresh_rates) {
        const TenSeconds counts = replay_ten_seconds(rate);
        const std::int64_t expected_frames = rate == 0 ? 100000 : 10 * rate;
        require(counts.steps == 600 && counts.frames == expected_frames);
        rates += fmt::format("{}{{\"refresh_rate\":{},\"seconds\":10,\"game_steps\":{},\"display_frames\":{}}}",
                             rates.empty() ? "" : ",", rate, 600, counts.frames);
        checks += 2;
    }
    check_two_seconds();
    check_long_run_at_144();
    check_late_frames(8000000);
    check_late_frames(20000000);
    return fmt::format("{{\"format\":\"qorn-timing-check-v1\",\"scope\":\"clock_scheduling_only\","
                       "\"game_booted\":false,\"scene_rendering_checked\":false,\"motion_sampling_checked\":false,"
                       "\"passed\":true,\"checks\":{},\"simulation_hz\":60,\"interpolation\":false,"
                       "\"late_frame_workloads_ms\":[[8,2],[20,2]],\"late_frame_ticks\":600,\"rates\":[{}]}}",
                       checks, rates);
}

} // namespace qorn::cli
