// The console tool for the benchmarks' own executables: the same tool library and entry, with
// the executable that a batch or recompile command names taken as the supported release and
// none of the release's own facts (its tables name code that only the release holds), so
// that the batch of a generated program runs through the real command layer as the batch of
// the benchmark's kernels does.
// Usage: bench_batch_tool batch XBE SEEDS.txt FUNCTION_LIMIT INSTRUCTION_LIMIT OUTPUT.cpp [OPTIONS]
// (any command of qorn-tool; only batch and recompile take their executable as the release).
#include <cstring>
#include <exception>

#include "cli/tool.h"
#include "knowledge/target_knowledge.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"

int main(int argc, char** argv)
{
    using namespace qorn;
    TargetKnowledge knowledge = builtin_target_knowledge();
    if (argc > 2 && (std::strcmp(argv[1], "batch") == 0 || std::strcmp(argv[1], "recompile") == 0)) {
        // An executable that cannot be read is left to the command, which says why.
        try {
            const TargetKnowledge identified = test::knowledge_for_executable(test::read_file(argv[2]));
            knowledge = TargetKnowledge{};
            knowledge.identity = identified.identity;
        } catch (const std::exception&) {
        }
    }
    return cli::run_tool(argc, argv, knowledge);
}
