/*
 * Each pipeline state is split into a plain description struct, whose defaults form a usable
 * starting state, and a class that copies the description at construction and returns it by const
 * reference from desc(). A caller may therefore change or drop its own description afterwards.
 * Each object also shares ownership of the DeviceCore. SamplerState differs from the other three:
 * it carries a name_, has its constructor and destructor defined out of line, and cannot be
 * copied.
 */
#pragma once
// Immutable pipeline state objects: blending, depth and stencil, rasterization, sampling.
// The descriptions carry the renderer's own values; the objects only keep them.
#include <array>
#include <cstdint>
#include <memory>

namespace qorn::host::gpu {

class DeviceCore;

// The values have a gap between 11 and 14 and start at 1, so a table indexed directly by them
// needs 16 entries with unused ones.
enum class BlendFactor : std::uint8_t {
    zero = 1,
    one = 2,
    src_color = 3,
    inv_src_color = 4,
    src_alpha = 5,
    inv_src_alpha = 6,
    dest_alpha = 7,
    inv_dest_alpha = 8,
    dest_color = 9,
    inv_dest_color = 10,
    src_alpha_sat = 11,
    blend_factor = 14,
    inv_blend_factor = 15,
};

enum class BlendOp : std::uint8_t { add = 1, subtract = 2, rev_subtract = 3, min = 4, max = 5 };

namespace colour_write {
// One bit per channel, to be combined with OR: red | alpha is 9, and all is 1 + 2 + 4 + 8.
inline constexpr std::uint8_t red = 1, green = 2, blue = 4, alpha = 8, all = 15;
}

// The default factors pass the source through even with blending on: source 0.3 over destination
// 0.8 gives 0.3 * 1 + 0.8 * 0 = 0.3.
struct TargetBlendDesc {
    bool blend_enable = false;
    BlendFactor src_blend = BlendFactor::one;
    BlendFactor dest_blend = BlendFactor::zero;
    BlendOp blend_op = BlendOp::add;
    BlendFactor src_blend_alpha = BlendFactor::one;
    BlendFactor dest_blend_alpha = BlendFactor::zero;
    BlendOp blend_op_alpha = BlendOp::add;
    std::uint8_t write_mask = colour_write::all;
};

struct BlendDesc {
    bool alpha_to_coverage = false;
    bool independent_blend = false;
    TargetBlendDesc target; // render target 0, the only one the layer draws to
};

// Each value less one is a three-bit mask of the outcomes that pass: 1 less, 2 equal, 4 greater.
// So less_equal is 4, since 4 - 1 = 3 = 1 | 2. Renumbering would break that pattern.
enum class Comparison : std::uint8_t {
    never = 1,
    less = 2,
    equal = 3,
    less_equal = 4,
    greater = 5,
    not_equal = 6,
    greater_equal = 7,
    always = 8,
};

enum class StencilOp : std::uint8_t { keep = 1, zero = 2, replace = 3, incr_sat = 4, decr_sat = 5, invert = 6, incr = 7, decr = 8 };

// With these defaults the test passes for any stored value and each outcome keeps it, so
// stencilling has no effect until a field is changed.
struct StencilFaceDesc {
    StencilOp fail = StencilOp::keep;
    StencilOp depth_fail = StencilOp::keep;
    StencilOp pass = StencilOp::keep;
    Comparison func = Comparison::always;
};

struct DepthStencilDesc {
    bool depth_enable = true;
    bool depth_write = true;
    // Strict comparison: a fragment at exactly the stored depth is rejected, so drawing the same
    // geometry again needs less_equal or equal.
    Comparison depth_func = Comparison::less;
    bool stencil_enable = false;
    std::uint8_t stencil_read_mask = 0xFF;
    std::uint8_t stencil_write_mask = 0xFF;
    StencilFaceDesc front;
    StencilFaceDesc back;
};

enum class FillMode : std::uint8_t { wireframe = 2, solid = 3 };
enum class CullMode : std::uint8_t { none = 1, front = 2, back = 3 };

struct RasterizerDesc {
    FillMode fill = FillMode::solid;
    CullMode cull = CullMode::back;
    bool front_counter_clockwise = false;
    std::int32_t depth_bias = 0;
    float depth_bias_clamp = 0.0f;
    float slope_scaled_depth_bias = 0.0f;
    bool depth_clip = true;
    bool scissor_enable = false;
    bool multisample_enable = false;
    bool antialiased_lines = false;
};

// Filters in the bit layout of the original: bit 0 linear mip, bit 2 linear magnification,
// bit 4 linear minification; anisotropic stands apart.
enum class Filter : std::uint8_t {
    min_mag_mip_point = 0x00,
    min_mag_point_mip_linear = 0x01,
    min_point_mag_linear_mip_point = 0x04,
    min_point_mag_mip_linear = 0x05,
    min_linear_mag_mip_point = 0x10,
    min_linear_mag_point_mip_linear = 0x11,
    // For example, 0x14 has bits 4 and 2 set and bit 0 clear: linear minification and
    // magnification, point between mips.
    min_mag_linear_mip_point = 0x14,
    min_mag_mip_linear = 0x15,
    // 0x55 is 0x15 with bit 6 added, so a test of the three linear bits alone cannot tell it from
    // min_mag_mip_linear; compare the whole value first.
    anisotropic = 0x55,
};

enum class AddressMode : std::uint8_t { wrap = 1, mirror = 2, clamp = 3, border = 4, mirror_once = 5 };

struct SamplerDesc {
    Filter filter = Filter::min_mag_mip_linear;
    AddressMode address_u = AddressMode::clamp;
    AddressMode address_v = AddressMode::clamp;
    AddressMode address_w = AddressMode::clamp;
    float mip_lod_bias = 0.0f;
    std::uint32_t max_anisotropy = 1;
    Comparison comparison = Comparison::never;
    // Opaque white. It matters only on an axis whose address mode is border, which none is by
    // default.
    std::array<float, 4> border_colour{1.0f, 1.0f, 1.0f, 1.0f};
    // The two limits are the lowest and highest finite floats, so by default the level of detail
    // is not narrowed.
    float min_lod = -3.402823466e+38f;
    float max_lod = 3.402823466e+38f;
};

class BlendState {
public:
    BlendState(std::shared_ptr<DeviceCore> core, const BlendDesc& desc) : core_(std::move(core)), desc_(desc) {}
    const BlendDesc& desc() const { return desc_; }

private:
    std::shared_ptr<DeviceCore> core_;
    BlendDesc desc_;
};

class DepthStencilState {
public:
    DepthStencilState(std::shared_ptr<DeviceCore> core, const DepthStencilDesc& desc) : core_(std::move(core)), desc_(desc) {}
    const DepthStencilDesc& desc() const { return desc_; }

private:
    std::shared_ptr<DeviceCore> core_;
    DepthStencilDesc desc_;
};

class RasterizerState {
public:
    RasterizerState(std::shared_ptr<DeviceCore> core, const RasterizerDesc& desc) : core_(std::move(core)), desc_(desc) {}
    const RasterizerDesc& desc() const { return desc_; }

private:
    std::shared_ptr<DeviceCore> core_;
    RasterizerDesc desc_;
};

class SamplerState {
public:
    SamplerState(std::shared_ptr<DeviceCore> core, const SamplerDesc& desc);
    ~SamplerState();
    // A copy would leave two objects holding the same name_, each running the destructor, so
    // samplers are shared by pointer or reference instead.
    SamplerState(const SamplerState&) = delete;
    SamplerState& operator=(const SamplerState&) = delete;
    const SamplerDesc& desc() const { return desc_; }

private:
    std::shared_ptr<DeviceCore> core_;
    SamplerDesc desc_;
    std::uint32_t name_ = 0;
    friend class Context;
    friend class Device;
};

} // namespace qorn::host::gpu
