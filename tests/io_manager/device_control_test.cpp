// The DVD drive's one device control request.
#include <gtest/gtest.h>

#include "io_fixture.h"
#include "runtime/exceptions.h"

namespace qorn::test {
namespace {

constexpr std::uint32_t pass_through = 0x0004D014;

struct DeviceControl : ::testing::Test {
    void SetUp() override
    {
        volume = io.open("\\??\\D:").handle;
        data = io.allocate(64);
        // The pattern shows how far a reply was written: bytes past its end, or the whole buffer
        // after a refusal, must still read 0xEE.
        std::memset(io.kernel.memory->access(data, 64), 0xEE, 64);
    }
    // A 44-byte request for MODE SENSE(10) of `page`.
    std::uint32_t request(std::uint8_t operation, std::uint8_t page, std::uint32_t transfer,
                          std::uint16_t allocation)
    {
        const std::uint32_t address = io.allocate(44);
        std::memset(io.kernel.memory->access(address, 44), 0, 44);
        io.kernel.memory->store<std::uint16_t>(address, 44);
        // A nonzero status byte makes it visible that a successful request clears it.
        io.kernel.memory->store<std::uint8_t>(address + 2, 0x55);
        io.kernel.memory->store<std::uint8_t>(address + 8, 1);
        io.kernel.store32(address + 12, transfer);
        io.kernel.store32(address + 20, data);
        io.kernel.memory->store<std::uint8_t>(address + 28, operation);
        io.kernel.memory->store<std::uint8_t>(address + 30, page);
        // The command block starts at offset 28, so the allocation length in its bytes 7 and 8
        // lands at 35 and 36. It is big-endian, unlike the fields around it: 0x100 is stored as 01
        // 00.
        io.kernel.memory->store<std::uint8_t>(address + 35, static_cast<std::uint8_t>(allocation >> 8));
        io.kernel.memory->store<std::uint8_t>(address + 36, static_cast<std::uint8_t>(allocation));
        return address;
    }
    std::uint32_t control(std::uint32_t handle, std::uint32_t code, std::uint32_t input, std::uint32_t output,
                          std::uint32_t output_length, std::uint32_t input_length = 44)
    {
        // A new status block for each call keeps an earlier result from being read as the current
        // one. The default input length matches the 44 bytes that request builds.
        block = io.status_block();
        return io.kernel.call(196, {handle, 0, 0, 0, block, code, input, input_length, output, output_length});
    }

    IoFixture io;
    std::uint32_t volume = 0;
    std::uint32_t data = 0;
    std::uint32_t block = 0;
};

TEST_F(DeviceControl, AnswersTheVendorModePage)
{
    const std::uint32_t input = request(0x5A, 0x3E, 0x100, 0x14);
    EXPECT_EQ(control(volume, pass_through, input, 0, 0), 0u);
    EXPECT_EQ(io.information_of(block), 44u);
    // The length is passed explicitly because the reply contains zero bytes. Its first two bytes
    // say that 0x1A = 26 more follow, so the full reply is 28 bytes; the allocation length of 0x14
    // cuts it to 20, and the transfer length at offset 12 is updated to match.
    const std::string expected("\x00\x1A\0\0\0\0\0\0\x3E\x12\x01\x01\x01\xD0\0\0\0\0\0\0", 20);
    EXPECT_EQ(io.read_bytes(data, 20), expected);
    EXPECT_EQ(io.kernel.memory->load<std::uint8_t>(data + 20), 0xEEu);
    EXPECT_EQ(io.kernel.load32(input + 12), 20u);
    EXPECT_EQ(io.kernel.memory->load<std::uint8_t>(input + 2), 0u);

    // The page code is the low six bits, so 0x7E still selects page 0x3E. With room for 0x100
    // bytes the reply has its full 28, and the updated request goes to the output buffer.
    const std::uint32_t full = request(0x5A, 0x7E, 0x100, 0x100);
    const std::uint32_t output = io.allocate(44);
    EXPECT_EQ(control(volume, pass_through, full, output, 44), 0u);
    EXPECT_EQ(io.information_of(block), 44u);
    EXPECT_EQ(io.kernel.load32(output + 12), 28u);
    // An output buffer one byte short of the 44-byte request is refused, and no bytes are
    // reported.
    EXPECT_EQ(control(volume, pass_through, request(0x5A, 0x3E, 0x100, 0x100), output, 43), 0xC0000023u);
    EXPECT_EQ(io.information_of(block), 0u);
}

TEST_F(DeviceControl, RefusesOtherRequests)
{
    EXPECT_EQ(control(volume, pass_through, request(0xAD, 0, 0x100, 0x100), 0, 0), 0xC00000BBu);
    EXPECT_EQ(io.kernel.memory->load<std::uint8_t>(data), 0xEEu);
    EXPECT_EQ(control(volume, pass_through, request(0x5A, 0x3E, 0x100, 0x100), 0, 0, 43), 0xC000000Du);
    const std::uint32_t outward = request(0x5A, 0x3E, 0x100, 0x100);
    io.kernel.memory->store<std::uint8_t>(outward + 8, 0);
    EXPECT_EQ(control(volume, pass_through, outward, 0, 0), 0xC000000Du);

    const OpenResult file = io.open("D:\\default.xbe");
    EXPECT_EQ(control(file.handle, 0x12345678, 0, 0, 0), 0xC000000Du);
    // The status is also recorded in the file object, at offset 16, and not just returned.
    EXPECT_EQ(io.kernel.load32(io.file_object(file.handle) + 16), 0xC000000Du);
    const OpenResult host = io.create("\\Device\\Harddisk0\\Partition1\\f", access_all, 2);
    EXPECT_EQ(control(host.handle, pass_through, 0, 0, 0), 0xC000000Du);
    std::uint32_t event_object = 0;
    // The handle itself is valid but belongs to an event and not to a file, so the error is about
    // the handle and not the parameters.
    EXPECT_EQ(control(io.event(event_object), pass_through, 0, 0, 0), 0xC0000008u);

    EXPECT_THROW(control(volume, 0x00024000, 0, 0, 0), NativeBoundary);
    // The message has to name the command and the page, so the exception is caught by hand;
    // reaching the line after the call counts as a failure.
    try {
        control(volume, pass_through, request(0x12, 0x01, 0x100, 0x100), 0, 0);
        ADD_FAILURE() << "no boundary";
    } catch (const NativeBoundary& boundary) {
        EXPECT_NE(std::string(boundary.what()).find("unsupported virtual disc SCSI command 0x12, page 0x01"),
                  std::string::npos);
    }
}

} // namespace
} // namespace qorn::test
