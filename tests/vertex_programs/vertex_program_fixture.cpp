/*
 * Runs a vertex program both as a translated GPU shader and on a CPU model, and checks that the
 * results agree. For drawing, vertices become points in a float target, one pass for each
 * interpolant, and the model's position tells which pixel holds a vertex's results; two vertices
 * on one pixel therefore cannot be told apart. The compute route instead hands back the constants
 * after one dispatch. Random slots become a runnable program only once the last one is marked
 * final and all are encoded.
 */
#include "vertex_program_fixture.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace qorn::test {

using namespace host::gpu;

namespace {

// Picks one interpolant of the vertex-shader frame per pass; pass 0 gives the fragment's
// own position.
constexpr const char* reading_pixel_shader = R"(
struct P { float4 p:SV_Position; float4 c:COLOR0; float4 s:COLOR1; float4 t0:TEXCOORD0; float4 t1:TEXCOORD1;
           float4 t2:TEXCOORD2; float4 t3:TEXCOORD3; float fog:TEXCOORD4; };
cbuffer Pick:register(b0) { uint pick; };
float4 main(P p):SV_Target {
    if (pick == 0) return float4(p.p.xyz, 1);
    if (pick == 1) return p.c;
    if (pick == 2) return p.s;
    if (pick == 3) return p.t0;
    if (pick == 4) return p.t1;
    if (pick == 5) return p.t2;
    if (pick == 6) return p.t3;
    return float4(p.fog, 0, 0, 1);
})";

// Clear value for the target. A pixel that no point reached reads back as -7 in each channel,
// where zero could pass for a real result.
constexpr float unwritten = -7;

} // namespace

// The shader kind and the stage must both follow the launch flag. A failure is recorded without
// leaving the function, so callers have to test the result for null before they use it.
std::shared_ptr<Shader> VertexProgramTest::translated(const shaders::OfflineProgram& program, bool launch)
{
    auto entry = compiler.compile_offline_shader(launch ? shaders::launch_kind : shaders::vertex_kind, &program);
    std::shared_ptr<Shader> made;
    EXPECT_EQ(device->create_shader(launch ? ShaderStage::compute : ShaderStage::vertex, entry, made), result::ok)
        << (problems().empty() ? "" : problems().back());
    return made;
}

Constants VertexProgramTest::launch(const shaders::OfflineProgram& program, const Inputs& inputs,
                                    const Constants& constants)
{
    auto cs = translated(program, true);
    if (!cs)
        return {};
    BufferDesc kd;
    kd.byte_size = sizeof(Constants);
    kd.bind_flags = bind::unordered_access;
    kd.structure_stride = sizeof(Vec4);
    // The buffer starts out with the caller's constants, so registers that the program leaves
    // alone come back unchanged.
    auto k = buffer(kd, constants.data());
    BufferDesc id;
    id.byte_size = sizeof(Inputs);
    id.usage = Usage::immutable;
    id.bind_flags = bind::shader_resource;
    id.structure_stride = sizeof(Vec4);
    auto in = buffer(id, inputs.data());
    std::shared_ptr<UnorderedView> k_view;
    EXPECT_EQ(device->create_unordered_view(k, nullptr, k_view), result::ok);
    std::shared_ptr<ShaderView> in_view;
    EXPECT_EQ(device->create_shader_view(in, nullptr, in_view), result::ok);
    context->set_shader(ShaderStage::compute, cs);
    context->set_unordered_views(0, std::span(&k_view, 1));
    context->set_shader_views(ShaderStage::compute, 0, std::span(&in_view, 1));
    context->dispatch(1, 1, 1);
    Constants after{};
    auto bytes = read_buffer(*k);
    std::memcpy(after.data(), bytes.data(), std::min(bytes.size(), sizeof after));
    return after;
}

std::vector<DrawnVertex> VertexProgramTest::draw_points(const shaders::OfflineProgram& program,
                                                        const std::vector<Inputs>& vertices,
                                                        const ProgramConstants& values, std::uint32_t width,
                                                        std::uint32_t height)
{
    auto vs = translated(program, false);
    if (!vs)
        return {};
    std::vector<InputElement> elements;
    // Input i is a float4 at byte 16 * i, so input 15 starts at 240. The values go up undecoded;
    // the model below decodes its own copy by input_formats.
    for (std::uint32_t i = 0; i < 16; ++i)
        elements.push_back({"TEXCOORD", i, Format::r32g32b32a32_float, 0, 16 * i});
    std::shared_ptr<InputLayout> layout;
    EXPECT_EQ(device->create_input_layout(elements, *vs, layout), result::ok);
    BufferDesc vd;
    vd.byte_size = static_cast<std::uint32_t>(vertices.size() * sizeof(Inputs));
    vd.usage = Usage::immutable;
    vd.bind_flags = bind::vertex_buffer;
    std::shared_ptr<Buffer> vertex_buffer = buffer(vd, vertices.data());
    std::shared_ptr<Buffer> program_constants = constants(&values, sizeof values);
    auto ps = shader(ShaderStage::pixel, reading_pixel_shader);

    Target t = target(width, height, Format::r32g32b32a32_float);
    bind_target(t);
    context->set_input_layout(layout);
    const std::uint32_t stride = sizeof(Inputs), offset = 0;
    context->set_vertex_buffers(0, std::span(&vertex_buffer, 1), std::span(&stride, 1), std::span(&offset, 1));
    context->set_topology(Topology::point_list);
    context->set_shader(ShaderStage::vertex, vs);
    context->set_shader(ShaderStage::pixel, ps);
    context->set_constant_buffers(ShaderStage::vertex, 1, std::span(&program_constants, 1));

    std::array<std::vector<Vec4>, 8> passes;
    for (std::uint32_t pick = 0; pick < passes.size(); ++pick) {
        // Padded to four values because constant buffer sizes are multiples of 16 bytes.
        const std::uint32_t pick_value[4] = {pick, 0, 0, 0};
        std::shared_ptr<Buffer> pick_buffer = constants(pick_value, sizeof pick_value);
        context->set_constant_buffers(ShaderStage::pixel, 0, std::span(&pick_buffer, 1));
        // Without a clear for each pass, a point that failed to draw would leave the previous
        // interpolant to be read as this one.
        context->clear_render_target(*t.view, {unwritten, unwritten, unwritten, unwritten});
        context->draw(static_cast<std::uint32_t>(vertices.size()), 0);
        passes[pick] = read_float4(*t.texture);
    }

    std::vector<DrawnVertex> drawn;
    for (const Inputs& raw : vertices) {
        VertexUnit unit;
        for (std::uint32_t i = 0; i < 16; ++i)
            unit.v[i] = decode_vertex_input(raw[i], values.input_formats[i / 4][i % 4]);
        // Reloaded for each vertex, so constants written while running one vertex do not carry
        // over to the next.
        unit.k = values.k;
        run_vertex_unit(program, unit);
        DrawnVertex d;
        d.model = frame_outputs(unit.o, values);
        const Vec4& p = d.model.position;
        // Maps x/w from -1..1 to 0..width, and y/w with the sign turned, as rows count downwards.
        // In an 8 by 8 target, 0.25 and 0.5 give x = 5 and y = 2: pixel centre (5.5, 2.5), index 2
        // * 8 + 5 = 21.
        const float x = (p[0] / p[3] + 1) / 2 * static_cast<float>(width);
        const float y = (1 - p[1] / p[3]) / 2 * static_cast<float>(height);
        d.model_pixel = {std::floor(x) + 0.5f, std::floor(y) + 0.5f, p[2] / p[3], 1};
        // Written as a negated range test so that NaN, which fails each comparison, also lands
        // here and never becomes an index. The vertex is still pushed, to keep results in step
        // with the input.
        if (!(x >= 0 && x < static_cast<float>(width) && y >= 0 && y < static_cast<float>(height))) {
            ADD_FAILURE() << "the model places a vertex outside the target: " << describe(d.model_pixel);
            drawn.push_back(d);
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(std::floor(y)) * width + static_cast<std::size_t>(std::floor(x));
        d.pixel = passes[0][at];
        d.outputs.diffuse = passes[1][at];
        d.outputs.specular = passes[2][at];
        for (int set = 0; set < 4; ++set)
            d.outputs.texture[set] = passes[3 + set][at];
        d.outputs.fog = passes[7][at][0];
        drawn.push_back(d);
    }
    return drawn;
}

std::vector<Vec4> VertexProgramTest::read_float4(Texture& source)
{
    TextureDesc d = source.desc();
    d.usage = Usage::staging;
    d.bind_flags = 0;
    d.cpu_access_flags = cpu_access::read;
    auto staging = texture(d);
    context->copy_resource(*staging, source);
    MappedSubresource mapped;
    std::vector<Vec4> texels;
    EXPECT_EQ(context->map(*staging, 0, MapKind::read, 0, mapped), result::ok);
    for (std::uint32_t y = 0; y < d.height; ++y)
        for (std::uint32_t x = 0; x < d.width; ++x) {
            Vec4 texel;
            // Rows can be padded, so the source steps by row_pitch. The returned texels are packed
            // without gaps, as the y * width + x index in draw_points needs.
            std::memcpy(texel.data(), static_cast<const std::uint8_t*>(mapped.data) + y * mapped.row_pitch + x * 16, 16);
            texels.push_back(texel);
        }
    context->unmap(*staging, 0);
    return texels;
}

void expect_drawn_as_modelled(const std::vector<DrawnVertex>& drawn, const std::string& what, float tolerance)
{
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const DrawnVertex& d = drawn[i];
        const std::string vertex = what + ", vertex " + std::to_string(i);
        EXPECT_VEC4_CLOSE(d.pixel, d.model_pixel, tolerance, vertex + ", fragment position");
        EXPECT_VEC4_CLOSE(d.outputs.diffuse, d.model.diffuse, tolerance, vertex + ", diffuse");
        EXPECT_VEC4_CLOSE(d.outputs.specular, d.model.specular, tolerance, vertex + ", specular");
        for (int set = 0; set < 4; ++set)
            EXPECT_VEC4_CLOSE(d.outputs.texture[set], d.model.texture[set], tolerance,
                              vertex + ", texture coordinates " + std::to_string(set));
        EXPECT_TRUE(close_enough(d.outputs.fog, d.model.fog, tolerance))
            << vertex << ", fog: GPU " << d.outputs.fog << ", model " << d.model.fog;
    }
}

bool close_enough(float gpu, float model, float tolerance)
{
    if (std::isnan(gpu) || std::isnan(model))
        return std::isnan(gpu) && std::isnan(model);
    // Infinities must be settled first: an infinite value would make the tolerance below infinite
    // too and accept any finite partner.
    if (std::isinf(gpu) || std::isinf(model))
        return gpu == model;
    // Relative above magnitude 1, absolute below it. With tolerance 0.001, 200 and 200.1 pass (0.1
    // against about 0.2), while 0.01 and 0.012 fail (0.002 against 0.001).
    return std::fabs(gpu - model) <= tolerance * std::max({1.0f, std::fabs(gpu), std::fabs(model)});
}

std::string describe(const Vec4& v)
{
    std::ostringstream text;
    text.precision(9);
    text << '(' << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3] << ')';
    return text.str();
}

Slot position_from_input(std::uint32_t input)
{
    return Slot().mac(1).a(input_operand()).input(input).to_output(0, mask_xyzw).final();
}

std::vector<SlotFields> random_slots(std::mt19937& random, std::uint32_t count, bool constant_writes)
{
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    auto operand = [&] {
        return SlotOperand{1 + below(3), below(13), below(256), below(2) != 0};
    };
    constexpr std::uint32_t outputs[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<SlotFields> slots;
    for (std::uint32_t n = 0; n < count; ++n) {
        Slot slot = Slot().mac(below(14)).function(below(8)).a(operand()).b(operand()).c(operand());
        slot.input(below(16)).constant(below(192)).to_temporary(below(13), below(16), below(16));
        // About one slot in four uses relative addressing, with a constant index drawn from 0 to
        // 255 instead of 0 to 191.
        if (below(4) == 0)
            slot.relative().constant(below(256));
        // With constant_writes false the second draw is skipped, so one seed gives different
        // programs in the two modes.
        if (!constant_writes || below(2) == 0)
            slot.to_output(outputs[below(std::size(outputs))], below(16));
        else
            slot.to_constant(below(192), below(16));
        if (below(2) == 0)
            slot.from_function();
        SlotFields f = slot;
        // Operation 13 gets an input as operand A and writes no temporary; the output write
        // survives only if it takes the function result.
        if (f.mac == 13) {
            f.a.source = operand_source::input;
            f.mac_mask = 0;
            if (!f.output_from_function)
                f.output_mask = 0;
        }
        slots.push_back(f);
    }
    return slots;
}

Vec4 tame_value(std::mt19937& random)
{
    Vec4 v;
    for (float& c : v)
        c = static_cast<float>(static_cast<int>(random() % 33) - 16) / 4;
    return v;
}

// Overwrites the final mark of each slot, so only the last one ends the program, whatever the
// caller set. An empty list marks nothing, and at() throws when there are more slots than tokens
// can hold.
shaders::OfflineProgram finished_program(const std::vector<SlotFields>& slots)
{
    shaders::OfflineProgram program;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SlotFields s = slots[i];
        s.final = i + 1 == slots.size();
        program.tokens.at(i) = encode_slot(s);
    }
    return program;
}

} // namespace qorn::test
