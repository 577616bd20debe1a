// What the shader bank costs to compile: each built-in kind through the offline compiler (its
// HLSL to the GL code the bank holds), a translated vertex program of the game's size, and the
// whole built-in catalogue written as a bank source, each time with a fresh compiler so that
// nothing comes from its cache.
//
// And what it costs the runtime to use: the linked bank's entries decoded as the GPU layer
// decodes them before it creates a shader, a built-in looked up by kind, and a vertex program
// looked up in banks of 1 to 571 programs (the renderer does it once per new program it meets,
// and the last record or a missing one is the longest search).
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "host/gpu/shader_code.h"
#include "render/shaders.h"
#include "shaders/bank_source.h"
#include "shaders/builtin_shaders.h"
#include "shaders/offline_compiler.h"
#include "shaders/vertex_program_translator.h"
#include "support/shader_asset_inputs.h"

namespace {

using namespace qorn::shaders;

OfflineShaderSources catalogue() { return {builtin_shader_source, translate_vertex_program}; }

void CompileBuiltinKind(benchmark::State& state) {
    const auto kind = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        OfflineShaderCompiler compiler(catalogue());
        benchmark::DoNotOptimize(compiler.compile_offline_shader(kind, nullptr).size());
    }
    state.SetLabel(std::string(shader_target_for_kind(kind)));
}

void CompileVertexProgram(benchmark::State& state) {
    std::vector<std::uint32_t> inputs;
    for (std::uint32_t i = 0; i + 1 < static_cast<std::uint32_t>(state.range(0)); ++i)
        inputs.push_back(i % 16);
    const OfflineProgram program = qorn::test::moving_program(inputs);
    for (auto _ : state) {
        OfflineShaderCompiler compiler(catalogue());
        benchmark::DoNotOptimize(compiler.compile_offline_shader(vertex_kind, &program).size());
    }
}

void WriteBuiltinCatalogue(benchmark::State& state) {
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        OfflineShaderCompiler compiler(catalogue());
        const BankSource source = write_shader_bank_source(compiler, {}, {}, "bench");
        bytes = source.text.size();
        benchmark::DoNotOptimize(source.bytecode_bytes);
    }
    state.counters["source bytes"] = static_cast<double>(bytes);
}

void BankKinds(benchmark::internal::Benchmark* benchmark) {
    for (std::uint32_t kind : bank_builtin_kinds())
        benchmark->Arg(kind);
}

void LoadLinkedBuiltins(benchmark::State& state) {
    const qorn::ShaderBankData& bank = qorn::linked_shader_bank();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const qorn::Bytes& entry : bank.builtins)
            if (entry.size != 0) {
                benchmark::DoNotOptimize(qorn::host::gpu::decode_shader_code(entry.span()).text.size());
                bytes += entry.size;
            }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void LookUpLinkedBuiltin(benchmark::State& state) {
    const std::vector<std::uint32_t> kinds = bank_builtin_kinds();
    for (auto _ : state)
        for (std::uint32_t kind : kinds)
            benchmark::DoNotOptimize(qorn::shader_binary(qorn::shader_kind(kind), nullptr).bytecode.data);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kinds.size()));
}

// A bank of `count` programs of 12 slots that differ only in their last slot, so that every
// comparison runs to the end of a program.
struct ProgramBank {
    std::vector<qorn::StaticVertex> programs;
    std::vector<qorn::Bytes> code;
    std::vector<qorn::Bytes> builtins = std::vector<qorn::Bytes>(qorn::shader_kind_count);
    qorn::ShaderBankData data;

    explicit ProgramBank(std::size_t count) {
        static const std::uint8_t code_byte = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            qorn::StaticVertex record;
            for (std::uint32_t slot = 0; slot < 12; ++slot)
                record.program.tokens[slot] = {0x0020001B, 0x0836106C, 0x2F100FF8, slot == 11 ? i << 1 | 1 : 0};
            programs.push_back(record);
            code.emplace_back(&code_byte, 1);
        }
        data = {builtins, programs, code, {}};
    }

    // The program of record `index` where the game would place it: further on in the slots.
    qorn::VertexProgram placed(std::uint32_t index) const {
        qorn::VertexProgram program;
        program.start = 100;
        for (std::uint32_t slot = 0; slot < 12; ++slot)
            program.tokens[100 + slot] = programs.front().program.tokens[slot];
        program.tokens[111][3] = index << 1 | 1;
        return program;
    }
};

void LookUpLastProgram(benchmark::State& state) {
    const ProgramBank bank(static_cast<std::size_t>(state.range(0)));
    const qorn::VertexProgram key = bank.placed(static_cast<std::uint32_t>(state.range(0) - 1));
    for (auto _ : state)
        benchmark::DoNotOptimize(qorn::find_shader_binary(bank.data, qorn::ShaderKind::vertex, &key).bytecode.data);
    state.SetItemsProcessed(state.iterations());
}

void LookUpMissingProgram(benchmark::State& state) {
    const ProgramBank bank(static_cast<std::size_t>(state.range(0)));
    const qorn::VertexProgram key = bank.placed(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(qorn::find_shader_binary(bank.data, qorn::ShaderKind::vertex, &key));
        } catch (const std::runtime_error& error) {
            benchmark::DoNotOptimize(error.what());
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(CompileBuiltinKind)->Apply(BankKinds)->Unit(benchmark::kMillisecond);
BENCHMARK(CompileVertexProgram)->Arg(4)->Arg(32)->Arg(136)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBuiltinCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LoadLinkedBuiltins)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookUpLinkedBuiltin);
BENCHMARK(LookUpLastProgram)->Arg(1)->Arg(64)->Arg(571)->Unit(benchmark::kMicrosecond);
BENCHMARK(LookUpMissingProgram)->Arg(571)->Unit(benchmark::kMicrosecond);

} // namespace
