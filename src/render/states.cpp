/*
 * Turns packed register-style key words into blend, rasterizer and sampler settings for the gpu
 * layer, and creates the state objects from them. The description functions only decode and refuse
 * unsupported values; the create functions pass their result to the device. Sample count and
 * anisotropy come from outside the keys, so cached states are rebuilt from their stored keys with
 * the renderer's current values.
 */
#include "render/states.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace qorn {

gpu::BlendFactor translate_blend_factor(std::uint32_t factor)
{
    using gpu::BlendFactor;
    switch (factor) {
    case 0x0000:
        return BlendFactor::zero;
    case 0x0001:
        return BlendFactor::one;
    case 0x0300:
        return BlendFactor::src_color;
    case 0x0301:
        return BlendFactor::inv_src_color;
    case 0x0302:
        return BlendFactor::src_alpha;
    case 0x0303:
        return BlendFactor::inv_src_alpha;
    case 0x0304:
        return BlendFactor::dest_alpha;
    case 0x0305:
        return BlendFactor::inv_dest_alpha;
    case 0x0306:
        return BlendFactor::dest_color;
    case 0x0307:
        return BlendFactor::inv_dest_color;
    case 0x0308:
        return BlendFactor::src_alpha_sat;
    default:
        throw std::runtime_error(fmt::format("Unsupported blend factor: 0x{:08X}", factor));
    }
}

gpu::RasterizerDesc rasterizer_description(std::uint32_t samples, const RasterKey& key)
{
    gpu::RasterizerDesc desc;
    desc.fill = gpu::FillMode::solid;
    // With culling off, key[1] is not examined, so an unsupported face value there is harmless.
    if (key[0] == 0)
        desc.cull = gpu::CullMode::none;
    else if (key[1] == 0x404)
        desc.cull = gpu::CullMode::front;
    else if (key[1] == 0x405)
        desc.cull = gpu::CullMode::back;
    else
        throw std::runtime_error("Unsupported cull face");
    desc.front_counter_clockwise = key[2] != 0;
    desc.scissor_enable = key[3] != 0;
    desc.depth_clip = true;
    desc.multisample_enable = samples > 1;
    desc.antialiased_lines = false;
    desc.depth_bias_clamp = 0;
    if (key[4] != 0) {
        float factor = std::bit_cast<float>(key[5]);
        float units = std::bit_cast<float>(key[6]);
        // The bound keeps the cast to int32 below defined: 2147483648 is 2^31, one past the
        // largest int32. Truncation goes toward zero, so units of -1.75 give a bias of -1.
        if (!std::isfinite(factor) || !std::isfinite(units) || !(std::fabs(units) < 2147483648.0f))
            throw std::runtime_error("Invalid polygon offset");
        desc.depth_bias = static_cast<std::int32_t>(std::trunc(units));
        desc.slope_scaled_depth_bias = factor;
    }
    return desc;
}

std::shared_ptr<gpu::RasterizerState> create_rasterizer_state(gpu::Device& device, std::uint32_t samples,
                                                              const RasterKey& key)
{
    std::shared_ptr<gpu::RasterizerState> state;
    check_result(device.create_rasterizer_state(rasterizer_description(samples, key), state), "Rasterizer state");
    return state;
}

gpu::SamplerDesc sampler_description(std::uint32_t anisotropy_setting, const SamplerKey& key)
{
    const std::uint32_t address = key[0], border = key[1], filter_word = key[3], control = key[4];
    // key[2] matters only when the filter word is zero. The defaults decode to min 6, mag 2
    // (filter bits 0x15) or min 3, mag 1 (filter bits 0), both with zero bias.
    std::uint32_t f = filter_word != 0 ? filter_word : key[2] ? 0x02060000u : 0x01030000u;
    std::uint32_t min = (f >> 16) & 0x3F, mag = (f >> 24) & 0xF;
    // A non-zero setting overrides the key; otherwise the two-bit field gives 1, 2, 4 or 8.
    std::uint32_t anisotropy = anisotropy_setting != 0 ? anisotropy_setting : 1u << ((control >> 4) & 3);

    gpu::SamplerDesc desc;
    // The mask leaves out the bias in the low 13 bits. This test must come first: the word has min
    // 7 and mag 4, which the general case below would turn into filter bits 0x01.
    if ((f & 0x0F3FE000) == 0x04074000) {
        desc.filter = gpu::Filter::min_mag_linear_mip_point;
        desc.max_anisotropy = 1;
    } else if (anisotropy > 1 && mag == 2 && (min == 2 || min == 4 || min == 6)) {
        desc.filter = gpu::Filter::anisotropic;
        desc.max_anisotropy = anisotropy;
    } else {
        // The cast relies on gpu::Filter using this bit layout: 0x10 for linear min, 0x04 for
        // linear mag, 0x01 for linear mip. Min 4 with mag 2 gives 0x14.
        std::uint32_t bits = (min % 2 == 0 ? 0x10 : 0) | (mag == 2 ? 0x04 : 0) | (min > 4 ? 0x01 : 0);
        desc.filter = static_cast<gpu::Filter>(bits);
        desc.max_anisotropy = 1;
    }
    auto mode = [](std::uint32_t field) {
        // The field is cast unchanged, so the range check is what keeps the enum value valid. All
        // three axes are checked, and a zero field throws.
        if (field < 1 || field > 4)
            throw std::runtime_error("Unsupported texture address mode");
        return static_cast<gpu::AddressMode>(field);
    };
    desc.address_u = mode(address & 0xF);
    desc.address_v = mode((address >> 8) & 0xF);
    desc.address_w = mode((address >> 16) & 0xF);
    if (min >= 3 && min <= 6) {
        // Shifting up and back sign-extends the 13-bit bias, which has 8 fraction bits: 0x1F00
        // becomes -256, a bias of -1.0. The LOD limits are unsigned with the same fraction, so
        // 0x180 is 1.5.
        std::int32_t bias = static_cast<std::int32_t>(f << 19) >> 19;
        desc.mip_lod_bias = std::clamp(static_cast<float>(bias) / 256.0f, -16.0f, 15.99f);
        desc.min_lod = static_cast<float>((control >> 18) & 0xFFF) / 256.0f;
        desc.max_lod = static_cast<float>((control >> 6) & 0xFFF) / 256.0f;
    } else {
        desc.mip_lod_bias = desc.min_lod = desc.max_lod = 0;
    }
    desc.comparison = gpu::Comparison::never;
    // The border word holds alpha in its top byte, then red, green and blue; the description wants
    // red first and alpha last.
    desc.border_colour = {static_cast<float>((border >> 16) & 0xFF) / 255.0f,
                          static_cast<float>((border >> 8) & 0xFF) / 255.0f, static_cast<float>(border & 0xFF) / 255.0f,
                          static_cast<float>(border >> 24) / 255.0f};
    return desc;
}

std::shared_ptr<gpu::SamplerState> create_sampler_state(Renderer& renderer, const SamplerKey& key)
{
    std::shared_ptr<gpu::SamplerState> state;
    check_result(renderer.device->create_sampler_state(sampler_description(renderer.anisotropy, key), state),
                 "Sampler state");
    ++renderer.status.sampler_cache_misses;
    return state;
}

// Keeps each state at the index of its key, so positions in the caches stay valid. Every sampler
// rebuilt here also counts as a cache miss.
void rebuild_cached_states(Renderer& renderer)
{
    auto& raster = renderer.rasterizer_cache;
    for (std::size_t i = 0; i < raster.states.size(); ++i)
        raster.states[i] = create_rasterizer_state(*renderer.device, renderer.samples, raster.keys[i]);
    auto& samplers = renderer.sampler_cache;
    for (std::size_t i = 0; i < samplers.states.size(); ++i)
        samplers.states[i] = create_sampler_state(renderer, samplers.keys[i]);
}

} // namespace qorn
