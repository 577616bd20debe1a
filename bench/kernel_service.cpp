// The cost of a kernel call from translated code: the stub, the common start of a service
// (call count, tick count) and the stdcall return; and RAM allocation, whose physical budget
// walks every page state of the allocation table.
#include <benchmark/benchmark.h>

#include "cpu.h"
#include "kernel/state.h"
#include "support/kernel_state_fixture.h"

namespace qorn {
namespace {

void kernel_call_round_trip(benchmark::State& run)
{
    test::KernelFixture kernel;
    kernel.build();
    Cpu& cpu = kernel.cpu;
    const std::uint32_t frame = test::guest_stack_top - 16;
    kernel.store32(frame, test::guest_return_address);
    kernel.store32(frame + 4, test::guest_scratch);
    kernel.store32(frame + 8, 0);
    kernel.store32(frame + 12, 0);
    for (auto _ : run) {
        cpu.registers[esp] = frame;
        cpu.eip = test::guest_call_site;
        call_kernel<269>(cpu, *kernel.memory); // RtlCompareMemoryUlong of 0 bytes
        benchmark::DoNotOptimize(cpu.registers[eax]);
    }
}
BENCHMARK(kernel_call_round_trip);

void ram_allocation_with_records(benchmark::State& run)
{
    test::KernelFixture kernel;
    Xbox::State& state = kernel.build();
    for (std::int64_t i = 0; i < run.range(0); ++i)
        state.allocate_ram_range(0x1000, 0, 4, 0, 0, 0xFFFFFFFF);
    for (auto _ : run) {
        const std::uint32_t offset = state.allocate_ram_range(0x1000, 0, 4, 0, 0, 0xFFFFFFFF);
        state.release_guest_allocation(offset);
    }
}
BENCHMARK(ram_allocation_with_records)->Arg(16)->Arg(1024)->Arg(8192);

} // namespace
} // namespace qorn
