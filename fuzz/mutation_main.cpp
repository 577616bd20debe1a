// The seeded mutation test of one fuzz target (see fuzz_target.h):
//   NAME_fuzzer_mutation [--count N] [--seed S]   runs each seed input, then N mutants of them
//   NAME_fuzzer_mutation --write-seeds FOLDER     writes the seed inputs, as a fuzzer's corpus
// A mutant that the target finds at fault is kept in the temporary folder for replay with
// the fuzzer, and the run ends with exit code 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "support/mutation.h"
#include "support/temp_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool run_one(const std::vector<std::uint8_t>& input, const std::string& name)
{
    try {
        LLVMFuzzerTestOneInput(input.data(), input.size());
        return true;
    } catch (const std::exception& error) {
        const std::filesystem::path kept = std::filesystem::temp_directory_path() / name;
        qorn::test::write_file(kept, input);
        std::fprintf(stderr, "%s (kept as %s): %s\n", name.c_str(), kept.c_str(), error.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    unsigned long count = 2000;
    std::uint32_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: %s [--count N] [--seed S] | --write-seeds FOLDER\n", argv[0]);
            return 2;
        }
        const char* value = argv[++i];
        if (option == "--write-seeds") {
            const std::filesystem::path folder = value;
            std::filesystem::create_directories(folder);
            int index = 0;
            for (const std::vector<std::uint8_t>& input : qorn::fuzz::seed_inputs())
                qorn::test::write_file(folder / ("seed-" + std::to_string(index++)), input);
            return 0;
        }
        if (option == "--count")
            count = std::strtoul(value, nullptr, 0);
        else if (option == "--seed")
            seed = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 0));
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i - 1]);
            return 2;
        }
    }

    const std::vector<std::vector<std::uint8_t>> seeds = qorn::fuzz::seed_inputs();
    for (std::size_t i = 0; i < seeds.size(); ++i)
        if (!run_one(seeds[i], program + "-seed-" + std::to_string(i)))
            return 1;
    qorn::test::Mutator mutator(seed, qorn::test::Mutator::Changes::binary_and_text);
    for (unsigned long i = 0; i < count; ++i) {
        std::vector<std::uint8_t> mutant = seeds[i % seeds.size()];
        mutator.mutate(mutant);
        if (!run_one(mutant, program + "-mutant-" + std::to_string(seed) + "-" + std::to_string(i)))
            return 1;
    }
    std::printf("%s: %zu seeds and %lu mutants (seed %u) accepted or refused cleanly\n", program.c_str(),
                seeds.size(), count, seed);
    return 0;
}
