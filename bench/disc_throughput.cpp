// Reading a disc image of 1 GiB: extraction of a file that fills it and the check of its
// executable (which hashes that file), beside `cat` of the same image to /dev/null. The image
// is sparse, so the three read the same page-cache zeros and differ only in what they do
// with them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "inspection/disc_commands.h"
#include "io/digest.h"
#include "io/file_reader.h"
#include "io/game_files.h"
#include "knowledge/target_knowledge.h"
#include "support/temp_directory.h"
#include "support/xiso_builder.h"

extern char** environ;

namespace qorn {
namespace {

constexpr std::uint64_t image_size = 1ull << 30;
constexpr std::uint32_t file_sector = 64;
constexpr std::uint32_t file_size = static_cast<std::uint32_t>(image_size - std::uint64_t{file_sector} * 2048);

struct SparseImage {
    test::TempDirectory folder;
    std::filesystem::path iso = folder / "game.iso";
    TargetKnowledge knowledge;

    SparseImage()
    {
        test::XisoBuilder builder;
        builder.add_entry("default.xbe", file_sector, file_size, test::xiso_normal_file);
        builder.build().write(iso);
        std::filesystem::resize_file(iso, image_size);
        // The file of zeros is taken for the supported executable.
        const FileReader reader = open_input_file(iso);
        knowledge.identity.file_size = file_size;
        knowledge.identity.file_sha256 =
            hash_file_prefix(&reader, std::uint64_t{file_sector} * 2048, file_size, false, {});
    }
};

SparseImage& image()
{
    static SparseImage sparse;
    return sparse;
}

void extract(benchmark::State& run)
{
    SparseImage& sparse = image();
    const std::filesystem::path output = sparse.folder / "default.xbe";
    for (auto _ : run) {
        inspection::run_extract_report(sparse.iso, "default.xbe", output);
        run.PauseTiming();
        std::filesystem::remove(output);
        run.ResumeTiming();
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) * file_size);
}
BENCHMARK(extract)->Unit(benchmark::kMillisecond)->UseRealTime();

void verify_disc(benchmark::State& run)
{
    SparseImage& sparse = image();
    for (auto _ : run)
        benchmark::DoNotOptimize(run_verify_disc_command(sparse.iso, {}, sparse.knowledge));
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) * file_size);
}
BENCHMARK(verify_disc)->Unit(benchmark::kMillisecond)->UseRealTime();

void cat_to_null(benchmark::State& run)
{
    SparseImage& sparse = image();
    std::string program = "cat";
    std::string path = sparse.iso.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    for (auto _ : run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int error = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("cat failed");
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations()) * static_cast<std::int64_t>(image_size));
}
BENCHMARK(cat_to_null)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace qorn
