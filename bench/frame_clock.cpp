// The frame clock's cost per host frame at 240 Hz presentation: the frame begin alone (the
// frame step it publishes), the begin with the frame wait under the scheduler (one blocking
// wait and its fiber switches per frame), and one continuous response on the scaled path that
// the frame step makes translated code take.
#include <benchmark/benchmark.h>

#include "runtime/floating_state.h"
#include "runtime/game_hooks.h"
#include "support/guest_program.h"
#include "support/kernel_state_fixture.h"

namespace qorn {
namespace {

constexpr std::int64_t frame_nanoseconds = 1'000'000'000 / 240;
constexpr std::uint32_t main_loop = 0x001E1287;

void frame_begin_at_240_hz(benchmark::State& run)
{
    test::KernelFixture fixture;
    Xbox::State& state = fixture.build();
    std::int64_t now = 0;
    state.time_source.steady = [&now] { return now; };
    state.host.target_refresh_rate = [] { return 240U; };
    fixture.cpu.registers[esp] = test::guest_stack_top;
    for (auto _ : run) {
        now += frame_nanoseconds;
        native_frame_begin(fixture.cpu, *fixture.memory, main_loop);
        benchmark::DoNotOptimize(frame_step);
    }
}
BENCHMARK(frame_begin_at_240_hz);

void frame_begin_and_wait_at_240_hz(benchmark::State& run)
{
    test::GuestProgram program;
    program.boot([&](Cpu& cpu) {
        Memory& memory = *program.memory;
        for (auto _ : run) {
            native_frame_begin(cpu, memory, main_loop);
            cpu.registers[esp] -= 4;
            memory.store<std::uint32_t>(cpu.registers[esp], 0x00066E7D);
            cpu.eip = 0x0002A647;
            native_frame_wait(cpu, memory);
            cpu.registers[esp] += 4;
        }
    });
    program.start([](Xbox::HostProvider& host) { host.target_refresh_rate = [] { return 240U; }; });
    program.run();
}
BENCHMARK(frame_begin_and_wait_at_240_hz);

void scaled_response_at_240_hz(benchmark::State& run)
{
    FloatingState floating;
    frame_step = FrameStep{0.25f, 0.25f, false, 0.25f, false, 0.0f};
    __m128 gain = _mm_set_ss(0.125f);
    for (auto _ : run) {
        benchmark::DoNotOptimize(gain);
        benchmark::DoNotOptimize(frame_gain(floating, gain));
    }
    frame_step = FrameStep{};
}
BENCHMARK(scaled_response_at_240_hz);

} // namespace
} // namespace qorn
