// What a translated batch costs to build: for the batch of the benchmark's guest kernels and
// that of the pipeline fixture, as the build writes them, the time the host compiler takes for
// each with the flags of translated code, and per translated function the source bytes, the
// object bytes and the compile time; for the kernels also the time the tool takes to write
// the batch. The end of the run prints the table per function.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "generator/kernels_batch.h"
#include "support/temp_directory.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Corpus {
    const char* name;
    const char* source;
};

const Corpus corpora[] = {{"kernels", QORN_BENCH_KERNELS_BATCH}, {"pipeline", QORN_BENCH_PIPELINE_BATCH}};

std::string read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The translated functions that the source defines (the bodies, not the declarations).
std::size_t function_count(const std::string& source)
{
    static const std::regex definition(R"(\nvoid guest_[0-9A-F]{8}(_sampled|_source)?\(Cpu& cpu, ?(\[\[maybe_unused\]\] )?Memory& )");
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(source.begin(), source.end(), definition), std::sregex_iterator()));
}

// Compiles `source` into `object` as the build compiles translated code; the wall time.
double compile(const fs::path& source, const fs::path& object)
{
    std::vector<std::string> arguments{QORN_BENCH_COMPILER, "-std=c++20", "-O2", "-DNDEBUG", "-I" QORN_BENCH_INCLUDE};
    std::istringstream flags(QORN_BENCH_BATCH_FLAGS);
    for (std::string flag; flags >> flag;)
        arguments.push_back(flag);
    arguments.insert(arguments.end(), {"-c", source.string(), "-o", object.string()});
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the compiler");
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the compiler failed on " + source.string());
    return seconds;
}

struct Measured {
    std::size_t functions = 0;
    std::size_t source_bytes = 0;
    std::size_t object_bytes = 0;
    double compile_seconds = 0;
    double generation_seconds = 0;
};

std::map<std::string, Measured> measured;

void compile_benchmark(benchmark::State& state, const Corpus& corpus)
{
    try {
        const qorn::test::TempDirectory directory;
        const std::string source = read_text(corpus.source);
        Measured& m = measured[corpus.name];
        m.functions = function_count(source);
        m.source_bytes = source.size();
        std::vector<double> times;
        for (auto _ : state) {
            const double seconds = compile(corpus.source, directory / "batch.o");
            times.push_back(seconds);
            state.SetIterationTime(seconds);
        }
        std::sort(times.begin(), times.end());
        m.compile_seconds = times[times.size() / 2];
        m.object_bytes = fs::file_size(directory / "batch.o");
        state.counters["functions"] = static_cast<double>(m.functions);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void generation_benchmark(benchmark::State& state)
{
    try {
        const qorn::test::TempDirectory directory;
        std::vector<double> times;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const qorn::batch::BatchResult result = qorn::bench::translate_kernels(QORN_BENCH_GUEST, directory.path());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(result.source.data());
            times.push_back(seconds);
            state.SetIterationTime(seconds);
        }
        std::sort(times.begin(), times.end());
        measured["kernels"].generation_seconds = times[times.size() / 2];
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("generate/kernels", generation_benchmark)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    for (const Corpus& corpus : corpora)
        benchmark::RegisterBenchmark((std::string("compile/") + corpus.name).c_str(), compile_benchmark, corpus)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-10s %10s %18s %18s %18s %20s\n", "batch", "functions", "source bytes/fn", "object bytes/fn",
                "compile ms/fn", "generation ms/fn");
    for (const auto& [name, m] : measured) {
        if (m.functions == 0)
            continue;
        const double n = static_cast<double>(m.functions);
        std::printf("%-10s %10zu %18.0f %18.0f %18.2f %20s\n", name.c_str(), m.functions,
                    static_cast<double>(m.source_bytes) / n, static_cast<double>(m.object_bytes) / n,
                    1000.0 * m.compile_seconds / n,
                    m.generation_seconds > 0 ? std::to_string(1000.0 * m.generation_seconds / n).substr(0, 6).c_str()
                                             : "-");
    }
    return 0;
}
