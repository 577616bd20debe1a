/*
 * Turns compiled shader code, vertex programs and weights into one C++ source text.
 * write_shader_bank_source appends in a fixed order: the byte arrays, then the program table, then
 * the lookup functions that refer to both by name. A program's array, table entry and lookup
 * branch are tied together only by its index in `programs`, so all three loops must walk that span
 * in the same order.
 */
#include "shaders/bank_source.h"

#include "render/shaders.h"

#include <fmt/format.h>

#include <iterator>

namespace qorn::shaders {
namespace {

constexpr std::size_t bytes_per_line = 32;

std::string_view program_kind_name(bool launch)
{
    return launch ? "launch" : "vertex";
}

// Slots are written up to and including the first whose fourth word has bit 0 set; the slots left
// out become zero when the generated initialiser is compiled. A program that ends in its third
// slot thus takes three entries.
void write_record(std::string& out, const BankProgram& record)
{
    out += "StaticVertex{VertexProgram{VertexTokens{{";
    for (const auto& slot : record.program.tokens) {
        fmt::format_to(std::back_inserter(out), "{{0x{:08X},0x{:08X},0x{:08X},0x{:08X}}},", slot[0], slot[1],
                       slot[2], slot[3]);
        if (slot[3] & 1)
            break;
    }
    out += "}},0},";
    out += record.launch ? "true" : "false";
    out += "},\n";
}

} // namespace

// The kinds come out without repeats, which the generated switch needs: two equal case labels
// would not compile.
std::vector<std::uint32_t> bank_builtin_kinds()
{
    std::vector<std::uint32_t> kinds;
    for (std::uint32_t kind = 0; kind < shader_kind_count; ++kind)
        if (is_builtin_shader(kind))
            kinds.push_back(kind);
    return kinds;
}

void write_byte_array(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "alignas(4) const char ";
    out += name;
    out += "[]=\n";
    // Every line holds its quotes, a line feed and four characters per byte.
    out.reserve(out.size() + bytes.size() * 4 + (bytes.size() / bytes_per_line + 1) * 3 + 4);
    for (std::size_t first = 0; first < bytes.size(); first += bytes_per_line) {
        out += '"';
        for (std::size_t at = first; at < bytes.size() && at < first + bytes_per_line; ++at) {
            // Byte 0x3A becomes \x3A. What follows is a backslash or the closing quote, so no hex
            // digit can lengthen the escape.
            const char escape[4] = {'\\', 'x', digits[bytes[at] >> 4], digits[bytes[at] & 0xF]};
            out.append(escape, sizeof escape);
        }
        out += "\"\n";
    }
    // With no bytes this is the only literal, so the definition stays valid and sizeof minus one
    // gives a length of 0.
    out += "\"\";\n";
}

BankSource write_shader_bank_source(OfflineShaderCompiler& compiler, std::span<const BankProgram> programs,
                                    std::span<const std::uint8_t> weights, std::string_view heading)
{
    const std::vector<std::uint32_t> builtins = bank_builtin_kinds();
    BankSource source;
    std::string& out = source.text;
    out += fmt::format("// {}\n#include \"shaders.h\"\n#include <stdexcept>\nnamespace qorn {{namespace {{\n", heading);
    for (std::uint32_t kind : builtins) {
        const std::span<const std::uint8_t> code = compiler.compile_offline_shader(kind, nullptr);
        write_byte_array(out, fmt::format("builtin_{}", kind), code);
        source.bytecode_bytes += code.size();
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // The kind chosen here must agree with the enumerator that program_kind_name puts into the
        // lookup, or a request would return code compiled for the other use.
        const std::span<const std::uint8_t> code =
            compiler.compile_offline_shader(programs[i].launch ? launch_kind : vertex_kind, &programs[i].program);
        write_byte_array(out, fmt::format("vertex_{}", i), code);
        source.bytecode_bytes += code.size();
    }
    write_byte_array(out, "upscaler_model", weights);

    fmt::format_to(std::back_inserter(out), "const std::array<StaticVertex,{}> programs{{{{\n", programs.size());
    for (const BankProgram& record : programs)
        write_record(out, record);
    out += "}};\n}\nstd::span<const StaticVertex> static_vertex_shaders(){return programs;}\n"
           "ShaderBinary shader_binary(ShaderKind kind,const VertexProgram* program){\nswitch(kind){\n";
    // These cases return before the null check on `program`, so a built-in shader can be requested
    // without one.
    for (std::uint32_t kind : builtins)
        fmt::format_to(std::back_inserter(out),
                       "case ShaderKind({0}):return {{Bytes(reinterpret_cast<const std::byte*>(builtin_{0}),"
                       "sizeof(builtin_{0})-1),false}};\n",
                       kind);
    out += "default:break;}\nif(!program) throw std::runtime_error(\"Missing static shader program\");\n";
    // A bank without programs still refuses a malformed program as a bank with them does.
    out += programs.empty() ? "normalize_vertex_program(*program);\n"
                            : "const auto key=normalize_vertex_program(*program);\n";
    // Kind and program must both match, since one program may be held both as a launch and as a
    // vertex shader. Of two equal records the first answers.
    for (std::size_t i = 0; i < programs.size(); ++i)
        fmt::format_to(std::back_inserter(out),
                       "if(kind==ShaderKind::{0} && key==programs[{1}].program) return "
                       "{{Bytes(reinterpret_cast<const std::byte*>(vertex_{1}),sizeof(vertex_{1})-1),false}};\n",
                       program_kind_name(programs[i].launch), i);
    out += "throw std::runtime_error(\"Vertex program is missing from the compiled shader bank\");}\n"
           "Bytes upscaler_weights(){return {reinterpret_cast<const std::byte*>(upscaler_model),"
           "sizeof(upscaler_model)-1};}\n}\n";
    return source;
}

} // namespace qorn::shaders
