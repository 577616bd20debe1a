#pragma once
// The compiled shader bank: every shader the renderer creates comes from constant data built
// ahead of time, by shader id for the built-in shaders and by normalised program for the
// game's vertex programs. The generated bank source supplies the data; the lookups and their
// refusals live here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qorn {

// Shader ids. Saved frame captures name their shader files after these numbers.
enum class ShaderKind : std::uint32_t {
    transformed_vertex = 0,
    clear_vertex = 1,
    clear_pixel = 2,
    fullscreen_vertex = 3,
    image_pixel = 4,
    overlay_vertex = 5,
    overlay_pixel = 6,
    combiner_0 = 7,
    combiner_1 = 8,
    combiner_2 = 9,
    combiner_3 = 10,
    combiner_4 = 11,
    combiner_5 = 12,
    combiner_6 = 13,
    combiner_7 = 14,
    combiner_8 = 15,
    fixed_transform_0 = 16,
    fixed_transform_1 = 17,
    fixed_transform_2 = 18,
    fixed_transform_3 = 19,
    fixed_transform_4 = 20,
    fixed_transform_5 = 21,
    fixed_transform_6 = 22,
    vertex = 23,
    launch = 24,
    simple_colour = 25,
    simple_texture = 26,
    simple_cube = 27,
    simple_volume = 28,
    fxaa = 29,
    msaa_colour_depth = 30,
    msaa_stencil = 31,
    msaa_colour_offset = 32,
    resample_colour_depth = 33,
    resample_stencil = 34,
    resample_colour_depth_multisample = 35,
    resample_stencil_multisample = 36,
    movie_upscale = 37,
    movie_sharpen = 38,
    movie_colour_plane = 39,
    hud_statistics = 40,
    hud_spread = 41,
    hud_first_layer = 42,
    hud_body_layer = 43,
    hud_output = 44,
    hud_catmull_rom = 45,
};

inline constexpr std::uint32_t shader_kind_count = 46;

constexpr ShaderKind shader_kind(std::uint32_t id) { return static_cast<ShaderKind>(id); }
constexpr std::uint32_t shader_id(ShaderKind kind) { return static_cast<std::uint32_t>(kind); }
// The ids served from the built-in blobs: all but the overlay's two and the two program kinds.
constexpr bool is_builtin_shader(std::uint32_t id)
{
    return id < shader_kind_count && id != 5 && id != 6 && id != 23 && id != 24;
}

// A read-only view of constant program data; never owns.
struct Bytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    constexpr Bytes() = default;
    constexpr Bytes(const std::uint8_t* first, std::size_t count) : data(first), size(count) {}
    // The generated bank keeps its arrays as characters and hands them over as bytes.
    Bytes(const std::byte* first, std::size_t count)
        : data(reinterpret_cast<const std::uint8_t*>(first)), size(count)
    {
    }

    std::span<const std::uint8_t> span() const { return {data, size}; }
};

struct ShaderBinary {
    Bytes bytecode;
    // True only when the call compiled the shader just now; the bank never does.
    bool compiled = false;
};

// Slot n of the NV2A's vertex program memory; bit 0 of the fourth word marks the final
// instruction.
using VertexTokens = std::array<std::array<std::uint32_t, 4>, 136>;

struct VertexProgram {
    VertexTokens tokens{};
    std::uint32_t start = 0;
    friend bool operator==(const VertexProgram&, const VertexProgram&) = default;
};

struct StaticVertex {
    VertexProgram program; // always normalised
    bool launch = false;   // run as a compute launch (kind `launch`) instead of a vertex shader
};

// The program moved down to slot 0 and cut after its final instruction, so that programs
// differing only in their start or in the slots after their end share one key.
VertexProgram normalize_vertex_program(const VertexProgram& program);

// The constant data of one bank: a blob per built-in id (empty where none), the program
// table with a blob per record, and the upscaler's weights.
struct ShaderBankData {
    std::span<const Bytes> builtins; // shader_kind_count entries
    std::span<const StaticVertex> programs;
    std::span<const Bytes> program_code; // one per program
    Bytes weights;
};

// The linked bank's data as one record, gathered from the three functions below once.
const ShaderBankData& linked_shader_bank();

// Lookups in any bank, with the refusals of the generated ones.
ShaderBinary find_shader_binary(const ShaderBankData& bank, ShaderKind kind, const VertexProgram* program);

// Defined by the generated bank source that the program links: the development bank of the
// build, or one that "qorn-tool compile-shaders" wrote for the game. `shader_binary` returns
// a built-in id's code whatever the program; for the program kinds it needs the program and
// finds it by its normalised form.
std::span<const StaticVertex> static_vertex_shaders();
ShaderBinary shader_binary(ShaderKind kind, const VertexProgram* program);
Bytes upscaler_weights();

} // namespace qorn
