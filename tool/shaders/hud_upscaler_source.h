#pragma once
// The interface-art upscaler's compute programs: image statistics, colour spreading into
// transparent texels, the network's first and further convolution layers, its output (pixel
// shuffle, residual, reduction to smaller factors) and the filtered fallback. Every program
// starts with the `Job` constant buffer; the two layer programs also share the `Layer`
// buffer, the feature array they write and the store routine.
#include <cstdint>
#include <string>

namespace qorn::shaders {

inline constexpr std::uint32_t hud_statistics_kind = 40;
inline constexpr std::uint32_t hud_spread_kind = 41;
inline constexpr std::uint32_t hud_first_layer_kind = 42;
inline constexpr std::uint32_t hud_body_layer_kind = 43;
inline constexpr std::uint32_t hud_output_kind = 44;
inline constexpr std::uint32_t hud_catmull_rom_kind = 45;

inline constexpr const char* hud_job_text =
    "\ncbuffer Job:register(b0) {\n int2 image;int2 origin;int2 extent;int2 halo;int2 interior;int2 slots;uint mode;"
    "uint factor;int2 target;\n};\n";

// Slot s of a feature array is slices 16s to 16s + 15; a layer dispatch writes the four
// slices of its group of sixteen output channels.
inline constexpr const char* hud_layer_text =
    "\ncbuffer Layer:register(b1) {float4 weights[2304];float4 bias[4];float4 slope[4];uint4 layer;};\n"
    "RWTexture2DArray<float4> features_out:register(u0);\n"
    "float4 prelu(float4 a,float4 s){return max(a,0)+min(a,0)*s;}\n"
    "void store(int2 q,int slot,float4 a0,float4 a1,float4 a2,float4 a3){\n"
    "uint first=uint(slot*16)+layer.x;\n"
    "features_out[uint3(q,first)]=prelu(a0,slope[0]);features_out[uint3(q,first+1)]=prelu(a1,slope[1]);\n"
    "features_out[uint3(q,first+2)]=prelu(a2,slope[2]);features_out[uint3(q,first+3)]=prelu(a3,slope[3]);}\n";

std::string hud_upscaler_source(std::uint32_t kind);

} // namespace qorn::shaders
