// Writes the C++ source of the development shader bank that the runtime links while no
// bank was written for the game: every built-in shader compiled by the offline compiler, no
// vertex programs of the game and no upscaler weights, in the layout compile-shaders writes.
#include "shaders/bank_source.h"
#include "shaders/builtin_shaders.h"
#include "shaders/offline_compiler.h"
#include "shaders/vertex_program_translator.h"
#include "host/interrupts.h"
#include "io/generated_text.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    qorn::host::install_interrupt_handlers(qorn::host::WindowStop::failure);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    std::string text;
    try {
        qorn::shaders::OfflineShaderCompiler compiler(
            {qorn::shaders::builtin_shader_source, qorn::shaders::translate_vertex_program});
        text = qorn::shaders::write_shader_bank_source(compiler, {}, {},
                                                       "Generated at build time from the built-in shaders; "
                                                       "the development bank holds no programs of the game.")
                   .text;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qorn-shader-bank: %s\n", error.what());
        return 1;
    }

    const std::filesystem::path target = argv[1];
    std::filesystem::create_directories(target.parent_path());
    if (const std::string failure = qorn::write_generated_text(target, text); !failure.empty()) {
        std::fprintf(stderr, "qorn-shader-bank: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
