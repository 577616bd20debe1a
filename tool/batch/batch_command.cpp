#include "batch/batch_command.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "batch/batch_state.h"
#include "cli/commands.h"
#include "cli/numbers.h"
#include "cli/operations.h"
#include "cli/output_paths.h"
#include "cli/seeds.h"
#include "host/file.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "io/xbe.h"

namespace qorn::batch {
namespace {

namespace fs = std::filesystem;

struct BatchOptions {
    bool replace = false;
    bool allow_partial = false;
    std::uint32_t shard_count = 0;
    fs::path report;
    bool has_report = false;
};

[[noreturn]] void unknown_option()
{
    throw std::runtime_error("Unknown or duplicate batch option");
}

BatchOptions read_options(const cli::CommandLine& line)
{
    BatchOptions options;
    bool has_shards = false;
    for (int index = 7; index < line.count(); ++index) {
        const std::string& word = line.text(index);
        if (word == "--replace") {
            if (options.replace)
                unknown_option();
            options.replace = true;
        } else if (word == "--allow-partial") {
            if (options.allow_partial)
                unknown_option();
            options.allow_partial = true;
        } else if (word == "--shards") {
            if (has_shards || index + 1 >= line.count())
                unknown_option();
            const std::uint32_t count = cli::parse_unsigned_argument(line.text(++index));
            if (count < 1 || count > largest_shard_count)
                throw std::runtime_error("Shard count must be 1..512");
            options.shard_count = count;
            has_shards = true;
        } else if (word == "--report") {
            if (options.has_report || index + 1 >= line.count())
                unknown_option();
            options.report = line.path(++index);
            options.has_report = true;
        } else {
            unknown_option();
        }
    }
    return options;
}

std::span<const std::uint8_t> bytes_of(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

fs::path with_suffix(const fs::path& path, std::string_view suffix)
{
    fs::path result = path;
    result += std::string(suffix);
    return result;
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

void publish_batch_files(std::span<const BatchFile> files, bool replace, const fs::path& output,
                         std::uint32_t shard_count)
{
    // Each file is staged under a fresh name of its own, so a file that happens to carry a
    // staging name, or one that an interrupted batch left, is never touched.
    std::vector<StagedFile> staged;
    staged.reserve(files.size());
    for (const BatchFile& file : files)
        staged.push_back(stage_output_file(file.path, bytes_of(*file.text)));
    // Every target must take a file before the first one is moved: a folder in the way
    // would stop the moves part-way.
    for (const BatchFile& file : files)
        if (fs::is_directory(fs::symlink_status(file.path)))
            throw std::runtime_error("Cannot publish output; destination may already exist");
    for (StagedFile& file : staged)
        if (!file.publish(replace))
            throw std::runtime_error("Cannot publish output; destination may already exist");
    if (!replace)
        return;
    // Shards of an earlier batch with more shards would define functions twice.
    for (std::uint32_t shard = shard_count; shard < largest_shard_count; ++shard) {
        const fs::path stale = with_suffix(output, shard_file_suffix(shard));
        std::error_code error;
        if (!fs::remove(stale, error))
            break;
    }
}

cli::CommandResult run_recompile(const cli::CommandLine& line, const TargetKnowledge& knowledge,
                                 const BodyEmitter& emitter)
{
    cli::CommandResult result;
    const Xbe xbe = cli::op::load_xbe_image(line.path(2));
    if (cli::refuse_unverified_target(xbe, knowledge, result))
        return result;
    const std::uint32_t address = cli::parse_unsigned_argument(line.text(3));
    const std::uint32_t limit = cli::parse_unsigned_argument(line.text(4));
    const fs::path& output = line.path(5);
    cli::check_recompile_output(output, line.path(2));
    const std::string text = run_recompile_command(xbe, address, limit, knowledge, emitter);
    publish_output_file(output, bytes_of(text), line.count() == 7);
    result.text = "{\"format\":\"qorn-native-v1\",\"sha256\":" + json_escape(xbe.sha256) +
                  ",\"entry\":" + json_escape(hex32(address)) + fmt::format(",\"source_bytes\":{}}}", text.size());
    return result;
}

cli::CommandResult run_batch(const cli::CommandLine& line, const TargetKnowledge& knowledge,
                             const BodyEmitter& emitter)
{
    const auto start = std::chrono::steady_clock::now();
    const BatchOptions options = read_options(line);

    cli::CommandResult result;
    const Xbe xbe = cli::op::load_xbe_image(line.path(2));
    if (cli::refuse_unverified_target(xbe, knowledge, result))
        return result;
    const cli::SeedSet seeds = cli::read_seed_file(line.path(3), xbe);

    const fs::path& output = line.path(6);
    const std::vector<fs::path> outputs = cli::batch_output_set(output, options.shard_count);
    cli::check_batch_paths(outputs, line.path(2), line.path(3), options.report);
    const std::string header_name =
        options.shard_count != 0 ? path_to_utf8(with_suffix(output, ".h").filename()) : std::string();
    const std::uint32_t instruction_limit = cli::parse_unsigned_argument(line.text(5));
    const std::uint32_t function_limit = cli::parse_unsigned_argument(line.text(4));

    const BatchResult batch = run_batch_command(xbe, seeds.list, function_limit, instruction_limit,
                                                options.shard_count, header_name, knowledge, emitter);

    const bool write = !batch.source.empty() && (batch.complete || options.allow_partial);
    // The report is published last; without --replace an existing one must stop the command
    // before any source is written.
    if (options.has_report && !options.replace && path_entry_exists(options.report))
        throw std::runtime_error("Cannot publish output; destination may already exist");
    if (write) {
        if (!options.replace)
            cli::check_outputs_absent(outputs);
        std::vector<BatchFile> files{{outputs[1], &batch.assembly}};
        if (options.shard_count != 0) {
            files.push_back({outputs[2], &batch.header});
            for (std::uint32_t shard = 0; shard < options.shard_count; ++shard)
                files.push_back({outputs[3 + shard], &batch.shards[shard]});
        }
        files.push_back({outputs[0], &batch.source});
        publish_batch_files(files, options.replace, output, options.shard_count);
    }

    std::uint64_t source_bytes = batch.source.size() + batch.assembly.size();
    if (options.shard_count != 0) {
        source_bytes += batch.header.size();
        for (const std::string& shard : batch.shards)
            source_bytes += shard.size();
    }
    std::string text = open_object(batch.report) +
                       fmt::format(",\"source_bytes\":{},\"source_written\":{}}}", source_bytes, flag(write));
    if (options.has_report) {
        const double elapsed_ms =
            static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
            1e6;
        const std::string file = open_object(text) + fmt::format(",\"elapsed_ms\":{:.6f}}}\n", elapsed_ms);
        publish_output_file(options.report, bytes_of(file), options.replace);
        text = fmt::format("{{\"format\":\"qorn-batch-summary-v1\",\"complete\":{},\"functions_discovered\":{},"
                           "\"functions_compiled\":{},\"instructions_discovered\":{},\"report\":",
                           flag(batch.complete), batch.functions_discovered, batch.functions_compiled,
                           batch.instructions_discovered) +
               json_escape(path_to_utf8(options.report)) + "}";
    }
    result.text = std::move(text);
    result.status = write ? 0 : 3;
    return result;
}

} // namespace qorn::batch
