// Programs, vertex layouts and the batched submission of queued draws: cache identities,
// where attributes are placed when a stream must be repacked, how streams are planned and
// copied, and the refusals of each step.
#include "draw_fixture.h"

#include "render/programs.h"
#include "render/submission.h"

#include <cstring>

namespace qorn::test {
namespace {

// Runs the draw path from program to pixels: a fixed-function key yields a program, the program
// and sixteen vertex elements yield a layout, and submissions naming that layout are planned or
// drawn inside an open frame. Each step passes an index to the next, and the tests look layouts up
// at that index minus one. Results are read from the renderer's records, its status counters or
// the frame it drew. Refusals are matched by their full message through error_of, so rewording a
// message breaks these tests.
std::array<VertexElement, 16> no_streams()
{
    return {};
}

class SubmissionTest : public DrawTest {
protected:
    // Goes through the same prepare call on every use, so repeated calls with one skin mode must
    // give back one index. The other tests rely on this for a valid program when the program
    // itself is not what they check.
    std::uint32_t fixed_program(std::uint32_t skin_mode = 0)
    {
        FixedFunctionKey key;
        key.skin_mode = skin_mode;
        return prepare_fixed_transforms(*renderer, key);
    }
};

TEST_F(SubmissionTest, FixedTransformsAreOneProgramPerKey)
{
    std::uint32_t first = fixed_program();
    EXPECT_EQ(fixed_program(), first);
    FixedFunctionKey other;
    // A single flag is the whole difference between the two keys, so a cache identity that left
    // out the texture matrix flags would return the first program here.
    other.texture_matrix_enables[3] = true;
    EXPECT_NE(prepare_fixed_transforms(*renderer, other), first);
    struct Case {
        FixedFunctionKey key;
        const char* error;
    } cases[4];
    cases[0].key.skin_mode = 7;
    cases[0].error = "Reserved NV097 skin mode";
    cases[1].key.fog_enable = true;
    cases[1].key.fog_source = 4;
    cases[1].error = "Unsupported NV097 fixed fog source";
    cases[2].key.texgen[1] = 0x2403;
    cases[2].error = "Unsupported NV097 texgen mode";
    // The refusal depends on position as well as value: at index 2 the mode 0x2402 is reported as
    // a bad component, while 0x2403 above is reported as an unsupported mode.
    cases[3].key.texgen[2] = 0x2402;
    cases[3].error = "Invalid NV097 texgen component";
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { prepare_fixed_transforms(*renderer, c.key); }), c.error);
}

TEST_F(SubmissionTest, LayoutsPlaceRepackedStreamsByAttributeOrder)
{
    std::uint32_t program = fixed_program();
    std::array<VertexElement, 16> elements = no_streams();
    // An element is given as stream, byte offset and format. Attribute 0 covers bytes 0 to 15 and
    // attribute 1 bytes 6 to 13 of the same stream, so they overlap in the source.
    elements[0] = {0, 0, 0x42};
    elements[1] = {0, 6, 0x22};
    std::uint32_t index = set_vertex_layout(*renderer, program, elements);
    // Asking again with equal elements must return the same index, not add a second record.
    EXPECT_EQ(set_vertex_layout(*renderer, program, elements), index);
    const LayoutRecord& layout = renderer->layouts.at(index - 1);
    EXPECT_EQ(layout.repacked, 1u);
    EXPECT_EQ(layout.placed[0].offset, 0u);
    EXPECT_EQ(layout.placed[1].offset, 16u);
    // The source extent is the furthest byte any attribute reaches, max(0 + 16, 6 + 8) = 16. The
    // layout extent is the packed size after the overlap is undone, 16 + 8 = 24.
    EXPECT_EQ(layout.source_extent[0], 16u);
    EXPECT_EQ(layout.layout_extent[0], 24u);
    EXPECT_EQ(layout.alignment[0], 4u);
    EXPECT_EQ(layout.stream_count, 1u);
    // The constant attributes take the first slot after the real streams, so with one stream in
    // use they sit in slot 1.
    EXPECT_EQ(layout.constant_stream, 1u);

    // Placement follows the attribute number and not the source offset. After the swap attribute 0
    // is the 8-byte one read from offset 6, so it goes to 0 and the 16-byte attribute 1 follows at
    // 8.
    std::swap(elements[0], elements[1]);
    const LayoutRecord& swapped = renderer->layouts.at(set_vertex_layout(*renderer, program, elements) - 1);
    EXPECT_EQ(swapped.placed[0].offset, 0u);
    EXPECT_EQ(swapped.placed[1].offset, 8u);

    elements = no_streams();
    // Offset 6 is even, so the alignment of a short alone would let it stand, yet the stream must
    // still be repacked.
    elements[0] = {0, 6, 0x31}; // three signed shorts read as four
    EXPECT_EQ(renderer->layouts.at(set_vertex_layout(*renderer, program, elements) - 1).repacked, 1u);
    // The offset limit is inclusive: 2048 is accepted and 2049 is the first value refused.
    elements[0] = {0, 2048, 0x12};
    EXPECT_NO_THROW(set_vertex_layout(*renderer, program, elements));
    elements[0] = {0, 2049, 0x12};
    EXPECT_EQ(error_of([&] { set_vertex_layout(*renderer, program, elements); }),
              "Invalid vertex attribute stream or offset");
    // Both bad formats end in the digit 3. With a zero in front the format is called invalid, and
    // with a one in front it is called unsupported and its value is printed.
    elements[0] = {0, 0, 0x03};
    EXPECT_EQ(error_of([&] { set_vertex_layout(*renderer, program, elements); }), "Invalid NV2A vertex format");
    elements[0] = {0, 0, 0x13};
    EXPECT_EQ(error_of([&] { set_vertex_layout(*renderer, program, elements); }),
              "Unsupported NV2A vertex format: 0x00000013");
    // The element list is empty, so the unknown program 99 is the one thing left to refuse.
    EXPECT_EQ(error_of([&] { set_vertex_layout(*renderer, 99, no_streams()); }),
              "Prepare a draw program before its vertex layout");
}

// Checks the format table directly, without a renderer, since the layout and stream tests build
// their extents on these sizes.
TEST(VertexFormats, ReadWhatTheHostCanFetch)
{
    struct Case {
        std::uint32_t format;
        gpu::Format read;
        // The first size is what the guest stores and the second what the host format fetches.
        // They differ where the host has no three-component form: 0x31 stores 6 bytes and reads 8,
        // 0x34 stores 3 and reads 4. A copy that kept the stored size would let the last vertex
        // read past its data.
        std::uint32_t bytes, bytes_read;
    } cases[] = {
        {0x72, gpu::Format::r32g32b32_float, 12, 12}, {0x40, gpu::Format::r8g8b8a8_unorm, 4, 4},
        {0x16, gpu::Format::r16g16_unorm, 4, 4},      {0x31, gpu::Format::r16g16b16a16_snorm, 6, 8},
        {0x22, gpu::Format::r32g32_float, 8, 8},      {0x34, gpu::Format::r8g8b8a8_unorm, 3, 4},
        {0x15, gpu::Format::r16_unorm, 2, 2},
    };
    for (const Case& c : cases) {
        VertexFormatInfo info = vertex_format_info(c.format);
        EXPECT_EQ(info.format, c.read) << std::hex << c.format;
        EXPECT_EQ(info.attribute_bytes, c.bytes) << std::hex << c.format;
        EXPECT_EQ(info.bytes_read, c.bytes_read) << std::hex << c.format;
    }
}

TEST_F(SubmissionTest, StreamsArePlannedAndCheckedAgainstTheirLayout)
{
    std::uint32_t program = fixed_program();
    std::array<VertexElement, 16> elements = no_streams();
    elements[0] = {0, 4, 0x31}; // stride 10 below: source extent 10, layout extent 12
    elements[1] = {1, 0, 0x22};
    elements[2] = {1, 8, 0x12}; // stride 14: copied with stride 16
    elements[3] = {2, 0, 0x42}; // stride 0: one element
    std::uint32_t layout = set_vertex_layout(*renderer, program, elements);
    std::vector<std::uint8_t> bytes(1024);
    // A stream is given as data, size and stride. All three share one buffer because the plan is
    // about sizes. Stream 0 has exactly the storage it needs, three strides of 10 plus an extent
    // of 10, which makes it the base for the one-byte-short case below.
    VertexStream streams[3] = {{bytes.data(), 40, 10}, {bytes.data(), 56, 14}, {bytes.data(), 16, 0}};
    DrawSubmission draw;
    draw.layout = layout;
    draw.streams = streams;
    draw.stream_count = 3;
    draw.vertex_count = 4;
    StreamPlan plan = plan_streams(*renderer, draw);
    // Strides grow to hold the layout extent in whole 4-byte steps: 10 becomes 12, so four
    // vertices take 48 bytes and stream 1 starts at 48. Its stride of 14 becomes 16, giving 64
    // bytes more.
    EXPECT_EQ(plan.stride[0], 12u);
    EXPECT_EQ(plan.size[0], 48u);
    EXPECT_EQ(plan.offset[1], 48u);
    EXPECT_EQ(plan.stride[1], 16u);
    // A zero stride is kept, so all four vertices read the same 16 bytes and the stream takes room
    // for one element only.
    EXPECT_EQ(plan.stride[2], 0u);
    EXPECT_EQ(plan.size[2], 16u);
    EXPECT_EQ(plan.total, 48u + 64u + 16u);

    // Each row spoils one thing. 39 bytes is one short of 40, and a stride of 8 is below the
    // extent of 10 even with storage to spare. With 32769 vertices the 40 bytes are far too few as
    // well, so the message shows that the draw bound is tested before the storage.
    struct Case {
        std::uint32_t stream, stride;
        std::uint64_t size;
        std::uint32_t vertices, stream_count;
        const char* error;
    } cases[] = {
        {0, 2049, 100000, 4, 3, "Vertex stream stride or storage is too small"},
        {0, 10, 39, 4, 3, "Vertex stream stride or storage is too small"},
        {0, 8, 100, 4, 3, "Vertex stream stride or storage is too small"},
        {0, 10, 40, 32769, 3, "Draw exceeds bounded vertex/index buffers"},
        {0, 10, 40, 4, 2, "Missing vertex attribute stream"},
        {0, 10, 40, 4, 17, "Native vertex streams were not prepared"},
    };
    for (const Case& c : cases) {
        // The streams are copied afresh for each case, so a change to one cannot leak into the
        // next. The row with 17 streams still points at three entries, so it has to be refused
        // before the later ones are read.
        VertexStream changed[3] = {streams[0], streams[1], streams[2]};
        changed[c.stream].stride = c.stride;
        changed[c.stream].size = c.size;
        DrawSubmission d = draw;
        d.streams = changed;
        d.vertex_count = c.vertices;
        d.stream_count = c.stream_count;
        EXPECT_EQ(error_of([&] { plan_streams(*renderer, d); }), c.error) << c.stride << " " << c.size;
    }
}

TEST_F(SubmissionTest, QueuedDrawsRunInBatchesOfThirtyTwo)
{
    std::uint32_t program = fixed_program();
    std::array<VertexElement, 16> elements = no_streams();
    elements[0] = {0, 0, 0x42};
    std::uint32_t layout = set_vertex_layout(*renderer, program, elements);
    DrawState state = colour_state(8, 8);
    PixelIds ids{};
    translate_pixel_state(*renderer, state, ids);
    std::vector<float> constants(192 * 4, 0.0f);
    std::array<float, 64> current{};
    std::vector<float> vertices(3 * 4, 0.0f);
    VertexStream stream{reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size() * 4, 16};
    DrawView view;
    // A zero depth scale is refused when drawing, as shown further down, so even a test that
    // checks no pixels must set it.
    view.depth_scale = 1;
    // One more than a full batch of 32, which forces a second batch holding a single draw.
    std::vector<DrawSubmission> queue(33);
    for (DrawSubmission& d : queue) {
        // A submission holds plain pointers to its state, constants, view, stream and current
        // values, so these locals must outlive the draw_primitives calls. All 33 draws share one
        // set.
        d.state = &state;
        d.constants = constants.data();
        d.view = &view;
        d.streams = &stream;
        d.stream_count = 1;
        d.current = current.data();
        d.layout = layout;
        d.vertex_count = 3;
        d.pixel_ids = ids;
    }
    begin_frame(*renderer, 0, 1.0f, true);
    std::span<const DrawSubmission> span(queue);
    std::uint64_t maps = renderer->status.buffer_maps;
    draw_primitives(*renderer, span);
    // The span is taken by reference and moved past the draws that were run, so an empty span
    // means both batches went through.
    EXPECT_TRUE(span.empty());
    EXPECT_EQ(renderer->status.draws, 33u);
    // Two stream uploads, the first constant attribute stream, Factors and Program once each.
    EXPECT_EQ(renderer->status.buffer_maps - maps, 2u + 3u);
    // Sharing a stream does not share the upload: each draw copies its own three vertices of 16
    // bytes, 1584 bytes in all.
    EXPECT_EQ(renderer->vertex_stream_bytes, 33u * 48u);

    // A failing draw leaves the span at the start of its batch.
    DrawView flat = view;
    flat.depth_scale = 0;
    // The bad view belongs to the second draw of the first batch. The span must still hold all 33
    // afterwards, so the valid draw ahead of it is not counted as done either.
    queue[1].view = &flat;
    span = queue;
    EXPECT_EQ(error_of([&] { draw_primitives(*renderer, span); }), "Invalid vertex depth scale");
    EXPECT_EQ(span.size(), 33u);
    // The good view is put back first, or the depth scale could be what the fog case below trips
    // over.
    queue[1].view = &view;
    DrawState foggy = state;
    foggy.fog_enable = true;
    foggy.fog_mode = 0x0805;
    queue[0].state = &foggy;
    span = queue;
    EXPECT_EQ(error_of([&] { draw_primitives(*renderer, span); }), "Unsupported NV2A fog mode 0x805");
    // The frame opened before the first batch is still open after both refusals, so it is closed
    // here.
    end_frame(*renderer);
}

TEST_F(SubmissionTest, QueuedDrawsLandWhereTheirTransformPutsThem)
{
    // Positions in guest pixels through an identity transform; the colour sits at an odd
    // offset, so its stream is repacked on the way into the vertex buffer.
    struct Packed {
        // The position fills bytes 0 to 15 and the pad byte pushes the colour to 17, the offset
        // named in the layout below. The size check guards the stride of 24.
        float x, y, z, w;
        std::uint8_t pad;
        std::uint8_t bgra[4];
        std::uint8_t tail[3];
    };
    static_assert(sizeof(Packed) == 24);
    std::uint32_t program = fixed_program();
    std::array<VertexElement, 16> elements = no_streams();
    elements[0] = {0, 0, 0x42};
    elements[3] = {0, 17, 0x40};
    std::uint32_t layout = set_vertex_layout(*renderer, program, elements);
    EXPECT_EQ(renderer->layouts.at(layout - 1).repacked, 1u);
    std::vector<Packed> vertices;
    for (auto [x, y] : {std::pair{2.0f, 1.0f}, {6.0f, 1.0f}, {6.0f, 7.0f}, {2.0f, 7.0f}})
        vertices.push_back({x, y, 0.5f, 1, 0, {0x40, 0x80, 0xC0, 0xFF}, {}});
    DrawState state = colour_state(8, 8);
    state.primitive = 8;
    PixelIds ids{};
    translate_pixel_state(*renderer, state, ids);
    std::vector<float> constants(192 * 4, 0.0f);
    // Writes the diagonal of the first four constant rows, at indices 0, 5, 10 and 15, and leaves
    // the other rows zero.
    for (int i = 0; i < 4; ++i)
        constants[i * 4 + i] = 1;
    std::array<float, 64> current{};
    DrawView view;
    view.depth_scale = 1;
    view.uv_scales.fill({1, 1, 1, 1});
    VertexStream stream{reinterpret_cast<const std::uint8_t*>(vertices.data()), vertices.size() * sizeof(Packed),
                        sizeof(Packed)};
    DrawSubmission draw;
    draw.state = &state;
    draw.constants = constants.data();
    draw.view = &view;
    draw.streams = &stream;
    draw.stream_count = 1;
    draw.current = current.data();
    draw.layout = layout;
    draw.vertex_count = 4;
    draw.pixel_ids = ids;
    begin_frame(*renderer, 0xFF000000, 1.0f, true);
    std::span<const DrawSubmission> span(&draw, 1);
    draw_primitives(*renderer, span);
    end_frame(*renderer);
    std::vector<std::uint32_t> texels = frame();
    // A pixel is covered when its centre lies inside the rectangle from (2, 1) to (6, 7): x = 5
    // has its centre at 5.5 and is in, x = 6 at 6.5 is out. That gives 4 by 6 pixels. The colour
    // bytes are stored blue first, so 40 80 C0 FF reads back as red C0, green 80, blue 40.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(texels[y * 8 + x], x >= 2 && x < 6 && y >= 1 && y < 7 ? rgba(0xC0, 0x80, 0x40, 0xFF) : rgba(0, 0, 0, 0xFF))
                << x << "," << y;
}

} // namespace
} // namespace qorn::test
