/*
 * Ties each command name to a test of its argument count and to a handler that picks the operands
 * out of the command line, calls the operation and returns its text and status. select_command
 * finds the matching row, and the handlers index their arguments relying on the count that the row
 * accepted. Several handlers first pass the executable through refuse_unverified_target, which
 * prints the inspection report itself and fills in the result to return. Handlers that write files
 * compare the output with their inputs, or insist on a new file, before the work starts.
 */
#include "cli/commands.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/check_options.h"
#include "cli/numbers.h"
#include "cli/operations.h"
#include "cli/output_paths.h"
#include "cli/progress.h"
#include "cli/usage.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/xbe.h"

namespace qorn::cli {
namespace {

namespace fs = std::filesystem;
using Knowledge = TargetKnowledge;

// The graphics checks always ask their device for its debug layer.
constexpr bool debug_layer = true;

// Success is the starting point; a handler with another outcome changes the status on the returned
// value afterwards.
CommandResult result_of(std::string text)
{
    return {std::move(text), 0, false};
}

// text() does not check its index, so the row of the command in the table must guarantee an
// argument at this place.
std::uint32_t number(const CommandLine& line, int index)
{
    return parse_unsigned_argument(line.text(index));
}

// Gives an empty list when `first` equals the argument count. A larger `first` would form an
// invalid range, so the caller must know that the count reaches it.
std::vector<std::string> texts_from(const CommandLine& line, int first)
{
    return {line.texts.begin() + first, line.texts.end()};
}

// The operands from `first` on, but for the named option (none when empty), are host paths:
// an empty one is refused by its name before the command could take it for nothing given.
void require_paths(const CommandLine& line, int first, std::string_view option)
{
    // path() is called only because it refuses an empty path; what it returns is not needed here.
    for (int index = first; index < line.count(); ++index)
        if (option.empty() || line.text(index) != option)
            line.path(index);
}

// The line feed goes into the file only. The caller's text, which is also the command's result,
// stays without it.
void publish_text(const fs::path& path, const std::string& text, bool replace)
{
    const std::string file = text + "\n";
    publish_output_text(path, file, replace);
}

// Argument counts.
template <int count>
bool exactly(const CommandLine& line)
{
    // The count includes the program and the command name, so exactly<3> means one operand.
    return line.count() == count;
}

template <int count>
bool at_least(const CommandLine& line)
{
    return line.count() >= count;
}

template <int low, int high>
bool between(const CommandLine& line)
{
    return line.count() >= low && line.count() <= high;
}

// A fixed trailing option: `count`, or `count + 1` with that option as the last argument.
template <int count, const char* option>
bool with_optional_flag(const CommandLine& line)
{
    // For "install-files" the count is 4: four arguments pass, and five pass only if the last is
    // "--copy-disc". The handler can therefore tell from the count alone whether the flag was
    // given.
    return line.count() == count || (line.count() == count + 1 && line.text(count) == option);
}

// A string literal cannot be a template argument, so the flags used by with_optional_flag are
// named arrays with static storage.
constexpr char copy_disc_flag[] = "--copy-disc";
constexpr char crash_flag[] = "--crash";
constexpr char replace_flag[] = "--replace";

// Disc preparation and installation.

CommandResult prepare(const CommandLine& line, const Knowledge& knowledge)
{
    // The option is settled before a path is looked at, so a misspelt one ends in the usage text
    // before any preparation starts.
    int mode = 0;
    if (line.count() == 5) {
        if (line.text(4) == "--extract-shaders")
            mode = 1;
        else if (line.text(4) == "--extract-all")
            mode = 2;
        else
            fail_with_usage();
    }
    // The inventory, the summary and the report replace older ones by design; none of them
    // may replace the disc image.
    const std::array inputs{line.path(2)};
    // This list has to follow the names that the preparation writes. A name left out would not be
    // compared with the disc image.
    for (const char* name : {"disc-index.tsv", "disc-summary.json", "executable.json"})
        check_output_spares_inputs(line.path(3) / name, inputs, "Disc preparation output cannot replace the disc image");
    return result_of(op::run_prepare_command(line.path(2), line.path(3), mode, knowledge));
}

CommandResult verify_disc(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::run_verify_disc_command(line.path(2), ProgressReporter(), knowledge));
}

CommandResult check_subtitles(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::run_subtitle_check(line.path(2), knowledge));
}

CommandResult install_files(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::run_install_files_command(line.path(2), line.path(3), line.count() == 5,
                                                   report_progress, nullptr, knowledge));
}

// Disc listing, extraction and executable data.

CommandResult list(const CommandLine& line, const Knowledge& knowledge)
{
    // text() lets an empty argument through, so an empty folder text and an omitted one reach the
    // operation alike.
    return result_of(op::run_list_command(line.path(2), line.count() == 4 ? line.text(3) : std::string()));
}

CommandResult extract(const CommandLine& line, const Knowledge& knowledge)
{
    const std::array inputs{line.path(2)};
    check_output_spares_inputs(line.path(4), inputs, "Extracted file cannot replace the disc image");
    return result_of(op::run_extract_command(line.path(2), line.text(3), line.path(4)));
}

// The commands over a guest address and a count: the executable passes the gate before the
// numbers are read.
template <class Operation>
CommandResult over_guest_range(const CommandLine& line, const Knowledge& knowledge, Operation operation)
{
    // Filled in only by a refusal, which sets status 2 and the refused mark, and then returned
    // unchanged.
    CommandResult result;
    const Xbe xbe = op::load_xbe_image(line.path(2));
    if (refuse_unverified_target(xbe, knowledge, result))
        return result;
    const std::uint32_t address = number(line, 3);
    const std::uint32_t limit = number(line, 4);
    return result_of(operation(xbe, address, limit));
}

CommandResult data(const CommandLine& line, const Knowledge& knowledge)
{
    // The template passes three arguments to its operation. The lambda adds the knowledge that
    // this one also needs, while run_decode_command fits as it is.
    return over_guest_range(line, knowledge, [&](const Xbe& xbe, std::uint32_t address, std::uint32_t limit) {
        return op::run_data_command(xbe, address, limit, knowledge);
    });
}

// Executable inspection.

CommandResult inspect(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::run_inspect_command(op::load_xbe_image(line.path(2)), knowledge));
}

CommandResult verify(const CommandLine& line, const Knowledge& knowledge)
{
    const Xbe xbe = op::load_xbe_image(line.path(2));
    // The report stays in the result whatever the verdict, unlike in refuse_unverified_target,
    // which prints it and leaves the text empty. Both use status 2 for an executable that is not
    // the supported one.
    CommandResult result = result_of(op::run_inspect_command(xbe, knowledge));
    if (!op::is_verified_target(xbe, knowledge))
        result.status = 2;
    return result;
}

CommandResult check_image(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::run_check_image_command(op::load_xbe_image(line.path(2)), knowledge));
}

CommandResult references(const CommandLine& line, const Knowledge& knowledge)
{
    const Xbe xbe = op::load_xbe_image(line.path(2));
    const std::uint32_t first = number(line, 3);
    const std::uint32_t end = number(line, 4);
    return result_of(op::run_references_command(xbe, first, end, knowledge));
}

// Runtime and processor checks.

CommandResult check_memory_watch(const CommandLine& line, const Knowledge& knowledge)
{
    // A third argument can only be "--crash", since the table accepts no other.
    return result_of(op::run_memory_watch_check(line.count() == 3));
}

CommandResult check_timing(const CommandLine&, const Knowledge& knowledge)
{
    return result_of(op::run_timing_check());
}

CommandResult inspect_performance(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::read_performance_capture(line.path(2), line.path(3)));
}

CommandResult check_performance(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::run_performance_check(line.path(2)));
}

// Instruction decoding and function analysis.

CommandResult verify_analysis(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::verify_analysis_report(op::load_xbe_image(line.path(2)), line.path(3), knowledge));
}

CommandResult decode(const CommandLine& line, const Knowledge& knowledge)
{
    return over_guest_range(line, knowledge, op::run_decode_command);
}

CommandResult analyse(const CommandLine& line, const Knowledge& knowledge)
{
    return over_guest_range(line, knowledge, [&](const Xbe& xbe, std::uint32_t address, std::uint32_t limit) {
        return op::analyse_with_new_decoder(xbe, address, limit, knowledge);
    });
}

CommandResult analyse_set(const CommandLine& line, const Knowledge& knowledge)
{
    CommandResult result;
    const Xbe xbe = op::load_xbe_image(line.path(2));
    if (refuse_unverified_target(xbe, knowledge, result))
        return result;
    // The result is returned as it comes because the set command chooses its own status, 3 when a
    // budget ran out. The instruction limit goes on as text and is parsed and checked there.
    return op::run_analyse_set_command(xbe, line.path(3), line.text(4), line.path(5), knowledge);
}

CommandResult analyse_arguments(const CommandLine& line, const Knowledge& knowledge)
{
    CommandResult result;
    const Xbe xbe = op::load_xbe_image(line.path(2));
    if (refuse_unverified_target(xbe, knowledge, result))
        return result;
    // The index and the limit are parsed and checked before the two addresses, so when several
    // operands are bad the error names these first. An index of 16 is refused even if the callee
    // is not a number.
    const std::uint32_t argument_index = number(line, 5);
    const std::uint32_t instruction_limit = number(line, 6);
    if (argument_index > 15 || instruction_limit < 1 || instruction_limit > 8192)
        throw std::runtime_error("Argument index must be 0..15 and instruction limit 1..8192");
    const std::uint32_t callee = number(line, 4);
    const std::uint32_t entry = number(line, 3);
    result = result_of(
        op::run_analyse_arguments_command(xbe, entry, callee, argument_index, instruction_limit, knowledge));
    // The operation returns only text, so an unfinished analysis is recognised by this exact key
    // and value. The report is still handed over, with the same status 3 that a set uses for an
    // exhausted budget.
    if (result.text.find("\"complete\":false") != std::string::npos)
        result.status = 3;
    return result;
}

// Recompilation and shader translation.

CommandResult recompile(const CommandLine& line, const Knowledge& knowledge)
{
    // This operation and the batch below take the whole command line and build their own
    // CommandResult, so their operands are interpreted there and their status passes through
    // unchanged.
    return op::run_recompile(line, knowledge);
}

CommandResult batch(const CommandLine& line, const Knowledge& knowledge)
{
    return op::run_batch(line, knowledge);
}

CommandResult compile_shaders(const CommandLine& line, const Knowledge& knowledge)
{
    // The command refuses an output that would replace the executable itself, after it has
    // checked the executable.
    return result_of(op::run_compile_shaders_command(line.path(2), line.path(3), true, knowledge));
}

// Checks that drive the runtime.

CommandResult check_cpu(const CommandLine& line, const Knowledge& knowledge)
{
    return result_of(op::check_cpu(op::load_xbe_image(line.path(2)), line.functions, knowledge));
}

CommandResult check_services(const CommandLine& line, const Knowledge& knowledge)
{
    const Xbe xbe = op::load_xbe_image(line.path(2));
    return result_of(op::run_service_check(xbe, line.path(3), line.path(4), line.functions, knowledge));
}

CommandResult probe_cpu(const CommandLine& line, const Knowledge& knowledge)
{
    // An existing output is refused before the executable is loaded and the probes run, so the
    // mistake costs no work.
    const fs::path& output = line.path(5);
    if (path_entry_exists(output))
        throw std::runtime_error("CPU probes require a new output file");
    const Xbe xbe = op::load_xbe_image(line.path(2));
    CommandResult result = result_of(op::run_cpu_probe_command(xbe, line.path(3), line.path(4), line.functions, knowledge));
    // Published only after the probes have returned, so a run that throws writes no report here.
    // The false asks for a new file once more at the moment of writing, since the test above is by
    // then out of date.
    publish_text(output, result.text, false);
    return result;
}

CommandResult check_input(const CommandLine&, const Knowledge& knowledge)
{
    return result_of(op::check_input());
}

CommandResult check_audio(const CommandLine&, const Knowledge& knowledge)
{
    return result_of(op::check_audio());
}

CommandResult check_rolling_sound(const CommandLine& line, const Knowledge& knowledge)
{
    const Xbe xbe = op::load_xbe_image(line.path(2));
    return result_of(op::check_rolling_sound(xbe, line.path(3), line.path(4), knowledge));
}

CommandResult inspect_presence(const CommandLine& line, const Knowledge& knowledge)
{
    // The captures are copied straight from the path list, which bypasses the empty path test in
    // path(), so they are checked first. The table requires four arguments, so there is at least
    // one capture.
    require_paths(line, 3, {});
    const std::vector<fs::path> captures(line.paths.begin() + 3, line.paths.end());
    return result_of(op::run_presence_inspection(line.path(2), captures, knowledge));
}

CommandResult boot(const CommandLine& line, const Knowledge& knowledge)
{
    const Xbe xbe = op::load_xbe_image(line.path(2));
    const std::uint32_t budget = number(line, 4);
    const fs::path& report = line.path(5);
    // An empty path means that no frame image is wanted. An argument given as empty text cannot be
    // mistaken for that, because path() refuses it.
    const fs::path frame = line.count() == 7 ? line.path(6) : fs::path();
    // The report replaces an earlier one by design; it must never replace the game's files.
    const std::array inputs{line.path(2), line.path(3)};
    check_output_spares_inputs(report, inputs, "Boot report cannot replace an input");
    if (!frame.empty()) {
        // The report counts as an input here because it is published after the run: with one path
        // for both, it would replace the frame image.
        const std::array others{line.path(2), line.path(3), report};
        check_output_spares_inputs(frame, others, "Boot frame image cannot replace an input or the report");
    }
    // Both outputs have been compared with the inputs by now, so a bad path is reported before the
    // run and not after it.
    CommandResult result = result_of(op::check_boot_budget(xbe, line.path(3), budget, frame, line.functions, knowledge));
    publish_text(report, result.text, true);
    return result;
}

// Graphics and frame checks.

CommandResult check_image_copy(const CommandLine& line, const Knowledge& knowledge)
{
    // This check has no fixed operands, so its options start right after the command name. The
    // false below makes "--scale" a usage failure.
    const std::vector<std::string> options = texts_from(line, 2);
    const ImageCheckOptions parsed = parse_image_check_options(options, false);
    return result_of(op::check_image_copy(parsed.warp, debug_layer, parsed.antialiasing));
}

CommandResult check_movie_upscaling(const CommandLine& line, const Knowledge& knowledge)
{
    // The parser would take an empty argument as an image path, and the code below could not tell
    // that path from no image given.
    require_paths(line, 3, "--warp");
    const std::vector<std::string> options = texts_from(line, 3);
    // The table allows two arguments after the first operand, meant for one image and "--warp".
    // Two images would fit that count as well, and the limit of 1 refuses them.
    const UpscalingCheckOptions parsed = parse_upscaling_check_options(options, 1);
    const fs::path movie = parsed.images.empty() ? fs::path() : parsed.images.front();
    return result_of(op::check_movie_upscaling(line.path(2), movie, parsed.warp, debug_layer));
}

CommandResult check_hud_upscaling(const CommandLine& line, const Knowledge& knowledge)
{
    require_paths(line, 3, "--warp");
    const std::vector<std::string> options = texts_from(line, 3);
    // Each argument adds at most one image, so a limit equal to their number never refuses one:
    // three arguments give at most three images.
    const UpscalingCheckOptions parsed = parse_upscaling_check_options(options, options.size());
    return result_of(op::check_hud_upscaling(line.path(2), parsed.images, parsed.warp, debug_layer));
}

CommandResult check_image_blit(const CommandLine& line, const Knowledge& knowledge)
{
    // The table accepts this command without operands, so the missing one is caught here. It must
    // happen before texts_from, which would otherwise start at 3 in a list of 2.
    if (line.count() == 2)
        fail_with_usage();
    const std::vector<std::string> options = texts_from(line, 3);
    const ImageCheckOptions parsed = parse_image_check_options(options, true);
    return result_of(op::check_image_blit(line.path(2), parsed.warp, debug_layer, parsed.antialiasing,
                                          parsed.scale));
}

CommandResult check_texture_cache(const CommandLine&, const Knowledge& knowledge)
{
    return result_of(op::check_texture_cache());
}

CommandResult check_bump_mapping(const CommandLine&, const Knowledge& knowledge)
{
    return result_of(op::check_bump_mapping());
}

CommandResult check_presentation(const CommandLine& line, const Knowledge& knowledge)
{
    // The two game paths come together or not at all, as the table accepts 3 or 5 arguments but
    // not 4. With 3, both are passed on empty.
    const bool game = line.count() == 5;
    return result_of(op::check_presentation(line.path(2), game ? line.path(3) : fs::path(),
                                            game ? line.path(4) : fs::path(), line.functions, knowledge));
}

CommandResult compare_images(const CommandLine& line, const Knowledge& knowledge)
{
    const std::uint32_t tolerance = number(line, 5);
    return result_of(op::compare_images(line.path(2), line.path(3), line.path(4), tolerance));
}

CommandResult replay_frame(const CommandLine& line, const Knowledge& knowledge)
{
    // The options are parsed before the executable is loaded, so a malformed one is reported
    // without reading that file.
    const std::vector<std::string> options = texts_from(line, 5);
    const ReplayOptions parsed = parse_replay_options(options);
    const Xbe xbe = op::load_xbe_image(line.path(2));
    // An unverified executable is an exception here: no inspection report is printed, and no
    // result with status 2 is returned as in the commands that use refuse_unverified_target.
    if (!op::is_verified_target(xbe, knowledge))
        throw std::runtime_error("Replay requires the verified executable");
    return result_of(op::replay_frame(line.path(3), line.path(4), xbe.sha256, parsed));
}

// In the order of the usage text.
constexpr Command commands[] = {
    {"prepare", between<4, 5>, prepare},
    {"verify-disc", exactly<3>, verify_disc},
    {"check-subtitles", exactly<3>, check_subtitles},
    {"install-files", with_optional_flag<4, copy_disc_flag>, install_files},
    {"list", between<3, 4>, list},
    {"extract", exactly<5>, extract},
    {"inspect", exactly<3>, inspect},
    {"verify", exactly<3>, verify},
    {"check-image", exactly<3>, check_image},
    {"check-memory-watch", with_optional_flag<2, crash_flag>, check_memory_watch},
    {"check-timing", exactly<2>, check_timing},
    {"inspect-performance", exactly<4>, inspect_performance},
    {"check-performance", exactly<3>, check_performance},
    {"verify-analysis", exactly<4>, verify_analysis},
    {"compile-shaders", exactly<4>, compile_shaders},
    {"data", exactly<5>, data},
    {"decode", exactly<5>, decode},
    {"analyse", exactly<5>, analyse},
    {"references", exactly<5>, references},
    {"analyse-set", exactly<6>, analyse_set},
    {"analyse-arguments", exactly<7>, analyse_arguments},
    {"recompile", with_optional_flag<6, replace_flag>, recompile},
    {"batch", between<7, 14>, batch},
    {"check-cpu", exactly<3>, check_cpu},
    {"check-services", exactly<5>, check_services},
    {"probe-cpu", exactly<6>, probe_cpu},
    {"check-input", exactly<2>, check_input},
    {"check-audio", exactly<2>, check_audio},
    {"check-rolling-sound", exactly<5>, check_rolling_sound},
    {"inspect-presence", at_least<4>, inspect_presence},
    {"check-image-copy", at_least<2>, check_image_copy},
    {"check-movie-upscaling", between<3, 5>, check_movie_upscaling},
    {"check-hud-upscaling", at_least<3>, check_hud_upscaling},
    {"check-image-blit", at_least<2>, check_image_blit},
    {"check-texture-cache", exactly<2>, check_texture_cache},
    {"check-bump-mapping", exactly<2>, check_bump_mapping},
    {"check-presentation",
     [](const CommandLine& line) { return line.count() == 3 || line.count() == 5; }, check_presentation},
    {"compare-images", exactly<6>, compare_images},
    {"replay-frame", at_least<5>, replay_frame},
    {"boot", between<6, 7>, boot},
};

} // namespace

// The table has static storage, so the span stays valid for as long as the program runs.
std::span<const Command> command_table()
{
    return commands;
}

// Null stands both for an unknown name and for a known name with a count that its row does not
// accept. "inspect" with one path has count 3 and is found; with two paths the count is 4, its row
// is passed over and the search runs to the end.
const Command* select_command(const CommandLine& line)
{
    // Without this test, text(1) would read past the end when the program is started without a
    // command.
    if (line.count() < 2)
        return nullptr;
    for (const Command& command : commands)
        if (command.name == line.text(1) && command.accepts(line))
            return &command;
    return nullptr;
}

// True tells the caller to stop and return `result` as it stands; false leaves `result` untouched.
bool refuse_unverified_target(const Xbe& xbe, const TargetKnowledge& knowledge, CommandResult& result)
{
    if (op::is_verified_target(xbe, knowledge))
        return false;
    // The report is printed here, with its own line feed, because the result set below carries no
    // text for the entry to print. The flush sends it out before control returns to the command.
    const std::string report = op::run_inspect_command(xbe, knowledge) + "\n";
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    result = {std::string(), 2, true};
    return true;
}

} // namespace qorn::cli
