#pragma once
// The C++ source of a shader bank: the compiled code of the built-in shaders and of the
// game's vertex programs, and the upscaler's weights, as constant byte arrays, with the
// lookups that the runtime's renderer calls (static_vertex_shaders, shader_binary and
// upscaler_weights of render/shaders.h). The build's development bank and the
// compile-shaders command both write their banks here, so that the runtime links either.
#include "shaders/offline_compiler.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::shaders {

struct BankProgram {
    OfflineProgram program; // normalised
    bool launch = false;    // compiled as a transform launch instead of a vertex shader
};

// The built-in kinds a bank holds, ascending: 0 to 45 but the overlay's two (5, 6) and the
// two program kinds (23, 24).
std::vector<std::uint32_t> bank_builtin_kinds();

// One array definition: "alignas(4) const char NAME[]=", then the bytes as string-literal
// lines of 32 "\xHH" escapes, then a last empty literal. The array thus ends in a zero byte
// after the data, which the lookups leave out.
void write_byte_array(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes);

struct BankSource {
    std::string text;
    std::uint64_t bytecode_bytes = 0; // the built-in and program code it holds
};

// The whole source. Every built-in kind and every program is compiled through `compiler`
// (whose cache hands back what was compiled before); the programs keep their order.
// `heading` is the text of the comment that opens the file.
BankSource write_shader_bank_source(OfflineShaderCompiler& compiler, std::span<const BankProgram> programs,
                                    std::span<const std::uint8_t> weights, std::string_view heading);

} // namespace qorn::shaders
