// Guest loads and stores through each layer of the address space, in nanoseconds per access,
// beside the same accesses to a plain host array: the flat window over guest RAM, the page
// table over whole mapped pages, the dynamic map for page-crossing accesses and the static
// search for the partial page of an unaligned mapping. The end of the run prints the window's
// loads and stores over the host's in processor time, beside their target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "ratio_reporter.h"

namespace qorn {
namespace {

constexpr std::size_t ram_size = 0x4000000;
constexpr std::size_t accesses = 4096;
constexpr std::uint32_t region = 0x40000; // 256 KiB working set
constexpr std::uint32_t window_region = 0x00100000;
constexpr std::uint32_t dynamic_region = 0x10000000;
constexpr std::uint32_t static_region = 0x80000800;

struct FreeBlock {
    void operator()(std::uint8_t* block) const { std::free(block); }
};
using Block = std::unique_ptr<std::uint8_t, FreeBlock>;

Block make_block(std::size_t size)
{
    return Block(static_cast<std::uint8_t*>(std::aligned_alloc(4096, size)));
}

// Guest RAM, one dynamically mapped run of 64 pages and one unaligned static mapping.
struct AddressSpace {
    Block ram = make_block(ram_size);
    Block dynamic = make_block(region);
    Block fixed = make_block(region + 0x1000);
    Memory memory{0, {ram.get(), ram_size}};

    AddressSpace()
    {
        std::fill_n(ram.get(), ram_size, std::uint8_t{0});
        std::fill_n(dynamic.get(), region, std::uint8_t{0});
        std::fill_n(fixed.get(), region + 0x1000, std::uint8_t{0});
        for (std::uint32_t page = 0; page < region; page += 0x1000) {
            // Separately added pages that merge into one mapping, as the kernel commits them.
            memory.map_dynamic_guest(dynamic_region + page, {dynamic.get() + page, 0x1000});
        }
        memory.map_guest_mappings(static_region, {fixed.get(), region});
    }
};

AddressSpace& space()
{
    static AddressSpace instance;
    return instance;
}

// Word offsets in a shuffled order, the same for every benchmark.
const std::vector<std::uint32_t>& word_offsets()
{
    static const std::vector<std::uint32_t> offsets = [] {
        std::vector<std::uint32_t> list(accesses);
        for (std::size_t i = 0; i < accesses; ++i) {
            list[i] = static_cast<std::uint32_t>(i * (region / accesses));
        }
        std::shuffle(list.begin(), list.end(), std::mt19937(12345));
        return list;
    }();
    return offsets;
}

// The last two bytes of one page and the first two of the next.
const std::vector<std::uint32_t>& crossing_offsets()
{
    static const std::vector<std::uint32_t> offsets = [] {
        std::vector<std::uint32_t> list(accesses);
        for (std::size_t i = 0; i < accesses; ++i) {
            list[i] = static_cast<std::uint32_t>((i % (region / 0x1000 - 1)) * 0x1000 + 0xFFE);
        }
        std::shuffle(list.begin(), list.end(), std::mt19937(54321));
        return list;
    }();
    return offsets;
}

// Inside the first, partial page of the static mapping.
const std::vector<std::uint32_t>& partial_page_offsets()
{
    static const std::vector<std::uint32_t> offsets = [] {
        std::vector<std::uint32_t> list(accesses);
        for (std::size_t i = 0; i < accesses; ++i) {
            list[i] = static_cast<std::uint32_t>((i * 4) % 0x800);
        }
        std::shuffle(list.begin(), list.end(), std::mt19937(999));
        return list;
    }();
    return offsets;
}

void per_access(benchmark::State& state)
{
    state.counters["per_access"] = benchmark::Counter(
        static_cast<double>(accesses),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void host_array_load(benchmark::State& state)
{
    Block array = make_block(region);
    std::fill_n(array.get(), region, std::uint8_t{1});
    const auto& offsets = word_offsets();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::uint32_t offset : offsets) {
            std::uint32_t value;
            std::memcpy(&value, array.get() + offset, 4);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    per_access(state);
}

void host_array_store(benchmark::State& state)
{
    Block array = make_block(region);
    const auto& offsets = word_offsets();
    std::uint32_t value = 0;
    for (auto _ : state) {
        for (std::uint32_t offset : offsets) {
            std::memcpy(array.get() + offset, &value, 4);
            ++value;
        }
        benchmark::ClobberMemory();
    }
    per_access(state);
}

void guest_load(benchmark::State& state, std::uint32_t base, const std::vector<std::uint32_t>& offsets)
{
    Memory& memory = space().memory;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::uint32_t offset : offsets) {
            sum += memory.load<std::uint32_t>(base + offset);
        }
        benchmark::DoNotOptimize(sum);
    }
    per_access(state);
}

void guest_store(benchmark::State& state, std::uint32_t base, const std::vector<std::uint32_t>& offsets)
{
    Memory& memory = space().memory;
    std::uint32_t value = 0;
    for (auto _ : state) {
        for (std::uint32_t offset : offsets) {
            memory.store<std::uint32_t>(base + offset, value);
            ++value;
        }
        benchmark::ClobberMemory();
    }
    per_access(state);
}

BENCHMARK(host_array_load);
BENCHMARK(host_array_store);
BENCHMARK_CAPTURE(guest_load, window, window_region, word_offsets());
BENCHMARK_CAPTURE(guest_store, window, window_region, word_offsets());
BENCHMARK_CAPTURE(guest_load, page_table, dynamic_region, word_offsets());
BENCHMARK_CAPTURE(guest_store, page_table, dynamic_region, word_offsets());
BENCHMARK_CAPTURE(guest_load, dynamic_crossing, dynamic_region, crossing_offsets());
BENCHMARK_CAPTURE(guest_store, dynamic_crossing, dynamic_region, crossing_offsets());
BENCHMARK_CAPTURE(guest_load, static_partial_page, static_region, partial_page_offsets());
BENCHMARK_CAPTURE(guest_store, static_partial_page, static_region, partial_page_offsets());

// A guest word access through the flat window costs at most this many host accesses.
constexpr double window_target = 1.5;

} // namespace
} // namespace qorn

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    qorn::bench::RatioReporter reporter(qorn::bench::RatioReporter::Clock::processor);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n%-14s %12s %8s\n", "window", "guest/host", "target");
    for (const char* kind : {"load", "store"}) {
        const std::string guest = std::string("guest_") + kind + "/window";
        const std::string host = std::string("host_array_") + kind;
        std::printf("%-14s %12s %8s\n", kind, qorn::bench::shown(reporter.ratio(guest, host)).c_str(),
                    ("<=" + qorn::bench::shown(qorn::window_target)).c_str());
    }
    return 0;
}
