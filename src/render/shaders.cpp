/*
 * Finds the compiled bytecode for a shader kind in a bank, and gathers the linked bank's pieces
 * into one record on first use. Built-in ids index straight into a blob table; vertex and launch
 * programs are normalised, then matched by linear search. The program and code tables run in
 * parallel, so one index serves both.
 */
#include "render/shaders.h"

#include <array>
#include <stdexcept>
#include <vector>

namespace qorn {

VertexProgram normalize_vertex_program(const VertexProgram& program)
{
    if (program.start > 135)
        throw std::runtime_error("NV2A vertex start exceeds 136 slots");
    // Starts zeroed with start 0, so slots after the end compare equal. A program at start 10
    // whose final instruction is in slot 12 fills slots 0 to 2.
    VertexProgram normal;
    for (std::uint32_t slot = program.start; slot < 136; ++slot) {
        normal.tokens[slot - program.start] = program.tokens[slot];
        if (program.tokens[slot][3] & 1)
            return normal;
    }
    throw std::runtime_error("NV2A vertex program has no final instruction within 136 slots");
}

ShaderBinary find_shader_binary(const ShaderBankData& bank, ShaderKind kind, const VertexProgram* program)
{
    std::uint32_t id = shader_id(kind);
    if (is_builtin_shader(id))
        return {id < bank.builtins.size() ? bank.builtins[id] : Bytes{}, false};
    if (!program)
        throw std::runtime_error("Missing static shader program");
    VertexProgram key = normalize_vertex_program(*program);
    for (std::size_t i = 0; i < bank.programs.size(); ++i) {
        const StaticVertex& record = bank.programs[i];
        ShaderKind record_kind = record.launch ? ShaderKind::launch : ShaderKind::vertex;
        if (record_kind == kind && record.program == key)
            return {bank.program_code[i], false};
    }
    throw std::runtime_error("Vertex program is missing from the compiled shader bank");
}

namespace {

struct LinkedBank {
    std::array<Bytes, shader_kind_count> builtins{};
    std::vector<Bytes> program_code;
    ShaderBankData data;

    LinkedBank()
    {
        for (std::uint32_t id = 0; id < shader_kind_count; ++id)
            if (is_builtin_shader(id))
                builtins[id] = shader_binary(shader_kind(id), nullptr).bytecode;
        const std::span<const StaticVertex> programs = static_vertex_shaders();
        for (const StaticVertex& record : programs)
            program_code.push_back(
                shader_binary(record.launch ? ShaderKind::launch : ShaderKind::vertex, &record.program).bytecode);
        // These spans view this object's own members, so they are taken after the last push_back,
        // which could move the vector's storage. A copied LinkedBank would still view the
        // original.
        data = {builtins, programs, program_code, upscaler_weights()};
    }
};

} // namespace

const ShaderBankData& linked_shader_bank()
{
    static const LinkedBank bank;
    return bank.data;
}

} // namespace qorn
