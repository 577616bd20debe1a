#pragma once
// The compile-shaders command: the runner's shader bank for the game, from the verified
// executable, the vertex programs extracted beside it ("media/**.xvu") and in it, the
// built-in shaders and the interface upscaler's checkpoint, written as one C++ source
// (bank_source.h) that the build then compiles instead of its development bank.
#include "shaders/bank_source.h"
#include "shaders/upscaler/model_archive.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn {
struct TargetKnowledge;
}

namespace qorn::shaders {

// The checkpoint the command reads: the tool passes its built-in one.
struct CheckpointSource {
    std::filesystem::path path;
    UpscalerCheckpointIdentity identity;
};

// Adds the program, normalised, to the bank unless a record of the same kind holds it
// already; it is compiled as a vertex shader first, so that a program the translator or the
// compiler refuses ends the command. `program` is as original_vertex_program returns it.
void collect_vertex_program(OfflineShaderCompiler& compiler, std::vector<BankProgram>& bank,
                            const OfflineProgram& program);

// The assets below `media`, regular files (links followed) whose extension is ".xvu" in
// that case, sorted by path so that the bank does not depend on the order the folder lists
// them in. Fails with "Shader asset count exceeds its bound" past 4,096 and with the walk's
// file-system errors (a missing folder among them).
std::vector<std::filesystem::path> find_shader_assets(const std::filesystem::path& media);

// Writes the bank to `output` (published whole; an identical file is left as it is) and
// returns the "qorn-shaders-aot-v1" report. Nothing is written when any step fails.
std::string run_compile_shaders_command(const std::filesystem::path& xbe, const std::filesystem::path& output,
                                        bool replace, const TargetKnowledge& knowledge,
                                        const CheckpointSource& checkpoint);

} // namespace qorn::shaders
