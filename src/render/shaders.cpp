#include "render/shaders.h"

#include <stdexcept>

namespace qorn {

VertexProgram normalize_vertex_program(const VertexProgram& program)
{
    if (program.start > 135)
        throw std::runtime_error("NV2A vertex start exceeds 136 slots");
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

std::span<const StaticVertex> static_vertex_shaders()
{
    return linked_shader_bank().programs;
}

ShaderBinary shader_binary(ShaderKind kind, const VertexProgram* program)
{
    return find_shader_binary(linked_shader_bank(), kind, program);
}

} // namespace qorn
