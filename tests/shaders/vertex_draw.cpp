/*
 * Draws a list of vertices as points, once for each group of interpolants, and returns what the
 * pixels hold after each pass. The vertex shader under test stays the same throughout; a small
 * pixel shader picks the group by a constant. One float target serves all seven passes, being
 * cleared and read back in each. The caller has to place every vertex on a pixel of its own, since
 * a later point would overwrite an earlier one.
 */
#include "vertex_draw.h"

namespace qorn::test {

using namespace host::gpu;

void VertexDraw::SetUp()
{
    // The base comes first: the shader and the target below are made with what it sets up.
    GpuTest::SetUp();
    pick_ = shader(ShaderStage::pixel, R"(
struct P { float4 p:SV_Position; float4 c:COLOR0; float4 s:COLOR1; float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3; float fog:TEXCOORD4; };
cbuffer Pick:register(b0) { uint4 which; };
float4 main(P p):SV_Target {
 if(which.x==0) return p.c;
 if(which.x==1) return p.s;
 if(which.x==2) return p.t0;
 if(which.x==3) return p.t1;
 if(which.x==4) return p.t2;
 if(which.x==5) return p.t3;
 return float4(p.fog,p.p.z,0,1);
})");
    target_ = target(vertex_target_width, vertex_target_height, Format::r32g32b32a32_float);
}

void VertexDraw::TearDown()
{
    // Released before the base is torn down, in the reverse of the order in which they were made.
    pick_.reset();
    target_ = {};
    GpuTest::TearDown();
}

std::array<std::vector<Vec4>, 7> VertexDraw::draw(const std::shared_ptr<Shader>& vertex_shader,
                                                  const ProgramConstants& program,
                                                  const std::vector<VertexAttributes>& vertices)
{
    // Attribute i is a float4 at byte 16 * i of a single vertex stream, so v13 is read from byte
    // 208. This must match the layout of VertexAttributes.
    std::vector<InputElement> elements;
    for (std::uint32_t i = 0; i < 16; ++i)
        elements.push_back({"TEXCOORD", i, Format::r32g32b32a32_float, 0, 16 * i});
    std::shared_ptr<InputLayout> layout;
    EXPECT_EQ(device->create_input_layout(elements, *vertex_shader, layout), result::ok);
    BufferDesc vb;
    vb.byte_size = static_cast<std::uint32_t>(vertices.size() * sizeof(VertexAttributes));
    vb.usage = Usage::immutable;
    vb.bind_flags = bind::vertex_buffer;
    const std::shared_ptr<Buffer> buffers[] = {buffer(vb, vertices.data())};
    const std::uint32_t strides[] = {sizeof(VertexAttributes)}, offsets[] = {0};
    const std::shared_ptr<Buffer> program_buffer[] = {constants(&program, sizeof program)};

    std::array<std::vector<Vec4>, 7> readings;
    for (std::uint32_t which = 0; which < 7; ++which) {
        bind_target(target_);
        // Clearing in each pass keeps a point that went missing from showing the previous pass's
        // value.
        context->clear_render_target(*target_.view, {unwritten, unwritten, unwritten, unwritten});
        context->set_input_layout(layout);
        context->set_vertex_buffers(0, buffers, strides, offsets);
        context->set_topology(Topology::point_list);
        context->set_shader(ShaderStage::vertex, vertex_shader);
        context->set_shader(ShaderStage::pixel, pick_);
        // The program's constants go to slot 1 of the vertex stage, the selector to slot 0 of the
        // pixel stage, matching register b0 above.
        context->set_constant_buffers(ShaderStage::vertex, 1, program_buffer);
        const std::uint32_t pick[4] = {which, 0, 0, 0};
        const std::shared_ptr<Buffer> pick_buffer[] = {constants(pick, sizeof pick)};
        context->set_constant_buffers(ShaderStage::pixel, 0, pick_buffer);
        context->draw(static_cast<std::uint32_t>(vertices.size()), 0);
        readings[which] = read_float4(*target_.texture);
    }
    return readings;
}

} // namespace qorn::test
