// Methods per second through the NV2A interpreter on a synthetic frame of 400 inline quads,
// each with its own blend and colour-mask words, texture stage words, a viewport offset and its
// vertex data (11,600 method words and a flip): once with the draws executed by the renderer on
// the software rasterizer, waiting for the GPU at the end of each frame, and once with the draws
// handed to a sink that only counts them.
#include <benchmark/benchmark.h>

#include "nv2a/gpu.h"
#include "render/renderer.h"
#include "runtime/memory.h"

#include <SDL3/SDL.h>

#include <bit>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qorn {
namespace {

// Writer lays command packets into guest memory, and the interpreter then runs them from there by
// address range. Building a Frame writes the setup commands once and executes them, then writes
// one frame's commands directly behind them and runs that frame as a warm-up. run_frames replays
// this same range in each iteration, so no command is rebuilt inside the timing, and reads the
// interpreter's own statistics around each replay. Summary collects the finished rates, which main
// prints after the table.
constexpr std::uint32_t width = 640, height = 480;
constexpr std::uint32_t draw_count = 400;
// Guest addresses inside the 16 MiB of RAM that Frame allocates. A surface takes 640 * 4 * 480 =
// 0x12C000 bytes, so colour ends at 0x92C000, below depth, and depth ends at 0xD2C000, below the
// end of RAM at 0x1000000.
constexpr std::uint32_t commands = 0x100000, texture = 0x500000, colour = 0x800000, depth = 0xC00000;
const ObjectClass objects[] = {{0x0D, 0x97}, {0x10, 0x9F}, {0x11, 0x62}};

// Filled by Summary::ReportRuns under the benchmark's name; a repeated run of the same name
// replaces the earlier rate.
std::map<std::string, double> rates;

class Writer {
public:
    Writer(Memory& memory, std::uint32_t at) : memory_(memory), end(at) {}
    Writer& packet(std::uint32_t method, std::initializer_list<std::uint32_t> values, bool same = false)
    {
        // The count starts at bit 18 above the method, and bit 30 sends all values to the one
        // method instead of stepping on by four bytes. The 20 vertex words of a quad give
        // 0x40000000 | 20 << 18 | 0x1818 = 0x40501818.
        word((same ? 0x40000000u : 0u) | static_cast<std::uint32_t>(values.size()) << 18 | method);
        for (std::uint32_t value : values)
            word(value);
        return *this;
    }
    Writer& words(std::uint32_t method, const std::vector<std::uint32_t>& values, bool same)
    {
        word((same ? 0x40000000u : 0u) | static_cast<std::uint32_t>(values.size()) << 18 | method);
        for (std::uint32_t value : values)
            word(value);
        return *this;
    }
    void word(std::uint32_t value)
    {
        memory_.store<std::uint32_t>(end, value);
        end += 4;
    }
    Memory& memory_;
    // Address of the next free word; write_setup and write_frame return it as the end of their
    // range.
    std::uint32_t end;
};

std::uint32_t bits(float value)
{
    // An integer argument becomes a float first: bits(1) is 0x3F800000, whereas a bare 1 in a
    // packet stays the integer 1.
    return std::bit_cast<std::uint32_t>(value);
}

// The state every frame draws with: a pitch-layout 640 x 480 surface, vertex colours
// modulated by a swizzled texture, the identity transform.
std::uint32_t write_setup(Memory& memory)
{
    Writer w(memory, commands);
    // Method 0 names handle 0x0D, the first entry of objects, ahead of the methods meant for that
    // object.
    w.packet(0, {0x0D});
    w.packet(0x200, {width << 16, height << 16, 0x128, (width * 4) | (width * 4) << 16, colour, depth});
    w.packet(0x2C0, {(width - 1) << 16}).packet(0x2E0, {(height - 1) << 16});
    w.packet(0x33C, {0x207}).packet(0x344, {1, 0, 0, 0x8006, 0x203}).packet(0x358, {0x01010101});
    w.packet(0x360, {0xFF, 0x207, 0, 0xFF, 0x1E00, 0x1E00, 0x1E00}).packet(0x39C, {0x405}).packet(0x29C, {0x2601});
    w.packet(0x288, {0x8, 0x1800}).packet(0x1E94, {0}).packet(0x1E70, {1});
    w.packet(0x1B04, {0x06 << 8 | 1 << 16 | 6 << 20 | 6 << 24 | 2 << 4});
    for (std::uint32_t stage = 0; stage < 4; ++stage)
        w.packet(0x1B08 + 64 * stage, {0x30303});
    w.packet(0x1B0C, {0x4003FFC0}).packet(0x1B14, {0x01010000});
    w.packet(0x680, {bits(1), 0, 0, 0, 0, bits(1), 0, 0, 0, 0, bits(1), 0, 0, 0, 0, bits(1)});
    w.packet(0xAF0, {0, 0, bits(1), 0});
    // Slots 0 and 3 match the five words per vertex that write_frame sends: four floats of
    // position, then a packed colour.
    std::vector<std::uint32_t> formats(16, 0x02);
    formats[0] = 0x42;
    formats[3] = 0x40;
    w.words(0x1760, formats, false);
    return w.end;
}

std::uint32_t write_frame(Memory& memory, std::uint32_t start)
{
    Writer w(memory, start);
    for (std::uint32_t d = 0; d < draw_count; ++d) {
        // 40 quads of 16 pixels fill a row of 640, so draw 41 sits at (16, 16) and the 400 draws
        // cover ten rows. The position goes out as the viewport offset; the vertex words are the
        // same in each draw.
        const float x = static_cast<float>(d % 40 * 16), y = static_cast<float>(d / 40 * 16);
        // Blend flips with each draw, the mask changes on every third and the texture cycles
        // through four, so no two neighbouring draws have the same state.
        w.packet(0x304, {d % 2});
        w.packet(0x358, {d % 3 ? 0x01010101u : 0x01010100u});
        w.packet(0x1B00, {texture + (d % 4) * 0x4000});
        w.packet(0xA20, {bits(x), bits(y), 0, 0});
        std::vector<std::uint32_t> vertices;
        for (auto [cx, cy] : {std::pair{0.0f, 0.0f}, {16.0f, 0.0f}, {16.0f, 16.0f}, {0.0f, 16.0f}})
            for (std::uint32_t value : {bits(cx), bits(cy), bits(0.5f), bits(1), 0xFF808080u})
                vertices.push_back(value);
        w.packet(0x17FC, {8});
        w.words(0x1818, vertices, true);
        w.packet(0x17FC, {0});
    }
    w.packet(0x12C, {0});
    return w.end;
}

struct Frame {
    Frame()
    {
        // SDL picks its video driver when video starts, so the hint has to come before
        // create_renderer.
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        ram.assign(16u << 20, 0);
        // Covers the four textures, 0x4000 bytes apart, that write_frame selects with d % 4.
        for (std::size_t i = texture; i < texture + 0x10000; ++i)
            ram[i] = static_cast<std::uint8_t>(i * 7);
        memory = std::make_unique<Memory>(0, std::span(ram));
        renderer = create_renderer(width, height, false, false, 1);
        gpu = create_nv2a_interpreter(*renderer, *memory, 0x1000, objects);
        const std::uint32_t setup_end = write_setup(*memory);
        nv2a_execute(*gpu, commands, setup_end, 0);
        start = setup_end;
        end = write_frame(*memory, start);
        // Textures, states and shaders are made once, before the measured frames.
        nv2a_execute(*gpu, start, end, 0);
        flush_and_wait(*gpu);
    }
    // Members are destroyed in reverse order, so the interpreter goes before the renderer and
    // memory it was created with, and the RAM bytes go last.
    std::vector<std::uint8_t> ram;
    std::unique_ptr<Memory> memory;
    RendererHandle renderer;
    std::unique_ptr<Gpu> gpu;
    std::uint32_t start = 0, end = 0;
};

void run_frames(benchmark::State& run, bool counting)
{
    Frame frame;
    Gpu& gpu = *frame.gpu;
    std::uint64_t sunk = 0;
    // Installed after the Frame has run its warm-up through the renderer, so both benchmarks start
    // from the same prepared state.
    if (counting)
        gpu.draw_sink = [&](std::span<const DrawSubmission> draws) { sunk += draws.size(); };
    std::uint64_t methods = 0;
    for (auto _ : run) {
        // Taking the difference leaves out the setup and the warm-up frame. The commands hold 29
        // values per draw, so a frame has 400 * 29 + 1 = 11,601 with the flip.
        const std::uint64_t before = gpu.statistics.method_words;
        nv2a_execute(gpu, frame.start, frame.end, 0);
        flush_and_wait(gpu);
        methods += gpu.statistics.method_words - before;
    }
    run.counters["methods"] = benchmark::Counter(static_cast<double>(methods), benchmark::Counter::kIsRate);
    run.counters["draws"] =
        benchmark::Counter(static_cast<double>(gpu.statistics.draws), benchmark::Counter::kIsRate);
    run.counters["methods_per_frame"] = static_cast<double>(methods) / static_cast<double>(run.iterations());
    (void)sunk;
}

void renderer_frames(benchmark::State& run)
{
    run_frames(run, false);
}

void counting_frames(benchmark::State& run)
{
    run_frames(run, true);
}

// With UseRealTime the rates divide by wall-clock time, so the wait for the GPU counts even while
// this thread is idle.
BENCHMARK(renderer_frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(counting_frames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's method rate for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // The library has already divided rate counters by the run's time here, so the value is
        // per second.
        for (const Run& run : runs)
            if (auto found = run.counters.find("methods"); found != run.counters.end())
                rates[run.benchmark_name()] = found->second.value;
    }
};

} // namespace
} // namespace qorn

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qorn::Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, rate] : qorn::rates)
        std::printf("%s: %.0f methods per second\n", name.c_str(), rate);
    benchmark::Shutdown();
    return 0;
}
