/*
 * Checks a draw's combiner and texture-stage words, then packs them into the `Factors` block the
 * shaders read. Validation throws on the first unsupported setting and changes nothing, and
 * packing repeats hardly any of its checks, so validation has to come first. Both work on the same
 * `CombinerState` and share the bit-field helpers for the filter word. The draw's resolution scale
 * and render-target flags enter at packing alone.
 */
#include "render/combiners.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn::render {
namespace {

[[noreturn]] void refuse(const char* message) { throw std::runtime_error(message); }

// Register codes an input byte may name inside a general stage: the constants, the
// vertex colours, the texture registers and the two temporaries (6 and 7 are reserved, 14
// and 15 exist only in the final combiner).
bool general_source(std::uint32_t code) { return code <= 5 || (code >= 8 && code <= 13); }

// Registers a stage may write; 0 discards the value.
bool destination(std::uint32_t code) { return code == 0 || code == 4 || code == 5 || (code >= 8 && code <= 13); }

// Four inputs are packed one per byte, with the register code in the low four bits; the upper bits
// of each byte are ignored here. In 0x04200000 the codes from the top byte down are 4, 0, 0 and 0,
// so the word passes.
void check_sources(std::uint32_t word)
{
    for (unsigned shift = 0; shift < 32; shift += 8)
        if (!general_source((word >> shift) & 15))
            refuse("Reserved combiner source register");
}

// Three destinations sit in the low twelve bits, four bits apiece. 0xC00 names register 12 in the
// top one and discards the other two.
void check_destinations(std::uint32_t word)
{
    for (unsigned shift = 0; shift < 12; shift += 4)
        if (!destination((word >> shift) & 15))
            refuse("Reserved combiner destination register");
}

// Output mappings 5 and 7 have no meaning on the hardware.
bool reserved_output_mapping(std::uint32_t word)
{
    std::uint32_t mapping = (word >> 15) & 7;
    return mapping == 5 || mapping == 7;
}

std::uint32_t minification(std::uint32_t filter) { return (filter >> 16) & 0x3F; }
std::uint32_t magnification(std::uint32_t filter) { return (filter >> 24) & 0xF; }

void check_convolution(std::uint32_t program, std::uint32_t filter)
{
    if ((program == 2 || program == 3) && (minification(filter) == 7 || magnification(filter) == 4))
        refuse("Convolution texture filtering requires a 2D texture");
}

void check_clip_modes(std::uint32_t program, std::uint32_t modes)
{
    if (program == 5 && modes > 15)
        refuse("Invalid texture clip-plane comparisons");
}

[[noreturn]] void refuse_program(std::uint32_t program)
{
    throw std::runtime_error(fmt::format("Texture shader mode is not supported yet: 0x{:08X}", program));
}

bool dependent(std::uint32_t program) { return program == 6 || program == 15 || program == 16; }

} // namespace

std::array<float, 4> colour_factor(std::uint32_t argb)
{
    // For example, 0xFF800000 gives (0.502, 0, 0, 1): alpha sits in the top byte of the word but
    // comes last in the result.
    auto channel = [argb](unsigned shift) { return static_cast<float>((argb >> shift) & 0xFF) / 255.0f; };
    return {channel(16), channel(8), channel(0), channel(24)};
}

void validate_combiner_state(const CombinerState& state)
{
    const std::uint32_t count = combiner_stage_count(state.combiner_control);
    // This bound must precede the loop, because the count indexes arrays of eight words. Words of
    // stages past the count are not checked.
    if (count > 8)
        refuse("Combiner stage count exceeds eight");
    if (state.alpha_test_enable && (state.alpha_function < 0x200 || state.alpha_function > 0x207))
        refuse("Invalid alpha comparison function");
    for (std::uint32_t s = 0; s < count; ++s) {
        check_sources(state.colour_inputs[s]);
        check_sources(state.alpha_inputs[s]);
        const std::uint32_t colour = state.colour_outputs[s];
        if (colour > 0xFFFFF || reserved_output_mapping(colour))
            refuse("Unsupported combiner output flags");
        check_destinations(colour);
        const std::uint32_t alpha = state.alpha_outputs[s];
        // The mask leaves bits 0 to 11 for destinations, bit 14, and bits 15 to 17 for the output
        // mapping; a set bit elsewhere is refused. Colour words may use all of the low twenty
        // bits.
        if (reserved_output_mapping(alpha) || (alpha & 0xFFFC3000) != 0)
            refuse("Unsupported combiner output flags");
        check_destinations(alpha);
    }
    if (state.final_words[0] != 0 || state.final_words[1] != 0) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            const std::uint32_t code = (state.final_words[0] >> shift) & 15;
            if (code == 6 || code == 7)
                refuse("Reserved combiner source register");
        }
        // The low byte of the second word is skipped, since it holds no register code to check
        // here.
        for (unsigned shift = 8; shift < 32; shift += 8) {
            const std::uint32_t code = (state.final_words[1] >> shift) & 15;
            if (code == 6 || code == 7)
                refuse("Reserved combiner source register");
        }
    }
    // Stage 0 has no earlier stage to read, so the dependent programs cannot run there.
    const std::uint32_t first = state.stage_programs[0];
    check_clip_modes(first, state.stage_clip_modes[0]);
    if (dependent(first))
        refuse("Dependent texture must read an earlier stage");
    // Programs 6, 15 and 16 have already been refused above with their own message, so this
    // catches the remaining values over 5.
    if (first > 5)
        refuse_program(first);
    check_convolution(first, state.filters[0]);
    for (std::uint32_t n = 1; n < 4; ++n) {
        const std::uint32_t program = state.stage_programs[n];
        if (program > 16 || (program >= 7 && program <= 14))
            refuse_program(program);
        // A stage may read lower-numbered stages alone: stage 2 accepts inputs 0 and 1, while
        // input 2 would be the stage itself.
        if (dependent(program) && state.stage_inputs[n] >= n)
            refuse("Dependent texture must read an earlier stage");
        check_clip_modes(program, state.stage_clip_modes[n]);
        check_convolution(program, state.filters[n]);
    }
}

Factors pack_factors(const CombinerState& state, const FactorsContext& context)
{
    // Zero initialization matters: gaussian_scale stays 0 for a stage whose minification filter is
    // not 7.
    Factors f{};
    // All eight stages are copied whatever the stage count is; the count travels to the shader in
    // the first control word.
    for (std::size_t s = 0; s < 8; ++s) {
        f.factor0[s] = colour_factor(state.factor0[s]);
        f.factor1[s] = colour_factor(state.factor1[s]);
        f.combiners[s] = {state.colour_inputs[s], state.alpha_inputs[s], state.colour_outputs[s], state.alpha_outputs[s]};
    }
    f.final0 = colour_factor(state.final_factors[0]);
    f.final1 = colour_factor(state.final_factors[1]);
    f.fog = colour_factor(state.fog_colour);
    // The reference stays on the 0 to 255 scale, unlike the colours around it, which are divided
    // by 255.
    f.alpha = {static_cast<float>(state.alpha_reference & 0xFF), 0, 0, 0};
    f.controls = {state.combiner_control, state.final_words[0], state.final_words[1],
                  state.alpha_test_enable ? state.alpha_function : alpha_always};
    for (std::size_t n = 0; n < 4; ++n) {
        f.stages[n] = {state.stage_programs[n], state.stage_inputs[n], state.stage_clip_modes[n] & 15,
                       state.alpha_kill[n] ? 1u : 0u};
        f.bump_matrices[n] = state.bump_matrices[n];
        // The 3 x 3 Gaussian kernel spaces its taps one guest texel apart, which is several
        // host texels in a render target drawn at a raised resolution.
        if (minification(state.filters[n]) == 7)
            f.gaussian_scale[n] = context.render_target_textures[n] ? context.resolution_scale : 1;
        f.sample_bounds[n] = state.clamp_rectangles[n];
        // The rectangle is copied for every stage, but this flag is 1 just for program 1 at a
        // raised scale with the stage's mask bit set. With mask 0x4, stage 2 alone can qualify.
        f.bounded_samples[n] =
            state.stage_programs[n] == 1 && context.resolution_scale > 1 && ((state.clamp_mask >> n) & 1) ? 1 : 0;
    }
    return f;
}

} // namespace qorn::render
