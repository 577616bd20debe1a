// Input layouts are checked against the vertex shader's signature and feed its inputs from
// vertex buffer slots, the last slot included, with strides of 0 for a constant stream.
#include "gpu_fixture.h"

#include <cstring>

namespace qorn::test {
namespace {

using namespace host::gpu;

// Draws into small targets through various input layouts and reads the texels back, with vertex
// data chosen so that a wrong slot, offset, stride or index changes the colour. A layout is built
// from its elements and one vertex shader, then set on the context beside the vertex buffers and
// shaders, and the draw brings them together. The refusal test stops at creation, before anything
// is drawn. The remaining tests cover stage linkage by semantic, decoding of vertex formats, and
// one layout shared by two shaders.
constexpr const char* coloured_vertex = R"(
struct In { float4 position : POSITION; float4 colour : COLOR0; uint index : BLENDINDICES; };
struct Out { float4 colour : COLOR0; float4 position : SV_Position; };
Out main(In v) { Out o; o.colour = v.colour * (v.index == 7 ? 1 : 0); o.position = v.position; return o; })";

constexpr const char* coloured_pixel = R"(
struct Out { float4 colour : COLOR0; float4 position : SV_Position; };
float4 main(Out p) : SV_Target { return p.colour; })";

// Tightly packed to 20 bytes: the position takes 16, so the index sits at offset 16, which is what
// append_aligned has to work out.
struct Vertex {
    float position[4];
    std::uint32_t index;
};

TEST_F(GpuTest, LayoutFeedsAttributesIncludingAConstantStreamInTheLastSlot)
{
    auto vs = shader(ShaderStage::vertex, coloured_vertex);
    // The elements are deliberately awkward: BLENDINDICES leaves its offset to append_aligned,
    // "color" in lower case must still match COLOR0, and TEXCOORD5 has no input to feed yet must
    // not make creation fail.
    const InputElement elements[] = {
        {"POSITION", 0, Format::r32g32b32a32_float, 0, 0},
        {"BLENDINDICES", 0, Format::r32_uint, 0, append_aligned},
        {"color", 0, Format::r8g8b8a8_unorm, 16, 0},
        {"TEXCOORD", 5, Format::r32g32_float, 3, 0}, // not read by the shader
    };
    std::shared_ptr<InputLayout> layout;
    ASSERT_EQ(device->create_input_layout(elements, *vs, layout), result::ok);
    // Slot 0 serves two elements but is listed once, and slots come in order of first use rather
    // than sorted. Slot 3 is listed although the shader reads nothing from it.
    EXPECT_EQ(layout->slots(), (std::vector<std::uint32_t>{0, 16, 3}));

    // The first three vertices form a triangle that covers the whole target. The fourth has index
    // 6, for which the shader multiplies the colour by 0, so fetching it by mistake would darken
    // the result.
    const Vertex vertices[] = {{{-1, 1, 0, 1}, 7}, {{3, 1, 0, 1}, 7}, {{-1, -3, 0, 1}, 7}, {{-1, 1, 0, 1}, 6}};
    BufferDesc vb;
    vb.byte_size = sizeof vertices;
    vb.usage = Usage::immutable;
    vb.bind_flags = bind::vertex_buffer;
    const std::uint8_t colour[16] = {10, 20, 30, 255}; // the whole 16-byte buffer
    BufferDesc cb = vb;
    // With a stride of 0 each vertex reads offset 0, so one element is enough. The r8g8b8a8 format
    // takes the first four bytes, 10, 20, 30, 255.
    cb.byte_size = 16;
    std::shared_ptr<Buffer> buffers[2] = {buffer(vb, vertices), buffer(cb, colour)};
    // The leading 9s lie beyond the four vertices, so a draw that ignored its start index would
    // fetch 9, 9, 0 instead of 0, 1, 2.
    const std::uint16_t indices[] = {9, 9, 0, 1, 2}; // the draw starts at index 2
    BufferDesc ib = vb;
    ib.byte_size = sizeof indices + 6;
    ib.bind_flags = bind::index_buffer;
    // The index buffer is 10 + 6 = 16 bytes while the array holds 10, so the initial data comes
    // from a zero-padded copy as long as the buffer.
    std::vector<std::uint8_t> index_bytes(ib.byte_size, 0);
    std::memcpy(index_bytes.data(), indices, sizeof indices);

    Target t = target(2, 2);
    bind_target(t);
    context->clear_render_target(*t.view, {0, 0, 0, 0});
    context->set_input_layout(layout);
    const std::uint32_t strides[] = {sizeof(Vertex), 0};
    const std::uint32_t offsets[] = {0, 0};
    // Slots 0 and 16 are not adjacent, so they are bound by two calls. Slot 3 stays without a
    // buffer, which the draw must tolerate because the shader does not read that element.
    context->set_vertex_buffers(0, std::span(&buffers[0], 1), std::span(&strides[0], 1), std::span(&offsets[0], 1));
    context->set_vertex_buffers(16, std::span(&buffers[1], 1), std::span(&strides[1], 1), std::span(&offsets[1], 1));
    context->set_index_buffer(buffer(ib, index_bytes.data()), Format::r16_uint, 0);
    context->set_topology(Topology::triangle_list);
    context->set_shader(ShaderStage::vertex, vs);
    context->set_shader(ShaderStage::pixel, shader(ShaderStage::pixel, coloured_pixel));
    // Three indices starting at index 2, with nothing added to the vertex numbers.
    context->draw_indexed(3, 2, 0);
    // The clear left zeros, and an index other than 7 would zero even alpha, so an exact match
    // shows that position, integer and constant colour all arrived.
    for (std::uint32_t texel : read(*t.texture))
        EXPECT_EQ(texel, rgba(10, 20, 30, 255));
}

// Starts from three elements that fit the shader and spoils one thing per case, so a refusal can
// be traced to that one rule.
TEST_F(GpuTest, LayoutsThatDoNotFitTheSignatureAreRefused)
{
    auto vs = shader(ShaderStage::vertex, coloured_vertex);
    struct Case {
        const char* name;
        std::vector<InputElement> elements;
    };
    // The shared, valid parts: position and index interleaved in slot 0, colour alone in slot 1.
    // Keep them valid, or the cases would be refused for another reason than the one they name.
    const InputElement position{"POSITION", 0, Format::r32g32b32a32_float, 0, 0};
    const InputElement index{"BLENDINDICES", 0, Format::r32_uint, 0, 16};
    const InputElement colour{"COLOR", 0, Format::r8g8b8a8_unorm, 1, 0};
    // The values isolate one rule each. Offset 2 is not a multiple of the 4-byte format, while
    // 2052 is a multiple of 4 and so can fail only for its size. COLOR1 is well formed but leaves
    // the shader's COLOR0 without a source.
    const std::vector<Case> cases = {
        {"missing input", {position, index}},
        {"integer read as float", {position, {"BLENDINDICES", 0, Format::r32_float, 0, 16}, colour}},
        {"float read as integer", {position, index, {"COLOR", 0, Format::r32_uint, 1, 0}}},
        {"other semantic index", {position, index, {"COLOR", 1, Format::r8g8b8a8_unorm, 1, 0}}},
        {"twice the same semantic", {position, index, colour, colour}},
        {"slot past the last", {position, index, {"COLOR", 0, Format::r8g8b8a8_unorm, 32, 0}}},
        {"unaligned offset", {position, index, {"COLOR", 0, Format::r8g8b8a8_unorm, 1, 2}}},
        {"offset past 2048", {position, index, {"COLOR", 0, Format::r8g8b8a8_unorm, 1, 2052}}},
        {"format without vertex use", {position, index, {"COLOR", 0, Format::bc1_unorm, 1, 0}}},
    };
    for (const Case& c : cases) {
        std::shared_ptr<InputLayout> layout;
        EXPECT_EQ(device->create_input_layout(c.elements, *vs, layout), result::invalid_argument) << c.name;
        EXPECT_FALSE(layout) << c.name;
        // One refused call must store exactly one problem. Forgetting it at the end of the pass
        // lets the next case count from zero.
        EXPECT_EQ(problems().size(), 1u) << c.name;
        forget_problems();
    }
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

// If outputs were paired by position instead of by semantic, the pixel shader's colour would
// receive the 0.25 of uv, which is declared first on the vertex side.
TEST_F(GpuTest, PixelInputsMeetVertexOutputsBySemantic)
{
    // The vertex shader writes more values, in another order, than the pixel shader reads.
    context->set_input_layout(nullptr);
    // Ids 0, 1, 2 give uv (0,0), (2,0), (0,2) and so positions (-1,1), (3,1), (-1,-3): one
    // triangle over the whole target, with no vertex buffer or layout needed.
    context->set_shader(ShaderStage::vertex, shader(ShaderStage::vertex, R"(
struct Out { float4 uv : TEXCOORD0; float fog : FOG; float4 position : SV_Position; float4 colour : COLOR1; };
Out main(uint id : SV_VertexID) {
    float2 uv = float2((id << 1) & 2, id & 2);
    Out o; o.uv = 0.25; o.fog = 0.5; o.colour = float4(0, 1, 0, 1);
    o.position = float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
    return o;
})"));
    context->set_shader(ShaderStage::pixel, shader(ShaderStage::pixel, R"(
struct In { float4 colour : COLOR1; float fog : FOG; };
float4 main(In v) : SV_Target { return v.colour * v.fog; })"));
    Target t = target(1, 1);
    bind_target(t);
    context->draw(3, 0);
    // Green and alpha are 1 * 0.5, and 0.5 * 255 = 127.5 rounds to 128.
    EXPECT_EQ(read(*t.texture)[0], rgba(0, 128, 0, 128));
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

// Sends the raw bytes of one vertex through the layout as a single point and compares the four
// floats that reach the target, so the decoding of the format is the only thing that varies
// between cases.
TEST_F(GpuTest, VertexFormatsDecodeAsTheOriginalDecodesThem)
{
    struct Case {
        const char* name;
        Format format;
        std::vector<std::uint8_t> bytes;
        std::array<float, 4> expected; // missing components read as 0, 0, 0, 1
    };
    // Turns floats into their bytes in memory, so float formats can share the byte list used by
    // the packed ones.
    auto floats = [](std::initializer_list<float> values) {
        std::vector<std::uint8_t> out(values.size() * 4);
        std::memcpy(out.data(), values.begin(), out.size());
        return out;
    };
    // Bytes are little endian. 51 / 255 = 0.2 and 102 / 255 = 0.4; b8g8r8a8 stores blue first, so
    // 51, 0, 255 decodes to red 1, green 0, blue 0.2. For snorm, 0x8001 is -32767 and 0x7FFF is
    // 32767, giving -1 and 1. The half floats 0x3800, 0xBC00 and 0x4000 are 0.5, -1 and 2.
    const std::vector<Case> cases = {
        {"r32g32b32a32 float", Format::r32g32b32a32_float, floats({1.5f, -2, 3, 4}), {1.5f, -2, 3, 4}},
        {"r32g32b32 float", Format::r32g32b32_float, floats({1, 2, 3}), {1, 2, 3, 1}},
        {"r32g32 float", Format::r32g32_float, floats({1, 2}), {1, 2, 0, 1}},
        {"r32 float", Format::r32_float, floats({7}), {7, 0, 0, 1}},
        {"r8g8b8a8 unorm", Format::r8g8b8a8_unorm, {255, 0, 51, 102}, {1, 0, 0.2f, 0.4f}},
        {"b8g8r8a8 unorm", Format::b8g8r8a8_unorm, {51, 0, 255, 102}, {1, 0, 0.2f, 0.4f}},
        {"r8g8 unorm", Format::r8g8_unorm, {255, 51}, {1, 0.2f, 0, 1}},
        {"r8 unorm", Format::r8_unorm, {51}, {0.2f, 0, 0, 1}},
        {"r16 unorm", Format::r16_unorm, {0xFF, 0xFF}, {1, 0, 0, 1}},
        {"r16g16 unorm", Format::r16g16_unorm, {0xFF, 0xFF, 0x00, 0x00}, {1, 0, 0, 1}},
        {"r16g16b16a16 unorm", Format::r16g16b16a16_unorm, {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}, {0, 1, 0, 1}},
        // The most negative value reads as -1, like its neighbour.
        {"r16 snorm", Format::r16_snorm, {0x00, 0x80}, {-1, 0, 0, 1}},
        {"r16g16 snorm", Format::r16g16_snorm, {0x01, 0x80, 0xFF, 0x7F}, {-1, 1, 0, 1}},
        {"r16g16b16a16 snorm", Format::r16g16b16a16_snorm, {0, 0, 0xFF, 0x7F, 0x01, 0x80, 0, 0}, {0, 1, -1, 0}},
        {"r16g16b16a16 float", Format::r16g16b16a16_float, {0x00, 0x38, 0x00, 0xBC, 0x00, 0x40, 0x00, 0x00}, {0.5f, -1, 2, 0}},
    };
    // The position is a constant at the centre of the target, so the tested value cannot move the
    // point off the single texel.
    auto vs = shader(ShaderStage::vertex, R"(
struct Out { float4 value : TEXCOORD0; float4 position : SV_Position; };
Out main(float4 value : TEXCOORD0) { Out o; o.value = value; o.position = float4(0, 0, 0, 1); return o; })");
    auto ps = shader(ShaderStage::pixel, R"(
float4 main(float4 value : TEXCOORD0) : SV_Target { return value; })");
    // A float target keeps values such as -2, 1.5 and 7, which a unorm target would clamp to 0..1.
    Target t = target(1, 1, Format::r32g32b32a32_float);
    // The staging copy starts from the target's own description, so size and format agree for
    // copy_resource. It is made once and reused by the cases.
    TextureDesc sd = t.texture->desc();
    sd.usage = Usage::staging;
    sd.bind_flags = 0;
    sd.cpu_access_flags = cpu_access::read;
    auto staging = texture(sd);
    bind_target(t);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InputElement element{"TEXCOORD", 0, c.format, 0, 0};
        std::shared_ptr<InputLayout> layout;
        // The shader declares float4 whatever the format, so one vertex shader fits all the
        // layouts and the absent components must be filled in.
        ASSERT_EQ(device->create_input_layout(std::span(&element, 1), *vs, layout), result::ok);
        std::vector<std::uint8_t> vertex(c.bytes);
        // Padding to 16 bytes gives the cases one buffer size and stride. The padding is zero, so
        // reading past a three-float vertex would yield alpha 0 instead of the expected default of
        // 1.
        vertex.resize(16, 0);
        BufferDesc vb;
        vb.byte_size = 16;
        vb.usage = Usage::immutable;
        vb.bind_flags = bind::vertex_buffer;
        auto data = buffer(vb, vertex.data());
        const std::uint32_t stride = 16, offset = 0;
        context->set_input_layout(layout);
        context->set_vertex_buffers(0, std::span(&data, 1), std::span(&stride, 1), std::span(&offset, 1));
        context->set_topology(Topology::point_list);
        context->set_shader(ShaderStage::vertex, vs);
        context->set_shader(ShaderStage::pixel, ps);
        // No case expects 9, so a draw that wrote nothing cannot pass for a decoded value.
        context->clear_render_target(*t.view, {9, 9, 9, 9});
        context->draw(1, 0);
        context->copy_resource(*staging, *t.texture);
        MappedSubresource mapped;
        // Mapped without do_not_wait, so this call waits for the copy. The unmap below has to come
        // before the next case copies into the same texture.
        ASSERT_EQ(context->map(*staging, 0, MapKind::read, 0, mapped), result::ok);
        float got[4];
        std::memcpy(got, mapped.data, 16);
        context->unmap(*staging, 0);
        // The tolerance absorbs float rounding but stays below one 8-bit step, 1 / 255 or about
        // 0.0039.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-3f) << "component " << i;
    }
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

// The layout is created against the first shader only. Inputs must be found again by semantic for
// the second one, or position and colour would trade places.
TEST_F(GpuTest, OneLayoutServesVertexShadersThatDeclareTheirInputsInAnotherOrder)
{
    auto first = shader(ShaderStage::vertex, R"(
struct Out { float4 colour : COLOR0; float4 position : SV_Position; };
Out main(float4 position : POSITION, float4 colour : COLOR0) { Out o; o.colour = colour; o.position = position; return o; })");
    // Swaps red and blue, so the result also tells which of the two shaders ran.
    auto second = shader(ShaderStage::vertex, R"(
struct Out { float4 colour : COLOR0; float4 position : SV_Position; };
Out main(float4 colour : COLOR0, float4 position : POSITION) { Out o; o.colour = colour.bgra; o.position = position; return o; })");
    // A position of two floats is completed with z = 0 and w = 1. The colour follows at offset 8,
    // making a vertex of 12 bytes.
    const InputElement elements[] = {{"POSITION", 0, Format::r32g32_float, 0, 0}, {"COLOR", 0, Format::r8g8b8a8_unorm, 0, 8}};
    std::shared_ptr<InputLayout> layout;
    ASSERT_EQ(device->create_input_layout(elements, *first, layout), result::ok);
    struct Vertex {
        float x, y;
        std::uint8_t colour[4];
    };
    const Vertex vertices[3] = {{-1, 1, {255, 0, 0, 255}}, {3, 1, {255, 0, 0, 255}}, {-1, -3, {255, 0, 0, 255}}};
    BufferDesc vb;
    vb.byte_size = sizeof vertices;
    vb.usage = Usage::immutable;
    vb.bind_flags = bind::vertex_buffer;
    auto data = buffer(vb, vertices);
    const std::uint32_t stride = sizeof(Vertex), offset = 0;
    Target t = target(1, 1);
    bind_target(t);
    context->set_input_layout(layout);
    context->set_vertex_buffers(0, std::span(&data, 1), std::span(&stride, 1), std::span(&offset, 1));
    context->set_shader(ShaderStage::pixel, shader(ShaderStage::pixel, R"(
float4 main(float4 colour : COLOR0) : SV_Target { return colour; })"));
    context->set_shader(ShaderStage::vertex, first);
    context->draw(3, 0);
    EXPECT_EQ(read(*t.texture)[0], rgba(255, 0, 0, 255));
    // Only the shader changes here; layout and vertex buffer stay bound. The second triangle
    // covers the target again, so no clear is needed between the draws.
    context->set_shader(ShaderStage::vertex, second);
    context->draw(3, 0);
    // The vertices are red, and colour.bgra turns (1, 0, 0, 1) into (0, 0, 1, 1).
    EXPECT_EQ(read(*t.texture)[0], rgba(0, 0, 255, 255));
}

} // namespace
} // namespace qorn::test
