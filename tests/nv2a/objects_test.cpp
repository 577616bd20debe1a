// The 2D objects beside the 3D class: the methods each class accepts, and the image blit
// between resident colour images with its checks and the destination it creates from guest
// memory.
#include "nv2a_fixture.h"

#include "nv2a/capture.h"
#include "nv2a/object_methods.h"
#include "support/temp_directory.h"

#include <fmt/format.h>

#include <fstream>

namespace qorn::test {
namespace {

// Channel 0 stays with the 3D object that plain_state binds, so the 2D objects take the
// subchannels after it.
constexpr std::uint32_t blit_channel = 1, surfaces_channel = 2, pattern_channel = 3, rop_channel = 4,
                        other_channel = 5;
// The 8 x 8 source takes 32 * 8 = 256 bytes, so a destination 0x10000 further on cannot overlap
// it. No test renders here, which leaves a blit to create the image itself.
constexpr std::uint32_t destination_area = colour_area + 0x10000;

// Every test starts with an 8 x 8 surface and five bound 2D objects. The interpreter keeps its
// registers from one buffer to the next, so a test sends just the words it changes.
class ObjectTest : public Nv2aTest {
protected:
    void SetUp() override
    {
        Nv2aTest::SetUp();
        PushBuffer buffer = commands();
        buffer.plain_state(8, 8, colour_area, depth_area);
        // A pitch of 32 bytes is 8 pixels of 4 bytes. A blit has to name this same pitch to find
        // the rendered surface.
        buffer.set(0x20C, 32 | 32 << 16);
        for (auto [channel, handle] : {std::pair{blit_channel, 0x10u}, {surfaces_channel, 0x11u},
                                       {pattern_channel, 0x12u}, {rop_channel, 0x14u}, {other_channel, 0x0Eu}})
            buffer.methods(channel, 0, {handle});
        // The blit object finds its surfaces through the handle in 0x19C, here the object on
        // surfaces_channel, and 3 in 0x2FC selects the source copy. Without either, a blit is
        // refused.
        buffer.methods(blit_channel, 0x19C, {0x11});
        buffer.methods(blit_channel, 0x2FC, {3});
        run(buffer);
    }
    std::string method_error(std::uint32_t channel, std::uint32_t method, std::uint32_t value)
    {
        PushBuffer buffer = commands();
        buffer.methods(channel, method, {value});
        return run_error(buffer);
    }
    // The source surface rendered: cleared to one colour.
    void render_source(std::uint32_t argb)
    {
        PushBuffer buffer = commands();
        buffer.methods(0, 0x1D8C, {0xFFFFFF00, argb});
        // The high half is the last column or row, inclusive: 7 << 16 covers 0 to 7, the whole
        // surface.
        buffer.methods(0, 0x1D98, {7 << 16, 7 << 16});
        // This write starts the clear, so it follows the colour and the rectangle although its
        // method number lies between theirs.
        buffer.set(0x1D94, 0xF0);
        run(buffer);
    }
    PushBuffer blit(std::uint32_t format, std::uint32_t source_pitch, std::uint32_t destination_pitch,
                    std::uint32_t source_point, std::uint32_t destination_point, std::uint32_t size)
    {
        PushBuffer buffer = commands();
        // The four words land in 0x300 to 0x30C of the surfaces object: format, both pitches with
        // the source in the low half, then the two addresses.
        buffer.methods(surfaces_channel, 0x300, {format, source_pitch | destination_pitch << 16, colour_area,
                                                 destination_area});
        // Points and size hold x or width in the low half and y or height in the high half. The
        // size goes last because writing 0x308 starts the copy from whatever the other registers
        // hold.
        buffer.methods(blit_channel, 0x300, {source_point, destination_point, size});
        return buffer;
    }
};

TEST_F(ObjectTest, EachClassAcceptsItsOwnMethods)
{
    // The cases share one interpreter and run in order. The last uses a subchannel with nothing
    // bound, and its text is the standard library's own out_of_range message from a map lookup.
    struct Case {
        std::uint32_t channel, method, value;
        std::string error;
    } cases[] = {
        {pattern_channel, 0x310, 0, "no error"},
        {pattern_channel, 0x404, 0, "no error"},
        {pattern_channel, 0x7FC, 0, "no error"},
        {pattern_channel, 0x320, 0, "Unimplemented graphics class 0x44, handle 0x12, method 0x320, value 0x0"},
        {pattern_channel, 0x300, 4, "Invalid pattern color format"},
        {pattern_channel, 0x304, 3, "Invalid pattern bitmap format"},
        {pattern_channel, 0x308, 3, "Invalid pattern bitmap shape"},
        {pattern_channel, 0x30C, 0, "Invalid pattern type"},
        {rop_channel, 0x300, 0xCC, "no error"},
        {rop_channel, 0x300, 0x100, "Unimplemented graphics class 0x43, handle 0x14, method 0x300, value 0x100"},
        {other_channel, 0x300, 1, "Unimplemented graphics class 0x39, handle 0xE, method 0x300, value 0x1"},
        {other_channel, 0x2FC, 1, "no error"},
        {other_channel, 0x104, 0, "Native 2D object notification is not bound"},
        {surfaces_channel, 0x310, 0, "Unimplemented graphics class 0x62, handle 0x11, method 0x310, value 0x0"},
        {6, 0x200, 0, "invalid map<K, T> key"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(method_error(c.channel, c.method, c.value), c.error) << c.channel << " " << std::hex << c.method;
    EXPECT_EQ(gpu->object_registers.at(0x12)[0x310 / 4], 0u);
    // The case before wrote 0xCC and was accepted; reading 0x100 here shows that a word is stored
    // before it is judged, so a refusal does not roll the register back.
    EXPECT_EQ(gpu->object_registers.at(0x14)[0x300 / 4], 0x100u);
}

TEST_F(ObjectTest, BlitsAreCheckedBeforeTheyCopy)
{
    // The source has to be resident, otherwise the later cases would be refused for want of any
    // image instead of for their own mismatch.
    render_source(0xFFFF0000);
    // The rectangle cases fail by small margins: columns 5 + 4 = 9 against the 8 that a 32-byte
    // pitch holds, and rows 4090 + 7 = 4097. The last three pass the rectangle check but match no
    // image, by pitch, by a ninth row, or by format.
    struct Case {
        std::uint32_t format, source_pitch, destination_pitch, source_point, destination_point, size;
        std::string error;
    } cases[] = {
        {5, 32, 32, 0, 0, 1 | 1 << 16, "Unsupported image-blit color format 0x5"},
        {4, 1281, 32, 0, 0, 1 | 1 << 16, "Image blit rectangle exceeds its linear surfaces"},
        {10, 0, 32, 0, 0, 1 | 1 << 16, "Image blit rectangle exceeds its linear surfaces"},
        {10, 32, 32, 5, 0, 4 | 1 << 16, "Image blit rectangle exceeds its linear surfaces"},
        {10, 32, 32, 0, 4090u << 16, 1 | 7 << 16, "Image blit rectangle exceeds its linear surfaces"},
        {10, 64, 32, 0, 0, 1 | 1 << 16, "Image blit source is not a resident native color image"},
        {10, 32, 32, 0, 0, 8 | 9 << 16, "Image blit source is not a resident native color image"},
        {4, 32, 32, 0, 0, 1 | 1 << 16, "Image blit source is not a resident native color image"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_error(blit(c.format, c.source_pitch, c.destination_pitch, c.source_point, c.destination_point,
                                 c.size)),
                  c.error)
            << c.format << " " << c.source_pitch;

    PushBuffer operation = commands();
    operation.methods(blit_channel, 0x2FC, {4});
    // Writing the size alone is enough, since the surfaces and points of the last case are still
    // in the registers.
    operation.methods(blit_channel, 0x308, {1 | 1 << 16});
    EXPECT_EQ(run_error(operation), "Image blit operation is not source copy");
    PushBuffer unbound = commands();
    // Operation 4 is still set from the buffer before, so getting the binding error shows that the
    // binding is checked ahead of the operation.
    unbound.methods(blit_channel, 0x19C, {0x12});
    unbound.methods(blit_channel, 0x308, {1 | 1 << 16});
    EXPECT_EQ(run_error(unbound), "Image blit has no bound linear surface object");
    EXPECT_EQ(gpu->statistics.blits, 0u);
}

TEST_F(ObjectTest, AnEmptyBlitDoesNothingAtAll)
{
    gpu->open_primitive = 5;
    nv2a_draw(*gpu, 0, 3, {}, false);
    // A zero size loads the surfaces and points without copying, so the calls below have complete
    // state and differ in their size only.
    PushBuffer setup = blit(10, 32, 32, 0, 0, 0);
    run(setup);
    gpu->open_primitive = 5;
    nv2a_draw(*gpu, 0, 3, {}, false);
    // Not even the queued draw goes to the renderer.
    for (std::uint32_t size : {0u, 5u, 5u << 16})
        object_method(*gpu, blit_channel, 0x308, size);
    // The sizes tried are 0 x 0, 5 x 0 and 0 x 5: one zero side makes a blit empty. Calling
    // object_method directly keeps the rest of a submission out of the queue count.
    EXPECT_EQ(gpu->queued, 1u);
    EXPECT_EQ(gpu->statistics.blits, 0u);
    flush_draw_queue(*gpu);
}

TEST_F(ObjectTest, ANewDestinationStartsWithTheGuestPixels)
{
    render_source(0xFFFF0000);
    // Green follows x and blue follows y, at most 7 * 30 = 210, so each pixel is distinct and a
    // shifted or swapped row would show.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            store32(destination_area + 32 * y + 4 * x, 0xFF000000 | (x * 30) << 8 | (y * 30));
    TempDirectory folder;
    gpu->capture.current_frame = true;
    gpu->capture.directory = folder.path();
    gpu->capture.lines.open(folder / "draws.jsonl");
    PushBuffer buffer = blit(10, 32, 32, 1 | 1 << 16, 2 | 3 << 16, 4 | 3 << 16);
    run(buffer);
    // Closing writes out buffered lines before the file is read back below.
    gpu->capture.lines.close();
    EXPECT_EQ(gpu->statistics.blits, 1u);
    ASSERT_EQ(gpu->colour_images.size(), 2u);
    const auto destination = std::find_if(gpu->colour_images.begin(), gpu->colour_images.end(),
                                          [](const auto& image) { return image.first.colour_offset == destination_area; });
    ASSERT_NE(destination, gpu->colour_images.end());
    EXPECT_EQ(destination->first.surface_format, 0x108u);
    EXPECT_EQ(destination->first.pitch, 32u);
    // The new image reaches only as far as the blit does: 2 + 4 = 6 columns and 3 + 3 = 6 rows,
    // not the full 8 that the pitch allows.
    EXPECT_EQ(destination->second.width, 6u);
    EXPECT_EQ(destination->second.height, 6u);
    const std::vector<std::uint32_t> texels = target(destination->second.target);
    ASSERT_EQ(texels.size(), 36u);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) {
            // The blit covers columns 2 to 5 and rows 3 to 5. Everything else must be what guest
            // memory held, such as green 30 and blue 0 at (1, 0).
            const bool copied = x >= 2 && x < 6 && y >= 3 && y < 6;
            EXPECT_EQ(texels[6 * y + x], copied ? rgba(0xFF, 0, 0, 0xFF) : rgba(0, x * 30, y * 30, 0xFF)) << x << "," << y;
        }
    std::ifstream lines(folder / "draws.jsonl");
    std::string line;
    // The capture may hold lines of other types, so only those that begin as a blit count.
    for (std::string next; std::getline(lines, next);)
        if (next.rfind(R"({"type":"blit")", 0) == 0)
            line = next;
    // The recorded address is that of the buffer's last word, the size that started the copy.
    EXPECT_EQ(line, fmt::format(R"({{"type":"blit","command_address":"0x{:08X}","source":{},"destination":{},)"
                                R"("source_xy":[1,1],"destination_xy":[2,3],"size":[4,3]}})",
                                buffer.end - 4, gpu->colour_images.begin()->second.target, destination->second.target));

    // A larger blit into the same destination grows it.
    run(blit(10, 32, 32, 0, 4 | 4 << 16, 4 | 4 << 16));
    // The far corner is now 4 + 4 = 8 both ways. The iterator found earlier is read again, so
    // growth has to keep the same entry.
    EXPECT_EQ(destination->second.width, 8u);
    EXPECT_EQ(destination->second.height, 8u);
}

} // namespace
} // namespace qorn::test
