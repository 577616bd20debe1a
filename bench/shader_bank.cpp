// What the shader bank costs to compile: each built-in kind through the offline compiler (its
// HLSL to the GL code the bank holds), a translated vertex program of the game's size, and the
// whole built-in catalogue written as a bank source, each time with a fresh compiler so that
// nothing comes from its cache.
#include <benchmark/benchmark.h>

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

BENCHMARK(CompileBuiltinKind)->Apply(BankKinds)->Unit(benchmark::kMillisecond);
BENCHMARK(CompileVertexProgram)->Arg(4)->Arg(32)->Arg(136)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteBuiltinCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
