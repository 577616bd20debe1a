#pragma once
// The offline shader compiler: HLSL of the runner's own drawing and of the game's vertex
// programs becomes shader bank entries (host/gpu/shader_code.h) ahead of time, so that the
// runner never compiles HLSL. Results are cached for the rest of the compiler's life.
#include "host/gpu/shader_code.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorn::shaders {

// A vertex program of 136 slots of four words; bit 0 of a slot's fourth word marks the
// final instruction.
struct OfflineProgram {
    std::array<std::array<std::uint32_t, 4>, 136> tokens{};
    std::uint32_t start = 0;
    friend bool operator==(const OfflineProgram&, const OfflineProgram&) = default;
    friend auto operator<=>(const OfflineProgram&, const OfflineProgram&) = default;
};

OfflineProgram normalize_offline_program(const OfflineProgram& program);

constexpr std::uint32_t vertex_kind = 23;
constexpr std::uint32_t launch_kind = 24;

// "vs_5_0", "ps_5_0" or "cs_5_0" by the kind table, and the stage it stands for.
std::string_view shader_target_for_kind(std::uint32_t kind);
host::gpu::ShaderStage shader_stage_for_kind(std::uint32_t kind);

// Compiles one HLSL text (entry point "main") for the stage into an encoded bank entry.
// A rejected source fails with "Offline shader {kind}: {compiler message}".
std::vector<std::uint8_t> compile_hlsl_shader(std::string_view source, host::gpu::ShaderStage stage,
                                              std::uint32_t kind);

// Where the HLSL comes from: the built-in catalogue by kind, and the vertex-program
// translator (as a transform launch when the flag is set).
struct OfflineShaderSources {
    std::function<std::string(std::uint32_t kind)> builtin;
    std::function<std::string(const OfflineProgram& program, bool launch)> translate;
};

class OfflineShaderCompiler {
public:
    explicit OfflineShaderCompiler(OfflineShaderSources sources) : sources_(std::move(sources)) {}

    // The bytes stay owned by the compiler and valid for its life.
    std::span<const std::uint8_t> compile_offline_shader(std::uint32_t kind, const OfflineProgram* program);
    std::size_t compiled_count() const { return cache_.size(); }

private:
    OfflineShaderSources sources_;
    std::map<std::pair<std::uint32_t, OfflineProgram>, std::vector<std::uint8_t>> cache_;
};

} // namespace qorn::shaders
