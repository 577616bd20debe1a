// Build step of the benchmark: the executable made from the linked guest kernels, and the
// batch of those kernels written by the tool's own emitter.
// Usage: bench_batch_generator GUEST.elf OUTPUT.cpp
// writes OUTPUT.cpp and its helper assembly OUTPUT.cpp.asm through the batch's publishing.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "batch/batch_command.h"
#include "kernels_batch.h"
#include "support/temp_directory.h"

int main(int argc, char** argv)
{
    using namespace qorn;
    if (argc != 3) {
        std::fputs("usage: bench_batch_generator GUEST.elf OUTPUT.cpp\n", stderr);
        return 2;
    }
    try {
        const test::TempDirectory directory;
        const batch::BatchResult result = bench::translate_kernels(argv[1], directory.path());
        const std::filesystem::path output = argv[2];
        const std::vector<batch::BatchFile> files{{output.string() + ".asm", &result.assembly},
                                                  {output, &result.source}};
        batch::publish_batch_files(files, true, output, 0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_batch_generator: %s\n", error.what());
        return 1;
    }
    return 0;
}
