// The scheduler's own cost: one pass with nothing to deliver and the thread choice over a
// full table, and a whole pass around a guest thread that only yields (the pass plus the two
// fiber switches of the yield).
#include <benchmark/benchmark.h>

#include "kernel/dispatcher.h"
#include "kernel/guest_thread.h"
#include "kernel/scheduler.h"
#include "support/guest_program.h"

namespace qorn {
namespace {

// Every step of a pass except the switch: pump, completions, timers, vertical blank, DPCs,
// waiters and the scan of 64 ready threads.
void empty_pass(benchmark::State& run)
{
    test::GuestProgram program;
    Xbox::State& state = program.start();
    for (int i = 0; i < 64; ++i)
        Xbox::create_guest_thread(state, program.xbe->entry_point, 0, 0, 0x1000, 0, false, false);
    for (auto _ : run) {
        const std::int64_t now = state.now();
        state.poll_async_io();
        Xbox::expire_timers(state, now);
        Xbox::deliver_vertical_blank(state);
        Xbox::drain_dpcs(state);
        Xbox::satisfy_waiters(state, now);
        std::int64_t wake = Xbox::no_deadline;
        bool blocked = false;
        benchmark::DoNotOptimize(Xbox::choose_next_thread(state, now, wake, blocked));
    }
}
BENCHMARK(empty_pass);

void yield_round_trip(benchmark::State& run)
{
    test::GuestProgram program;
    program.boot([&](Cpu& cpu) {
        for (auto _ : run)
            program.yield(cpu);
    });
    program.run();
}
BENCHMARK(yield_round_trip);

} // namespace
} // namespace qorn
