// Vertex attributes into streams: the size of every format byte, interleaved attributes sharing
// one stream, the stride and length bounds, and inline vertices taken without a copy.
#include "nv2a_fixture.h"

#include "nv2a/vertex_streams.h"

namespace qorn::test {
namespace {

TEST(VertexAttributeSize, EveryFormatByteHasItsSize)
{
    // The high digit counts components and the low digit gives their type, so 0x35 is three
    // components of two bytes, 6 in all. 0x72 breaks that product: it yields 12, not 7 * 4 = 28.
    struct Case {
        std::uint32_t format;
        std::uint32_t size;
    } cases[] = {{0x16, 4}, {0x40, 4}, {0x72, 12}, {0x11, 2}, {0x41, 8}, {0x15, 2}, {0x35, 6},
                 {0x12, 4}, {0x42, 16}, {0x14, 1}, {0x44, 4}, {0x34, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(vertex_attribute_size(c.format), c.size) << std::hex << c.format;
    // The component count is judged before the type: 0x0F has a bad digit in both places and still
    // reports the size error.
    for (std::uint32_t format : {0x02u, 0x0Fu, 0x52u, 0x62u, 0x82u})
        EXPECT_EQ(error_of([&] { vertex_attribute_size(format); }), "Invalid NV097 vertex attribute size")
            << std::hex << format;
    // These counts are valid, so the type is what fails. Some types are tied to one count: 0x40
    // and 0x16 pass above, while 0x10 and 0x26 do not.
    for (std::uint32_t format : {0x10u, 0x13u, 0x26u, 0x47u, 0x3Fu})
        EXPECT_EQ(error_of([&] { vertex_attribute_size(format); }), "Unsupported NV097 vertex attribute format")
            << std::hex << format;
}

class StreamTest : public Nv2aTest {
protected:
    // Registers are indexed by word, hence the division of the byte offset by 4. The format fills
    // the low byte and the stride starts at bit 8.
    void attribute(std::uint32_t index, std::uint32_t address, std::uint32_t format, std::uint32_t stride)
    {
        gpu->registers[0][(0x1720 + 4 * index) / 4] = address;
        gpu->registers[0][(0x1760 + 4 * index) / 4] = format | stride << 8;
    }
    // The streams of an array draw, or its error.
    std::string gather(std::uint32_t first, std::uint32_t count)
    {
        // Both outputs start fresh so that nothing from an earlier draw satisfies a check; the
        // attribute registers do carry over between calls within a test.
        record = DrawRecord{};
        elements = VertexElements{};
        return error_of([&] { gather_array_streams(*gpu, record, elements, addresses, first, count); });
    }
    DrawRecord record;
    VertexElements elements{};
    std::array<std::uint64_t, 16> addresses{};
};

TEST_F(StreamTest, InterleavedAttributesShareAStream)
{
    const std::uint32_t a = vertex_area;
    attribute(0, a, 0x32, 28);
    attribute(2, a + 12, 0x32, 28);
    attribute(3, a + 24, 0x40, 28);
    ASSERT_EQ(gather(2, 3), "no error");
    EXPECT_EQ(record.stream_count, 1u);
    EXPECT_EQ(elements[0], (VertexElement{0, 0, 0x32}));
    EXPECT_EQ(elements[2], (VertexElement{0, 12, 0x32}));
    EXPECT_EQ(elements[3], (VertexElement{0, 24, 0x40}));
    // Attribute 1 was never set up, so it points at stream 16, one past the sixteen that
    // attributes can occupy.
    EXPECT_EQ(elements[1], (VertexElement{16, 0, 0x42}));
    EXPECT_EQ(record.streams[0].data, memory->access(a + 2 * 28, 1));
    // The last vertex counts only up to the end of its furthest attribute: two whole strides, then
    // 24 + 4 bytes.
    EXPECT_EQ(record.streams[0].size, 2u * 28 + 28);
    EXPECT_EQ(record.streams[0].stride, 28u);
    EXPECT_EQ(addresses[0], a + 2u * 28);

    // Beyond one vertex of the stream, or below its base, an attribute starts a stream of its own.
    attribute(3, a + 26, 0x40, 28);
    // Attribute 3 would end at 26 + 4 = 30, past the stride of 28, so it cannot belong to the same
    // vertex.
    ASSERT_EQ(gather(0, 1), "no error");
    EXPECT_EQ(record.stream_count, 2u);
    EXPECT_EQ(elements[3], (VertexElement{1, 0, 0x40}));
    EXPECT_EQ(record.streams[1].size, 4u);
    attribute(3, a - 4, 0x40, 28);
    ASSERT_EQ(gather(0, 1), "no error");
    EXPECT_EQ(elements[3], (VertexElement{1, 0, 0x40}));
    // The offset register keeps 28 bits of address.
    attribute(3, 0xF0000000 | (a + 16), 0x40, 28);
    // Bytes 16 to 20 lie within attribute 2's 12 to 24; overlapping attributes still share the
    // stream.
    ASSERT_EQ(gather(0, 1), "no error");
    EXPECT_EQ(record.stream_count, 1u);
    EXPECT_EQ(elements[3], (VertexElement{0, 16, 0x40}));
}

TEST_F(StreamTest, StridesAndLengthsStayInsideTheirBounds)
{
    // The format takes 16 bytes, so a stride of 12 is too short for one vertex. With 0x80001
    // vertices the length is 0x80000 * 16 + 16 = 0x800010, over the 0x800000 limit.
    struct Case {
        std::uint32_t format, stride;
        std::uint32_t count;
        const char* error;
    } cases[] = {
        {0x42, 2048, 2, "no error"},
        {0x42, 2049, 2, "Invalid NV097 vertex stream stride"},
        {0x42, 0, 2, "Invalid NV097 vertex stream stride"},
        {0x42, 12, 2, "Invalid NV097 vertex stream stride"},
        {0x42, 16, 0x80001, "NV097 vertex stream exceeds its bound"},
        {0x42, 16, 1, "no error"},
    };
    for (const Case& c : cases) {
        attribute(0, vertex_area, c.format, c.stride);
        EXPECT_EQ(gather(0, c.count), c.error) << c.stride << " " << c.count;
    }
    // This reads the record of the last case, so the single-vertex case has to stay at the end of
    // the table.
    EXPECT_EQ(record.streams[0].size, 16u);

    // Exactly 8 MiB is accepted, a byte more is not.
    attribute(0, 0, 0x14, 16);
    EXPECT_EQ(gather(0, 0x80000), "no error");
    // One-byte attributes 16 apart: 0x7FFFF * 16 + 1 bytes, since the stride after the last vertex
    // is not counted.
    EXPECT_EQ(record.streams[0].size, 0x800000u - 15);
    attribute(0, 0, 0x14, 2048);
    // The second byte sits at the very end of the stride, which makes each vertex span all 2048
    // bytes and 4096 of them fill the limit exactly.
    attribute(1, 2047, 0x14, 2048);
    EXPECT_EQ(gather(0, 4096), "no error");
    EXPECT_EQ(record.streams[0].size, 0x800000u);
    EXPECT_EQ(gather(0, 4097), "NV097 vertex stream exceeds its bound");
    attribute(0, 0x0FFFFFF0, 0x14, 2048);
    // The length is tiny here; the start address is what overflows. 0xFFFFFF * 2048 needs more
    // than 32 bits, and a 32-bit sum would wrap to the plausible address 0x0FFFF7F0.
    EXPECT_EQ(gather(0xFFFFFF, 1), "NV097 vertex stream exceeds its bound");

    // No enabled attribute: no stream at all.
    for (std::uint32_t i = 0; i < 16; ++i)
        attribute(i, vertex_area, 0x02, 16);
    // A component count of zero switches an attribute off. The gathering skips it, although asking
    // for the size of 0x02 is an error.
    EXPECT_EQ(gather(0, 3), "no error");
    EXPECT_EQ(record.stream_count, 0u);
}

TEST_F(StreamTest, InlineVerticesMoveIntoTheRecord)
{
    // Inline layout ignores the address and stride registers: enabled attributes are packed in
    // index order. Sizes 4, 4 and 2 give a vertex of 12 bytes, not 10, because it is padded to a
    // multiple of four.
    attribute(3, 0, 0x40, 0);
    attribute(9, 0, 0x21, 0);
    attribute(10, 0, 0x11, 0);
    gpu->inline_vertex_bytes.assign(3 * 12, 7);
    const std::uint8_t* words = gpu->inline_vertex_bytes.data();
    // The reserved capacity gives the record a buffer of its own, whose address can be recognised
    // after the call.
    record.inline_bytes.reserve(1000);
    const std::uint8_t* spare = record.inline_bytes.data();
    EXPECT_EQ(take_inline_vertices(*gpu, record, elements, 3), 12u);
    EXPECT_EQ(elements[3], (VertexElement{0, 0, 0x40}));
    EXPECT_EQ(elements[9], (VertexElement{0, 4, 0x21}));
    EXPECT_EQ(elements[10], (VertexElement{0, 8, 0x11}));
    EXPECT_EQ(record.stream_count, 1u);
    EXPECT_EQ(record.streams[0].data, words);
    EXPECT_EQ(record.streams[0].size, 36u);
    EXPECT_EQ(record.streams[0].stride, 12u);
    // The two vectors trade buffers: the record owns the vertex bytes its stream points to, and
    // the GPU state gets the record's old allocation to fill next.
    EXPECT_EQ(gpu->inline_vertex_bytes.data(), spare);

    // One byte short of 3 * 12.
    gpu->inline_vertex_bytes.assign(35, 0);
    EXPECT_EQ(error_of([&] { take_inline_vertices(*gpu, record, elements, 3); }),
              "NV097 inline vertex payload differs from its layout");
    for (std::uint32_t i = 0; i < 16; ++i)
        attribute(i, 0, 0x02, 0);
    // With no attribute enabled the expected payload is zero bytes, and an empty payload is
    // refused all the same.
    gpu->inline_vertex_bytes.clear();
    EXPECT_EQ(error_of([&] { take_inline_vertices(*gpu, record, elements, 1); }),
              "NV097 inline vertex payload differs from its layout");
}

} // namespace
} // namespace qorn::test
