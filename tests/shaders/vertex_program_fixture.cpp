/*
 * Compiles a vertex program to a GPU shader, runs it and hands back what the GPU produced, for
 * comparison with a software model. A launch goes through one compute dispatch that rewrites a
 * constants buffer, which is then read back. A draw goes through the point pipeline, and each
 * vertex's readings are paired with the model's results for the pixel where the model places it.
 * The remaining functions compare such results within a tolerance and build slots and programs,
 * random ones included, that the translator accepts.
 */
#include "vertex_program_fixture.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace qorn::test {

using namespace host::gpu;

// Returns null when the shader could not be made, since EXPECT_EQ records the failure without
// leaving the function. Callers therefore test the pointer before binding it.
std::shared_ptr<Shader> VertexProgramTest::translated(const shaders::OfflineProgram& program, bool launch)
{
    auto entry = compiler.compile_offline_shader(launch ? shaders::launch_kind : shaders::vertex_kind, &program);
    std::shared_ptr<Shader> made;
    EXPECT_EQ(device->create_shader(launch ? ShaderStage::compute : ShaderStage::vertex, entry, made), result::ok)
        << (problems().empty() ? "" : problems().back());
    return made;
}

Constants VertexProgramTest::launch(const shaders::OfflineProgram& program, const VertexAttributes& inputs,
                                    const Constants& constants)
{
    auto cs = translated(program, true);
    if (!cs)
        return {};
    // The constants are both input and output: the buffer starts with the caller's values and is
    // bound for unordered access, so constants the program leaves alone come back unchanged.
    BufferDesc kd;
    kd.byte_size = sizeof(Constants);
    kd.bind_flags = bind::unordered_access;
    kd.structure_stride = sizeof(Vec4);
    auto k = buffer(kd, constants.data());
    BufferDesc id;
    id.byte_size = sizeof(VertexAttributes);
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
                                                        const std::vector<VertexAttributes>& vertices,
                                                        const ProgramConstants& values)
{
    auto vs = translated(program, false);
    if (!vs)
        return {};
    const auto readings = draw(vs, values, vertices);
    // A vertex the model puts off the target is skipped, so the result can be shorter than the
    // input. Readings are kept per pixel, so two vertices on one pixel would get the same values;
    // callers need to spread them out.
    std::vector<DrawnVertex> drawn;
    for (const VertexAttributes& raw : vertices) {
        VertexUnit unit;
        // Formats are stored four to a row, so input 13 takes its format from [3][1].
        for (std::uint32_t i = 0; i < 16; ++i)
            unit.v[i] = decode_vertex_input(raw[i], values.input_formats[i / 4][i % 4]);
        unit.k = values.k;
        run_vertex_unit(program, unit);
        DrawnVertex d;
        d.model = vertex_epilogue(values, unit.o);
        const Vec4& p = d.model.position;
        // Maps clip space to pixels with y flipped: after the division by w, x = 0 falls on half
        // the width and y = 1 on row 0.
        const float x = (p[0] / p[3] + 1) / 2 * vertex_target_width;
        const float y = (1 - p[1] / p[3]) / 2 * vertex_target_height;
        // Written as a negated range so that a NaN, as from 0 / 0 when w is zero, is rejected too.
        // It must come before the casts below, which are undefined for values that do not fit.
        if (!(x >= 0 && x < vertex_target_width && y >= 0 && y < vertex_target_height)) {
            ADD_FAILURE() << "the model places a vertex outside the target: " << describe(p);
            continue;
        }
        d.x = static_cast<std::uint32_t>(x);
        d.y = static_cast<std::uint32_t>(y);
        const std::size_t at = d.y * vertex_target_width + d.x;
        // Order of the readings: 0 diffuse, 1 specular, 2 to 5 the texture coordinates, 6 fog in x
        // and depth in y.
        d.drawn.c = readings[0][at];
        d.drawn.s = readings[1][at];
        for (int set = 0; set < 4; ++set)
            d.drawn.t[set] = readings[2 + set][at];
        d.drawn.fog = readings[6][at][0];
        d.depth = readings[6][at][1];
        drawn.push_back(d);
    }
    return drawn;
}

void expect_drawn_as_modelled(const std::vector<DrawnVertex>& drawn, const std::string& what, float tolerance)
{
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const DrawnVertex& d = drawn[i];
        const std::string vertex =
            what + ", vertex " + std::to_string(i) + " at (" + std::to_string(d.x) + ", " + std::to_string(d.y) + ")";
        // The depth read back is after the perspective division, so the model's z is divided by w
        // first.
        const float model_depth = d.model.position[2] / d.model.position[3];
        EXPECT_TRUE(close_enough(d.depth, model_depth, tolerance))
            << vertex << ", depth: GPU " << d.depth << ", model " << model_depth;
        EXPECT_VEC4_CLOSE(d.drawn.c, d.model.c, tolerance, vertex + ", diffuse");
        EXPECT_VEC4_CLOSE(d.drawn.s, d.model.s, tolerance, vertex + ", specular");
        for (int set = 0; set < 4; ++set)
            EXPECT_VEC4_CLOSE(d.drawn.t[set], d.model.t[set], tolerance,
                              vertex + ", texture coordinates " + std::to_string(set));
        EXPECT_TRUE(close_enough(d.drawn.fog, d.model.fog, tolerance))
            << vertex << ", fog: GPU " << d.drawn.fog << ", model " << d.model.fog;
    }
}

bool close_enough(float gpu, float model, float tolerance)
{
    if (std::isnan(gpu) || std::isnan(model))
        return std::isnan(gpu) && std::isnan(model);
    // Infinities need an exact match, sign included. In the formula below an infinite value would
    // make both the difference and the allowance infinite, and 5 would pass as close to infinity.
    if (std::isinf(gpu) || std::isinf(model))
        return gpu == model;
    return std::fabs(gpu - model) <= tolerance * std::max({1.0f, std::fabs(gpu), std::fabs(model)});
}

std::string describe(const Vec4& v)
{
    std::ostringstream text;
    // Nine significant digits tell any two different floats apart, so a failure never prints two
    // equal-looking values.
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
    // Plain modulo on the generator's output; the standard distributions may give different
    // numbers on different libraries.
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    auto operand = [&] {
        return SlotOperand{1 + below(3), below(13), below(256), below(2) != 0};
    };
    // Outputs 1 and 2 are left out because the translator refuses writes to them.
    constexpr std::uint32_t outputs[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<SlotFields> slots;
    for (std::uint32_t n = 0; n < count; ++n) {
        Slot slot = Slot().mac(below(14)).function(below(8)).a(operand()).b(operand()).c(operand());
        slot.input(below(16)).constant(below(192)).to_temporary(below(13), below(16), below(16));
        // Only a relative read may name a constant past 191, as its index is known only at run
        // time.
        if (below(4) == 0)
            slot.relative().constant(below(256));
        // With constant_writes false the coin is not tossed, so one seed yields different programs
        // for the two settings.
        if (!constant_writes || below(2) == 0)
            slot.to_output(outputs[below(std::size(outputs))], below(16));
        else
            slot.to_constant(below(192), below(16));
        if (below(2) == 0)
            slot.from_function();
        SlotFields f = slot;
        // Opcode 13 is ARL, which loads a0. The translator refuses it together with a MAC write,
        // so those masks are cleared; an output taken from the function unit may stay.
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
    // The remainder 0 to 32 becomes -16 to 16, then -4 to 4 in quarters: 5 gives -11, then -2.75.
    // The cast to int comes first because unsigned subtraction would wrap.
    for (float& c : v)
        c = static_cast<float>(static_cast<int>(random() % 33) - 16) / 4;
    return v;
}

shaders::OfflineProgram finished_program(const std::vector<SlotFields>& slots)
{
    shaders::OfflineProgram program;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SlotFields s = slots[i];
        // Overwrites whatever final flag the slot carried, so a stray one cannot end the program
        // early. An empty list leaves no slot marked, and at() throws if there are more slots than
        // tokens.
        s.final = i + 1 == slots.size();
        program.tokens.at(i) = encode_slot(s);
    }
    return program;
}

} // namespace qorn::test
