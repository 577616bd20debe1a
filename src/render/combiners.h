#pragma once
// The NV2A pixel pipeline as the combiner pixel shaders see it: the `Factors` constant
// buffer that one generic shader interprets at draw time, how a draw's combiner and
// texture-stage words fill it, and the refusal of the settings those shaders do not
// reproduce, made before any draw is queued.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qorn::render {

// Everything of a draw's render state that the combiner shaders depend on, in the field
// order of the draw's state snapshot; words are the NV097 register values as snapshotted.
struct CombinerState {
    bool alpha_test_enable = false;
    std::uint32_t alpha_function = 0;
    std::uint32_t alpha_reference = 0;
    std::array<std::uint32_t, 4> stage_programs{};
    std::array<std::uint32_t, 4> stage_inputs{};
    std::array<std::uint32_t, 4> stage_clip_modes{};
    std::array<std::array<float, 4>, 4> bump_matrices{}; // m00, m01, m10, m11 per stage
    std::array<bool, 4> alpha_kill{};
    std::array<std::uint32_t, 4> filters{};
    std::uint32_t combiner_control = 0;
    std::array<std::uint32_t, 8> colour_inputs{};
    std::array<std::uint32_t, 8> alpha_inputs{};
    std::array<std::uint32_t, 8> colour_outputs{};
    std::array<std::uint32_t, 8> alpha_outputs{};
    std::array<std::uint32_t, 8> factor0{}; // ARGB words
    std::array<std::uint32_t, 8> factor1{};
    std::array<std::uint32_t, 2> final_words{};
    std::array<std::uint32_t, 2> final_factors{};
    std::uint32_t fog_colour = 0;
    std::array<std::array<float, 4>, 4> clamp_rectangles{}; // u min, v min, u max, v max
    std::uint32_t clamp_mask = 0;
};

// The pixel shaders' constant buffer at b0. Every member is a whole 16-byte register, so
// the host's block layout and the original packing agree member for member.
struct Factors {
    std::array<std::array<float, 4>, 8> factor0;
    std::array<std::array<float, 4>, 8> factor1;
    std::array<float, 4> final0;
    std::array<float, 4> final1;
    std::array<float, 4> fog;
    std::array<float, 4> alpha;
    std::array<std::array<std::uint32_t, 4>, 8> combiners;
    std::array<std::array<std::uint32_t, 4>, 4> stages;
    std::array<std::uint32_t, 4> controls;
    std::array<std::array<float, 4>, 4> bump_matrices;
    std::array<std::uint32_t, 4> gaussian_scale;
    std::array<std::array<float, 4>, 4> sample_bounds;
    std::array<std::uint32_t, 4> bounded_samples;
};
static_assert(sizeof(Factors) == 688);
static_assert(offsetof(Factors, final0) == 256 && offsetof(Factors, alpha) == 304);
static_assert(offsetof(Factors, combiners) == 320 && offsetof(Factors, stages) == 448);
static_assert(offsetof(Factors, controls) == 512 && offsetof(Factors, bump_matrices) == 528);
static_assert(offsetof(Factors, gaussian_scale) == 592 && offsetof(Factors, sample_bounds) == 608);
static_assert(offsetof(Factors, bounded_samples) == 672);

// The alpha function the shaders read when the game's alpha test is off: always pass.
inline constexpr std::uint32_t alpha_always = 0x207;

// General combiner stages the draw asks for: the low byte of the control word.
constexpr std::uint32_t combiner_stage_count(std::uint32_t control) { return control & 0xFF; }

// What the draw's targets add to its words: the internal resolution scale (1 to 4) and,
// per stage, whether the stage's texture is one of the renderer's render targets.
struct FactorsContext {
    std::uint32_t resolution_scale = 1;
    std::array<bool, 4> render_target_textures{};
};

// Throws a runtime error naming the first setting the combiner shaders cannot reproduce.
void validate_combiner_state(const CombinerState& state);

// The constant buffer of a draw whose state passed validation.
Factors pack_factors(const CombinerState& state, const FactorsContext& context);

// An ARGB colour word as (red, green, blue, alpha) on the 0 to 1 scale.
std::array<float, 4> colour_factor(std::uint32_t argb);

} // namespace qorn::render
