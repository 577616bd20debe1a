#pragma once
// The shader bank's entry: what the offline compiler produces for one shader and what the
// GPU layer turns into a shader object. It carries the program text for the host's driver,
// the stage, the input signature that input layouts are checked against, and the binding
// table that says which host unit serves each per-stage b/t/s/u register.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qorn::host::gpu {

enum class ShaderStage : std::uint8_t { vertex = 0, pixel = 1, compute = 2 };

enum class ShaderValueType : std::uint8_t { float32 = 0, sint32 = 1, uint32 = 2 };

// One element of a vertex shader's input signature.
struct ShaderInput {
    std::string semantic; // upper case, without the index ("TEXCOORD")
    std::uint32_t semantic_index = 0;
    std::uint32_t location = 0;
    ShaderValueType type = ShaderValueType::float32;
    std::uint32_t components = 4;
};

enum class ShaderBindingKind : std::uint8_t {
    constant_buffer = 0, // b register
    sampled_texture = 1, // t register sampled through an s register (or loaded without one)
    storage_buffer = 2,  // structured buffer in a t register (read) or a u register (read-write)
    storage_image = 3,   // read-write texture or typed buffer in a u register
};

constexpr std::int32_t no_sampler_slot = -1;

struct ShaderBinding {
    ShaderBindingKind kind = ShaderBindingKind::constant_buffer;
    char register_class = 'b'; // 'b', 't' or 'u'
    std::uint32_t slot = 0;
    std::int32_t sampler_slot = no_sampler_slot;
    std::uint32_t unit = 0; // the host binding point in the kind's own name space
};

struct ShaderCode {
    ShaderStage stage = ShaderStage::vertex;
    std::array<std::uint32_t, 3> group_size{0, 0, 0}; // compute only
    std::vector<ShaderInput> inputs;
    std::vector<ShaderBinding> bindings;
    std::string text;
};

// Host units are given per stage, so that the vertex and pixel programs of one draw never
// share a unit; compute runs alone and starts at unit 0 (the host guarantees only 8 image units).
constexpr std::uint32_t stage_unit_base(ShaderStage stage) { return stage == ShaderStage::pixel ? 16 : 0; }
constexpr std::uint32_t read_write_storage_offset = 8;

std::vector<std::uint8_t> encode_shader_code(const ShaderCode& code);
// Throws std::invalid_argument on bytes that are not a whole, well-formed entry.
ShaderCode decode_shader_code(std::span<const std::uint8_t> bytes);

} // namespace qorn::host::gpu
