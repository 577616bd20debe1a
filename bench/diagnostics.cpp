// The cost of the diagnostics on the hot paths, beside an empty loop: a performance scope
// with no recording (one byte test and the scope's clearing), one while recording (two clock
// reads and two operation lookups), and the frame capture's hook at a flip with no capture
// armed.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>

#include <vector>

#include "diagnostics/frame_capture.h"
#include "nv2a/gpu.h"
#include "recording/performance_recorder.h"
#include "render/renderer.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

void empty_loop(benchmark::State& run)
{
    std::uint64_t count = 0;
    for (auto _ : run)
        benchmark::DoNotOptimize(++count);
}
BENCHMARK(empty_loop);

void performance_scope_not_recording(benchmark::State& run)
{
    PerformanceRecorder recorder;
    PerformanceRecorder* volatile reached = &recorder;
    for (auto _ : run) {
        PerfScope scope(reached, phase_kernel_services, 187);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(performance_scope_not_recording);

void performance_scope_recording(benchmark::State& run)
{
    PerformanceRecorder recorder;
    start_performance_capture(recorder, "", 60, 1, 0, {});
    PerformanceRecorder* volatile reached = &recorder;
    for (auto _ : run) {
        PerfScope scope(reached, phase_kernel_services, 187);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(performance_scope_recording);

void frame_hook_without_capture(benchmark::State& run)
{
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    auto renderer = create_renderer(64, 64, false, false, 1);
    std::vector<std::uint8_t> ram(1u << 20);
    Memory memory(0, ram);
    std::unique_ptr<Gpu> gpu = create_nv2a_interpreter(*renderer, memory, 0x1000, {});
    Gpu* volatile reached = gpu.get();
    for (auto _ : run) {
        Gpu& interpreter = *reached;
        // As the flip makes it.
        if (interpreter.capture.pending)
            capture_frame_boundary(interpreter, 0);
        benchmark::ClobberMemory();
    }
    gpu.reset();
}
BENCHMARK(frame_hook_without_capture);

} // namespace
} // namespace qorn
