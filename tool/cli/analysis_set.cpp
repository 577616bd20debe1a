/*
 * Analyses each listed entry once and writes its report to a file of its own, while a summary of
 * the whole set grows into the command's result. The limit, the list and the report paths are
 * checked before the output folder is created and the first analysis starts. Reports are published
 * one by one, so a failure midway leaves the earlier ones in place, and a second run into that
 * folder is then refused.
 */
#include "cli/analysis_set.h"

#include <set>
#include <stdexcept>
#include <string>

#include "cli/analysis_entries.h"
#include "cli/numbers.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "io/xbe.h"
#include "recovery/commands.h"
#include "recovery/decoder.h"

namespace qorn::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t largest_entry_list = 4096;
constexpr std::size_t largest_entry_set = 64;
constexpr std::uint64_t largest_set_budget = 131072;
constexpr std::string_view exhausted_mark = "\"budget_exhausted\":true";

fs::path report_path(const fs::path& folder, std::uint32_t entry)
{
    return folder / (hex32(entry) + ".json");
}

} // namespace

CommandResult run_analyse_set_command(const Xbe& xbe, const fs::path& entries_path, std::string_view instruction_limit,
                                      const fs::path& output_directory, const TargetKnowledge& knowledge)
{
    const std::uint32_t limit = parse_unsigned_argument(instruction_limit);
    if (limit < 1 || limit > 8192)
        throw std::runtime_error("Instruction limit must be 1..8192 per function");
    const FileReader reader = open_regular_file_reader(entries_path);
    if (reader.size > largest_entry_list)
        throw std::runtime_error("Analysis entry list exceeds 4 KiB");

    std::set<std::uint32_t> known;
    std::vector<std::uint32_t> entries;
    for (const std::uint32_t entry : parse_analysis_entries(read_file_range(reader, 0, reader.size))) {
        recovery::find_code_section(xbe, entry);
        // The set only detects repeats; the vector keeps the order of the file. A repeat thus
        // counts once towards the bounds and does not collide with its own report.
        if (known.insert(entry).second)
            entries.push_back(entry);
    }
    // Both bounds apply together: 64 entries allow at most 2048 instructions each, and a limit of
    // 8192 allows at most 16 entries.
    if (entries.empty() || entries.size() > largest_entry_set ||
        entries.size() * std::uint64_t{limit} > largest_set_budget)
        throw std::runtime_error("Analysis set needs 1..64 entries and at most 131072 instructions");
    for (const std::uint32_t entry : entries)
        if (path_exists(report_path(output_directory, entry)))
            throw std::runtime_error("Analysis report already exists");
    create_folders(output_directory);

    recovery::InstructionDecoder decoder;
    CommandResult result;
    result.text = "{\"format\":\"qorn-analysis-set-v1\",\"sha256\":" + json_escape(xbe.sha256) + ",\"entries\":[";
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const std::uint32_t entry = entries[index];
        const std::string report = recovery::run_analyse_command(xbe, entry, limit, decoder, knowledge);
        // The outcome is read back from the report text by exact match, so this mark must follow
        // any change in the report's key or spacing.
        const bool exhausted = report.find(exhausted_mark) != std::string::npos;
        const std::string file = report + "\n";
        publish_output_text(report_path(output_directory, entry), file, false);
        result.text += std::string(index == 0 ? "" : ",") + "{\"entry\":" + json_escape(hex32(entry)) +
                       ",\"budget_exhausted\":" + (exhausted ? "true" : "false") + "}";
        if (exhausted)
            result.status = 3;
    }
    result.text += "]}";
    return result;
}

} // namespace qorn::cli
