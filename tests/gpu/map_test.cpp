// Mapping: a discarding map leaves earlier draws their data, a map without overwrite
// appends behind data in use, staging reads wait or report that the GPU is still busy, and
// wrong kinds of map are refused.
#include "gpu_fixture.h"

#include <cstring>

namespace qorn::test {
namespace {

using namespace host::gpu;

// Fills buffers and textures through map and checks what the GPU then sees, or reads GPU results
// back the same way. The drawing tests write one triangle per map into a shared dynamic vertex
// buffer, draw after each unmap, and read the target only at the end, so both draws may still be
// pending while the buffer is rewritten. The staging tests copy first and then map, either waiting
// or polling. Refused maps leave stored problems behind, which the tests that provoke them forget
// before they end.
constexpr const char* position_vertex = "float4 main(float4 p : POSITION) : SV_Position { return p; }";

class MapTest : public GpuTest {
protected:
    void SetUp() override
    {
        // The base step comes first, because the device and the buffer and shader helpers used
        // below belong to it.
        GpuTest::SetUp();
        BufferDesc d;
        d.byte_size = 1024;
        d.usage = Usage::dynamic;
        d.bind_flags = bind::vertex_buffer;
        d.cpu_access_flags = cpu_access::write;
        // Created without initial data: its contents come from the maps in each test.
        vertices = buffer(d);
        vs = shader(ShaderStage::vertex, position_vertex);
        white = shader(ShaderStage::pixel, "float4 main() : SV_Target { return 1; }");
        const InputElement element{"POSITION", 0, Format::r32g32_float, 0, 0};
        ASSERT_EQ(device->create_input_layout(std::span(&element, 1), *vs, layout), result::ok);
    }
    // A triangle covering the left (or right) column of a 2 x 1 target.
    static void write_triangle(void* at, bool right)
    {
        // The left triangle is (-1,3), (2,-3), (-1,-3). At y = 0, where the texel centres lie, its
        // slanted edge reaches x = 0.5, exactly the right column's centre, which the top-left fill
        // rule leaves out. The right triangle starts at x = 0 and so misses the left centre at
        // -0.5.
        float x0 = right ? 0.0f : -1.0f, x1 = right ? 1.0f : 0.0f;
        const float triangle[6] = {x0, 3, x1 + (x1 - x0) * 2, -3, x0, -3};
        std::memcpy(at, triangle, sizeof triangle);
    }
    // The offset is in bytes and moves the start of the vertex stream, so the draw itself still
    // begins at vertex 0. A vertex is two floats, hence the stride of 8.
    void draw_from(std::uint32_t offset)
    {
        const std::uint32_t stride = 8;
        context->set_input_layout(layout);
        context->set_vertex_buffers(0, std::span(&vertices, 1), std::span(&stride, 1), std::span(&offset, 1));
        context->set_shader(ShaderStage::vertex, vs);
        context->set_shader(ShaderStage::pixel, white);
        RasterizerDesc r;
        // Without culling the winding of the triangle does not matter.
        r.cull = CullMode::none;
        std::shared_ptr<RasterizerState> state;
        ASSERT_EQ(device->create_rasterizer_state(r, state), result::ok);
        context->set_rasterizer_state(state);
        context->draw(3, 0);
    }
    std::shared_ptr<Buffer> vertices;
    std::shared_ptr<Shader> vs, white;
    std::shared_ptr<InputLayout> layout;
};

TEST_F(MapTest, DiscardRenamesTheBufferForLaterDrawsOnly)
{
    Target t = target(2, 1);
    bind_target(t);
    context->clear_render_target(*t.view, {0, 0, 0, 0});
    MappedSubresource mapped;
    ASSERT_EQ(context->map(*vertices, 0, MapKind::write_discard, 0, mapped), result::ok);
    write_triangle(mapped.data, false);
    context->unmap(*vertices, 0);
    draw_from(0);
    // Nothing has been read back yet, so the first draw may still need its vertices. Discard must
    // hand out other storage: reusing the same bytes would move the first triangle to the right
    // and leave the left column at 0.
    ASSERT_EQ(context->map(*vertices, 0, MapKind::write_discard, 0, mapped), result::ok);
    write_triangle(mapped.data, true);
    context->unmap(*vertices, 0);
    draw_from(0);
    EXPECT_EQ(read(*t.texture), (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST_F(MapTest, NoOverwriteKeepsWhatEarlierDrawsUse)
{
    Target t = target(2, 1);
    bind_target(t);
    context->clear_render_target(*t.view, {0, 0, 0, 0});
    MappedSubresource mapped;
    // A discard opens the sequence, because a no-overwrite map before any discard is reported as a
    // problem.
    ASSERT_EQ(context->map(*vertices, 0, MapKind::write_discard, 0, mapped), result::ok);
    write_triangle(mapped.data, false);
    context->unmap(*vertices, 0);
    draw_from(0);
    ASSERT_EQ(context->map(*vertices, 0, MapKind::write_no_overwrite, 0, mapped), result::ok);
    // 24 bytes is three vertices of 8, the first position behind the triangle already drawn. This
    // kind of map promises to leave bytes in use alone; writing below 24 could change the earlier
    // draw.
    write_triangle(static_cast<std::uint8_t*>(mapped.data) + 24, true);
    context->unmap(*vertices, 0);
    draw_from(24);
    EXPECT_EQ(read(*t.texture), (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST_F(MapTest, WrongKindsOfMapAreRefused)
{
    BufferDesc cd;
    cd.byte_size = 64;
    cd.usage = Usage::dynamic;
    cd.bind_flags = bind::constant_buffer;
    cd.cpu_access_flags = cpu_access::write;
    auto cb = buffer(cd);
    BufferDesc dd;
    dd.byte_size = 64;
    dd.bind_flags = bind::vertex_buffer;
    auto plain = buffer(dd);
    BufferDesc sd;
    sd.byte_size = 64;
    sd.usage = Usage::staging;
    sd.cpu_access_flags = cpu_access::read;
    auto staging = buffer(sd);
    struct Case {
        const char* name;
        Buffer* target;
        MapKind kind;
    };
    // Each pair breaks one rule of usage or access: a dynamic resource is not readable, a default
    // one cannot be mapped, discard belongs to dynamic resources, and this staging buffer was
    // created with read access only.
    const Case cases[] = {
        {"constant buffer without overwrite", cb.get(), MapKind::write_no_overwrite},
        {"dynamic buffer for reading", vertices.get(), MapKind::read},
        {"default buffer", plain.get(), MapKind::write_discard},
        {"staging buffer with discard", staging.get(), MapKind::write_discard},
        {"read-only staging buffer for writing", staging.get(), MapKind::write},
    };
    for (const Case& c : cases) {
        MappedSubresource mapped;
        EXPECT_EQ(context->map(*c.target, 0, c.kind, 0, mapped), result::invalid_argument) << c.name;
        // A refused map hands out no pointer, so there is nothing to unmap.
        EXPECT_EQ(mapped.data, nullptr) << c.name;
    }
    MappedSubresource mapped;
    ASSERT_EQ(context->map(*vertices, 0, MapKind::write_discard, 0, mapped), result::ok);
    // The second map is refused while the first stays in force, so a single unmap balances the
    // pair.
    EXPECT_EQ(context->map(*vertices, 0, MapKind::write_discard, 0, mapped), result::invalid_argument) << "mapped twice";
    context->unmap(*vertices, 0);
    forget_problems();
}

// The map succeeds all the same: the misuse shows up as one stored problem, not as an error
// result.
TEST_F(MapTest, NoOverwriteBeforeAnyDiscardIsReported)
{
    MappedSubresource mapped;
    ASSERT_EQ(context->map(*vertices, 0, MapKind::write_no_overwrite, 0, mapped), result::ok);
    context->unmap(*vertices, 0);
    ASSERT_EQ(problems().size(), 1u);
    forget_problems();
}

TEST_F(MapTest, StagingReadWithoutWaitingReportsBusyUntilTheCopyLands)
{
    Target t = target(4, 4);
    context->clear_render_target(*t.view, {0, 1, 0, 1});
    TextureDesc d = t.texture->desc();
    d.usage = Usage::staging;
    d.bind_flags = 0;
    d.cpu_access_flags = cpu_access::read;
    auto staging = texture(d);
    context->copy_resource(*staging, *t.texture);
    MappedSubresource mapped;
    Result got = result::was_still_drawing;
    int busy = 0;
    // The limit turns a copy that never lands into a failed assertion instead of a hang. The loop
    // makes no flush call of its own, so the copy must reach the GPU through copy_resource or map.
    for (int attempt = 0; attempt < 100000 && got == result::was_still_drawing; ++attempt) {
        got = context->map(*staging, 0, MapKind::read, map_flags::do_not_wait, mapped);
        if (got == result::was_still_drawing) {
            EXPECT_EQ(mapped.data, nullptr);
            // Counted but not checked, since a fast copy may be finished at the first attempt.
            ++busy;
        }
    }
    ASSERT_EQ(got, result::ok);
    EXPECT_EQ(mapped.row_pitch, 16u);
    // Element 15 is row 3, column 3, the last texel. Plain indexing works because the pitch was
    // just found to be 4 texels * 4 bytes = 16, with no padding.
    EXPECT_EQ(static_cast<const std::uint32_t*>(mapped.data)[15], rgba(0, 255, 0, 255));
    context->unmap(*staging, 0);
}

// The same polling for a buffer, whose two words must arrive in order.
TEST_F(MapTest, StagingBufferReadWithoutWaitingGetsTheCopiedWords)
{
    const std::uint32_t words[2] = {0xC0FFEE, 7};
    BufferDesc d;
    d.byte_size = 8;
    d.bind_flags = bind::unordered_access;
    auto source = buffer(d, words);
    BufferDesc sd;
    sd.byte_size = 8;
    sd.usage = Usage::staging;
    sd.cpu_access_flags = cpu_access::read;
    auto staging = buffer(sd);
    context->copy_resource(*staging, *source);
    MappedSubresource mapped;
    Result got = result::was_still_drawing;
    for (int attempt = 0; attempt < 100000 && got == result::was_still_drawing; ++attempt)
        got = context->map(*staging, 0, MapKind::read, map_flags::do_not_wait, mapped);
    ASSERT_EQ(got, result::ok);
    EXPECT_EQ(static_cast<const std::uint32_t*>(mapped.data)[0], 0xC0FFEEu);
    EXPECT_EQ(static_cast<const std::uint32_t*>(mapped.data)[1], 7u);
    context->unmap(*staging, 0);
}

TEST_F(MapTest, StagingWritesReachATextureThroughACopy)
{
    TextureDesc d;
    d.width = 2;
    d.height = 2;
    d.format = Format::b5g6r5_unorm;
    d.usage = Usage::staging;
    d.cpu_access_flags = cpu_access::write | cpu_access::read;
    auto staging = texture(d);
    MappedSubresource mapped;
    ASSERT_EQ(context->map(*staging, 0, MapKind::write, 0, mapped), result::ok);
    const std::uint16_t texels[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    // Rows are copied one at a time, two texels of 2 bytes each, because row_pitch may be larger
    // than the 4 bytes of a row.
    for (int row = 0; row < 2; ++row)
        std::memcpy(static_cast<std::uint8_t*>(mapped.data) + row * mapped.row_pitch, texels + row * 2, 4);
    context->unmap(*staging, 0);
    // The description is reused with new usage and flags, so size and format still match the
    // staging texture, as copy_resource requires.
    d.usage = Usage::default_usage;
    d.cpu_access_flags = 0;
    d.bind_flags = bind::shader_resource;
    auto image = texture(d);
    context->copy_resource(*image, *staging);
    EXPECT_EQ(read(*image), (std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F, 0xFFFF}));
}

} // namespace
} // namespace qorn::test
