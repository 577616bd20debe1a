// A background read seen from a running guest thread: it waits for the read's event while
// the scheduler polls, then takes the read's completion routine in an alertable delay.
#include <cstring>

#include <gtest/gtest.h>

#include "support/guest_program.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Runs one guest thread whose kernel calls take their inputs from, and leave their results in, the
// block of guest memory laid out by these constants. Locals captured by reference carry the
// returned statuses out to the assertions. The guest body reads its inputs from that memory, so
// they are stored after start() and before run().
constexpr std::uint32_t area = objects_area + 0x1000;
constexpr std::uint32_t name_bytes = area;
constexpr std::uint32_t name = area + 0x100;
constexpr std::uint32_t attributes = area + 0x110;
constexpr std::uint32_t handle_out = area + 0x120;
constexpr std::uint32_t event_out = area + 0x124;
constexpr std::uint32_t status_block = area + 0x128;
constexpr std::uint32_t offset = area + 0x130;
constexpr std::uint32_t interval = area + 0x138;
constexpr std::uint32_t buffer = area + 0x200;

TEST(GuestCompletion, AGuestThreadWaitsForABackgroundReadAndRunsItsCompletionRoutine)
{
    GuestProgram p;
    std::vector<std::uint32_t> apc_arguments;
    std::uint32_t status_seen_by_apc = 0;
    // The routine takes three words, which are the 12 bytes given as its argument size. On entry
    // the stack pointer is at the return address, so the arguments begin 4 bytes above it.
    const std::uint32_t routine = p.function(
        [&](Cpu& cpu) {
            for (std::uint32_t i = 0; i < 3; ++i)
                apc_arguments.push_back(p.load32(cpu.registers[esp] + 4 + 4 * i));
            // The second argument is the status block's address. Loading it inside the routine
            // shows that the final status is already there when the routine runs.
            status_seen_by_apc = p.load32(apc_arguments[1]);
        },
        12);
    std::uint32_t read_status = 0;
    std::uint32_t status_before_wait = 0;
    std::uint32_t wait_status = 0;
    std::uint32_t delay_status = 0;
    p.boot([&](Cpu& cpu) {
        ASSERT_EQ(p.kernel(cpu, 202, {handle_out, 0x80100000, attributes, status_block, 7, 0}), 0u);
        ASSERT_EQ(p.kernel(cpu, 189, {event_out, 0, 0, 0}), 0u);
        const std::uint32_t event = p.load32(event_out);
        read_status = p.kernel(cpu, 219, {p.load32(handle_out), event, routine, 0x77, status_block, buffer, 4096,
                                          offset});
        // The guest has not waited yet, so the block must still say pending (0x103), however fast
        // the host read was.
        status_before_wait = p.load32(status_block);
        wait_status = p.wait(cpu, p.state->handles.at(event).object);
        // The delay is alertable, so the queued routine interrupts it and the call returns 0xC0
        // instead of 0.
        delay_status = p.kernel(cpu, 99, {1, 1, interval});
    });
    Xbox::State& state = p.start();
    const std::string path = "\\Device\\Harddisk0\\Partition1\\UDATA\\data.bin";
    std::memcpy(p.memory->access(name_bytes, path.size()), path.data(), path.size());
    // A counted string holds its length in the low half and its capacity in the high half. No
    // terminator is needed.
    p.store32(name, static_cast<std::uint32_t>(path.size() | path.size() << 16));
    p.store32(name + 4, name_bytes);
    p.store32(attributes, 0);
    p.store32(attributes + 4, name);
    p.store32(offset, 100);
    p.store32(offset + 4, 0);
    // A negative interval is relative, in units of 100 ns: -10 is one microsecond. The high word
    // carries the sign.
    p.store32(interval, static_cast<std::uint32_t>(-10));
    p.store32(interval + 4, 0xFFFFFFFF);
    // 100 + 4096 is below 5000, so the read is a full one. Byte 100 is 'W', not 'A', which would
    // expose a read that ignored the offset.
    std::string data(5000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('A' + i % 26);
    write_file(state.storage_root / "UDATA" / "data.bin", data);

    p.run();
    EXPECT_EQ(read_status, 0x103u);
    EXPECT_EQ(status_before_wait, 0x103u);
    EXPECT_EQ(wait_status, 0u);
    EXPECT_EQ(p.load32(status_block), 0u);
    EXPECT_EQ(p.load32(status_block + 4), 4096u);
    EXPECT_EQ(std::memcmp(p.memory->access(buffer, 4096), data.data() + 100, 4096), 0);
    EXPECT_EQ(delay_status, 0xC0u);
    EXPECT_EQ(apc_arguments, (std::vector<std::uint32_t>{0x77, status_block, 0}));
    EXPECT_EQ(status_seen_by_apc, 0u);
    EXPECT_EQ(state.async_requests_in_flight, 0u);
}

} // namespace
} // namespace qorn::test
