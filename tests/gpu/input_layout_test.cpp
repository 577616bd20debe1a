// Input layouts are checked against the vertex shader's signature and feed its inputs from
// vertex buffer slots, the last slot included, with strides of 0 for a constant stream.
#include "gpu_fixture.h"

#include <cstring>

namespace qorn::test {
namespace {

using namespace host::gpu;

constexpr const char* coloured_vertex = R"(
struct In { float4 position : POSITION; float4 colour : COLOR0; uint index : BLENDINDICES; };
struct Out { float4 colour : COLOR0; float4 position : SV_Position; };
Out main(In v) { Out o; o.colour = v.colour * (v.index == 7 ? 1 : 0); o.position = v.position; return o; })";

constexpr const char* coloured_pixel = R"(
struct Out { float4 colour : COLOR0; float4 position : SV_Position; };
float4 main(Out p) : SV_Target { return p.colour; })";

struct Vertex {
    float position[4];
    std::uint32_t index;
};

TEST_F(GpuTest, LayoutFeedsAttributesIncludingAConstantStreamInTheLastSlot)
{
    auto vs = shader(ShaderStage::vertex, coloured_vertex);
    const InputElement elements[] = {
        {"POSITION", 0, Format::r32g32b32a32_float, 0, 0},
        {"BLENDINDICES", 0, Format::r32_uint, 0, append_aligned},
        {"color", 0, Format::r8g8b8a8_unorm, 16, 0},
        {"TEXCOORD", 5, Format::r32g32_float, 3, 0}, // not read by the shader
    };
    std::shared_ptr<InputLayout> layout;
    ASSERT_EQ(device->create_input_layout(elements, *vs, layout), result::ok);
    EXPECT_EQ(layout->slots().size(), 2u);

    const Vertex vertices[] = {{{-1, 1, 0, 1}, 7}, {{3, 1, 0, 1}, 7}, {{-1, -3, 0, 1}, 7}, {{-1, 1, 0, 1}, 6}};
    BufferDesc vb;
    vb.byte_size = sizeof vertices;
    vb.usage = Usage::immutable;
    vb.bind_flags = bind::vertex_buffer;
    const std::uint8_t colour[4] = {10, 20, 30, 255};
    BufferDesc cb = vb;
    cb.byte_size = 16;
    std::shared_ptr<Buffer> buffers[2] = {buffer(vb, vertices), buffer(cb, colour)};
    const std::uint16_t indices[] = {9, 9, 0, 1, 2}; // the draw starts at index 2
    BufferDesc ib = vb;
    ib.byte_size = sizeof indices + 6;
    ib.bind_flags = bind::index_buffer;
    std::vector<std::uint8_t> index_bytes(ib.byte_size, 0);
    std::memcpy(index_bytes.data(), indices, sizeof indices);

    Target t = target(2, 2);
    bind_target(t);
    context->clear_render_target(*t.view, {0, 0, 0, 0});
    context->set_input_layout(layout);
    const std::uint32_t strides[] = {sizeof(Vertex), 0};
    const std::uint32_t offsets[] = {0, 0};
    context->set_vertex_buffers(0, std::span(&buffers[0], 1), std::span(&strides[0], 1), std::span(&offsets[0], 1));
    context->set_vertex_buffers(16, std::span(&buffers[1], 1), std::span(&strides[1], 1), std::span(&offsets[1], 1));
    context->set_index_buffer(buffer(ib, index_bytes.data()), Format::r16_uint, 0);
    context->set_topology(Topology::triangle_list);
    context->set_shader(ShaderStage::vertex, vs);
    context->set_shader(ShaderStage::pixel, shader(ShaderStage::pixel, coloured_pixel));
    context->draw_indexed(3, 2, 0);
    for (std::uint32_t texel : read(*t.texture))
        EXPECT_EQ(texel, rgba(10, 20, 30, 255));
}

TEST_F(GpuTest, LayoutsThatDoNotFitTheSignatureAreRefused)
{
    auto vs = shader(ShaderStage::vertex, coloured_vertex);
    struct Case {
        const char* name;
        std::vector<InputElement> elements;
    };
    const InputElement position{"POSITION", 0, Format::r32g32b32a32_float, 0, 0};
    const InputElement index{"BLENDINDICES", 0, Format::r32_uint, 0, 16};
    const InputElement colour{"COLOR", 0, Format::r8g8b8a8_unorm, 1, 0};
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
        EXPECT_EQ(problems().size(), 1u) << c.name;
        forget_problems();
    }
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

TEST_F(GpuTest, PixelInputsMeetVertexOutputsBySemantic)
{
    // The vertex shader writes more values, in another order, than the pixel shader reads.
    context->set_input_layout(nullptr);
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
    EXPECT_EQ(read(*t.texture)[0], rgba(0, 128, 0, 128));
}

} // namespace
} // namespace qorn::test
