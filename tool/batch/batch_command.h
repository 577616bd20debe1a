#pragma once
// The command-line side of the recompile and batch commands: options, the gate against an
// executable other than the supported one, the seed file, the output files and the result.
#include "batch/batch.h"
#include "cli/command.h"

namespace qorn::batch {

// recompile XBE ADDRESS LIMIT OUTPUT.cpp [--replace]
cli::CommandResult run_recompile(const cli::CommandLine& line, const TargetKnowledge& knowledge,
                                 const BodyEmitter& emitter);

// batch XBE SEEDS.txt FUNCTION_LIMIT INSTRUCTION_LIMIT OUTPUT.cpp [--replace]
//       [--allow-partial] [--shards COUNT] [--report REPORT.json]
cli::CommandResult run_batch(const cli::CommandLine& line, const TargetKnowledge& knowledge,
                             const BodyEmitter& emitter);

// The files of one batch, published together: each text is first published whole beside
// its target and only then moved onto its name, in order, so that a failure while writing
// leaves the previous set of files as it was. With `replace`, shard files of an earlier,
// larger batch beyond the new ones are removed afterwards.
struct BatchFile {
    std::filesystem::path path;
    const std::string* text = nullptr;
};
void publish_batch_files(std::span<const BatchFile> files, bool replace,
                         const std::filesystem::path& output, std::uint32_t shard_count);

} // namespace qorn::batch
