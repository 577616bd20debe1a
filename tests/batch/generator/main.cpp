// Writes the batches of the fixture program that the linked tests are built from:
// batch-generator OUTPUT_DIRECTORY writes single.cpp and sharded.cpp (bodies of a test
// emitter, one file and two shards) and real.cpp and real_sharded.cpp (the tool's emitter),
// each with its helper assembly, through the batch command's own publishing, and
// recompiled.cpp, one leaf function as the recompile command writes it.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "batch/batch_command.h"
#include "batch/batch_state.h"
#include "fixture.h"
#include "io/publish.h"
#include "runtime/thunk_text.h"

namespace {

using namespace qorn;

// Each body counts itself in eax and, while ecx is not zero, calls its callees one level
// deeper; the floating-point function compares two numbers through its helper.
batch::EmittedFunction emit(const recovery::RecoveredFunction& function)
{
    batch::EmittedFunction emitted;
    const bool floating = function.entry == test::reads_clock;
    if (floating) {
        const ThunkForm compare = flag_compare_thunk(true);
        emitted.helper_procedures = {{thunk_name(compare), thunk_procedure(compare)}};
        emitted.floating_point = true;
        emitted.body = thunk_declaration(compare);
    }
    emitted.body += fmt::format("void guest_{:08X}(Cpu& cpu, [[maybe_unused]] Memory& memory) {{\n", function.entry);
    emitted.body += "    cpu.registers[0] += 1;\n";
    if (floating)
        emitted.body += "    const float low = 1.0f, high = 2.0f;\n"
                        "    cpu.registers[2] = qorn_ucomiss(&low, &high);\n";
    std::string calls;
    for (const recovery::ControlEdge& edge : function.edges)
        if ((edge.kind == "call" || edge.kind == "tail-call") && edge.to)
            calls += fmt::format("        guest_{:08X}(cpu, memory);\n", *edge.to);
    if (!calls.empty())
        emitted.body += "    if (cpu.registers[1] != 0) {\n        cpu.registers[1] -= 1;\n" + calls +
                        "        cpu.registers[1] += 1;\n    }\n";
    emitted.body += "}\n";
    return emitted;
}

void publish(const batch::BatchResult& result, const std::filesystem::path& output, std::uint32_t shards)
{
    std::vector<batch::BatchFile> files{{output.string() + ".asm", &result.assembly}};
    if (shards != 0) {
        files.push_back({output.string() + ".h", &result.header});
        for (std::uint32_t shard = 0; shard < shards; ++shard)
            files.push_back({output.string() + batch::shard_file_suffix(shard), &result.shards[shard]});
    }
    files.push_back({output, &result.source});
    batch::publish_batch_files(files, true, output, shards);
}

batch::BatchResult run(const test::BatchProgram& program, const std::filesystem::path& output, std::uint32_t shards,
                       const std::vector<std::uint32_t>& seeds, const batch::BodyEmitter& emitter)
{
    return batch::run_batch_command(program.xbe, seeds, 100, 64, shards,
                                    shards != 0 ? output.filename().string() + ".h" : "", program.knowledge, emitter);
}

void write_partial(const test::BatchProgram& program, const std::filesystem::path& output, std::uint32_t shards,
                   const std::vector<std::uint32_t>& seeds)
{
    publish(run(program, output, shards, seeds, emit), output, shards);
}

void write_batch(const test::BatchProgram& program, const std::filesystem::path& output, std::uint32_t shards,
                 const std::vector<std::uint32_t>& seeds, const batch::BodyEmitter& emitter)
{
    const batch::BatchResult result = run(program, output, shards, seeds, emitter);
    if (!result.complete)
        throw std::runtime_error("The batch of " + output.string() + " is not complete");
    publish(result, output, shards);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: batch-generator OUTPUT_DIRECTORY\n", stderr);
        return 2;
    }
    try {
        const test::BatchProgram program;
        const std::filesystem::path directory = argv[1];
        // The test emitter's bodies over a batch with a missing callee (allowed: the batch
        // is not complete, so only the real emitter's batches are checked for that).
        const std::vector<std::uint32_t> seeds{test::caller, test::calls_broken, test::reads_clock};
        write_partial(program, directory / "single.cpp", 0, seeds);
        write_partial(program, directory / "sharded.cpp", 2, seeds);
        // The tool's own emitter.
        const std::vector<std::uint32_t> real{test::caller, test::calls_floats};
        write_batch(program, directory / "real.cpp", 0, real, batch::tool_body_emitter(program.knowledge));
        write_batch(program, directory / "real_sharded.cpp", 2, real, batch::tool_body_emitter(program.knowledge));
        // One leaf function on its own.
        const std::string leaf = batch::run_recompile_command(program.xbe, test::update_field, 64, program.knowledge,
                                                              batch::tool_body_emitter(program.knowledge));
        publish_output_text(directory / "recompiled.cpp", leaf, true);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "batch-generator: %s\n", error.what());
        return 1;
    }
    return 0;
}
