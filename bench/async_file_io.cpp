// The background file transfers: the completion poll that every scheduler pass makes, and
// the round trip of one read through the worker pool.
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/async_file_io.h"
#include "kernel/io/requests.h"
#include "support/kernel_state_fixture.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

// Times one poll of a freshly built kernel state, to which the loop submits nothing, and then
// single file reads submitted and awaited one at a time, so the second figure includes the waiting
// as well as the read.
void poll_with_nothing_in_flight(benchmark::State& run)
{
    test::KernelFixture kernel;
    Xbox::State& state = kernel.build();
    for (auto _ : run) {
        state.poll_async_io();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(poll_with_nothing_in_flight);

void background_read_round_trip(benchmark::State& run)
{
    test::TempDirectory folder;
    const std::vector<std::uint8_t> data(static_cast<std::size_t>(run.range(0)), 0x42);
    test::write_file(folder / "data", data);
    const int descriptor = ::open((folder / "data").c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buffer(data.size());
    // Built before the timed loop, so its construction does not count towards a round trip.
    host::AsyncFileIo io;
    host::AsyncTransfer transfer;
    transfer.descriptor = descriptor;
    transfer.data = buffer.data();
    transfer.length = static_cast<std::uint32_t>(buffer.size());
    for (auto _ : run) {
        // Each iteration reuses this transfer and its buffer, so the wait below must see it
        // finished before the next submit.
        io.submit(transfer);
        while (!host::AsyncFileIo::poll(transfer).finished)
            std::this_thread::yield();
    }
    // At 2048 bytes, 1000 iterations count as 2048000 bytes.
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) * run.range(0));
    ::close(descriptor);
}
BENCHMARK(background_read_round_trip)->Arg(2048)->Arg(65536);

} // namespace
} // namespace qorn
