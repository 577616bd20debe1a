#pragma once
// Translated vertex programs, compiled by the offline compiler, run on the GPU: the launch
// form as a one-group compute pass over the transform constants, the vertex-shader form as
// points whose interpolants are read back where the models of the vertex unit and the
// frame say each vertex lands.
#include "shaders/offline_compiler.h"
#include "shaders/vertex_program_translator.h"
#include "support/vertex_unit_model.h"
#include "vertex_draw.h"

#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorn::test {

// Equal, or both NaN, or apart by at most the tolerance times the larger magnitude (at least
// 1): the host's exp2, log2, pow and reciprocal square root are not exact, and neither are
// sums it fuses into multiplications.
inline constexpr float default_tolerance = 4e-6f;
bool close_enough(float gpu, float model, float tolerance = default_tolerance);
std::string describe(const Vec4& v);

#define EXPECT_VEC4_CLOSE(gpu, model, tolerance, what)                                                         \
    do {                                                                                                       \
        const ::qorn::test::Vec4 gpu_value = (gpu), model_value = (model);                                     \
        bool close = true;                                                                                     \
        for (int lane = 0; lane < 4; ++lane)                                                                   \
            close = close && ::qorn::test::close_enough(gpu_value[lane], model_value[lane], (tolerance));      \
        EXPECT_TRUE(close) << what << ": GPU " << ::qorn::test::describe(gpu_value) << ", model "              \
                           << ::qorn::test::describe(model_value);                                             \
    } while (false)

using Constants = std::array<Vec4, 192>;

// What the pixel at a vertex's place received, and what the models expect there.
struct DrawnVertex {
    std::uint32_t x = 0, y = 0; // the pixel
    VertexOutput drawn;         // without a position
    float depth = 0;
    VertexOutput model;
};

void expect_drawn_as_modelled(const std::vector<DrawnVertex>& drawn, const std::string& what,
                              float tolerance = default_tolerance);

class VertexProgramTest : public VertexDraw {
protected:
    std::shared_ptr<gpu::Shader> translated(const shaders::OfflineProgram& program, bool launch);

    // The constants after one run of the launch form.
    Constants launch(const shaders::OfflineProgram& program, const VertexAttributes& inputs, const Constants& constants);

    // Each vertex drawn as a point; the readings are taken at the pixel where the models
    // place it, so a vertex drawn elsewhere leaves them unwritten.
    std::vector<DrawnVertex> draw_points(const shaders::OfflineProgram& program,
                                         const std::vector<VertexAttributes>& vertices, const ProgramConstants& values);

    shaders::OfflineShaderCompiler compiler{{
        [](std::uint32_t) -> std::string { throw std::logic_error("no built-in shaders here"); },
        shaders::translate_vertex_program,
    }};
};

// Random slots that the translator accepts, on operands of every source and register, with
// outputs into the registers the frame reads (and, when allowed, into the constants). The
// address register is loaded only from inputs, which the tests keep small.
std::vector<SlotFields> random_slots(std::mt19937& random, std::uint32_t count, bool constant_writes);
// Small multiples of a quarter: sums and products of a few of them are exact.
Vec4 tame_value(std::mt19937& random);
// Results of random programs carry the host's rounding through several slots.
inline constexpr float random_tolerance = 1e-4f;

// The slots placed from slot 0, the last one marked final.
shaders::OfflineProgram finished_program(const std::vector<SlotFields>& slots);

// MOV of input 0 to the position, as the last slot.
Slot position_from_input(std::uint32_t input = 0);

} // namespace qorn::test
