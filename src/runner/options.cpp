/*
 * Reads the command line into a RunOptions in two passes. The first walks the arguments in order,
 * matches each name against tables of flags, paths and counts, and refuses a malformed value as
 * soon as it is met. The second checks limits and combinations that depend on several options, so
 * the order in which options are given does not matter to it. Only then are the two derived fields
 * computed. Every refusal leaves by exception, so a caller that gets a result has one that passed
 * all the checks.
 */
#include "runner/options.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "host/file.h"
#include "io/decimal_text.h"
#include "io/failure_text.h"
#include "io/output_file.h"
#include "io/text.h"

namespace qorn {

const std::string_view run_usage_text =
    "Usage: qorn [--hidden] [--mute] [--frames COUNT] [--seconds COUNT] [--input TIMELINE.txt] "
    "[--stop-after-input] [--capture FRAME.png] [--capture-frame NEW_DIRECTORY] [--capture-at TICK] "
    "[--report OUTPUT.json] [--restart-at FRAME] [--trace-calls OUTPUT.json] [--performance NEW_DIRECTORY] "
    "[--performance-at TICK] [--performance-frames COUNT] [--benchmark-ticks COUNT] [--motion-report NEW.json] "
    "[--motion-at TICK] [--motion-frames COUNT] [--settings PATH] [--settings-capture NEW_DIRECTORY] "
    "[--storage DIRECTORY] [--trace-storage] [--xbe FILE] [--disc ISO] [--watch-write ADDRESS (up to 4)] "
    "[--motion-watch ADDRESS[:BYTES] (up to 16)]";

namespace {

constexpr const char* limits_message =
    "Limits must be positive (performance-at may be zero); seconds must not exceed 3600";
constexpr const char* write_watch_message = "Write watches require an address and at most four slots";
constexpr const char* motion_watch_message =
    "Motion watches require ADDRESS[:BYTES] (at most 64 KiB) and at most sixteen entries";

constexpr const char* benchmark_message = "--benchmark-ticks requires --input and --performance, at most 3600 "
                                         "ticks, and no other performance limits or --stop-after-input";

// For rules about a combination of options, where no single value is to blame and the message
// stands alone.
[[noreturn]] void refuse(const char* message)
{
    throw std::runtime_error(message);
}

// A value refused is named with its option, so that among several options the user sees which.
[[noreturn]] void refuse_value(std::string_view message, std::string_view option, std::string_view value)
{
    throw std::runtime_error(refused_value_text(message, option, value));
}

// Splits at the first colon. Without one, substr receives npos as its length and the whole text is
// the address, while the size keeps its default of 4 bytes.
MotionWatch read_motion_watch(std::string_view text)
{
    MotionWatch watch;
    const std::size_t colon = text.find(':');
    if (!read_unsigned32_text(text.substr(0, colon), watch.address))
        refuse_value(motion_watch_message, "--motion-watch", text);
    if (colon != std::string_view::npos) {
        std::uint32_t bytes = 0;
        // A size from 1 to 65536 passes, so ADDRESS:65536 is accepted and ADDRESS:0 or
        // ADDRESS:65537 is refused.
        if (!read_unsigned32_text(text.substr(colon + 1), bytes) || bytes < 1 || bytes > 65536)
            refuse_value(motion_watch_message, "--motion-watch", text);
        watch.bytes = bytes;
    }
    return watch;
}

// The run reads and saves the settings file in place and keeps its HUD cache in the same
// folder, so a device, a pipe or a folder given for it must be refused before anything is
// made beside it; a new file needs a folder to be saved in.
void check_settings_file(const std::filesystem::path& file)
{
    try {
        // A file that opens is accepted at once. One that neither opens nor throws is treated as
        // new and goes on to the folder check.
        if (host::open_user_file(file).is_open())
            return;
    } catch (const std::runtime_error& error) {
        refuse_value(error.what(), "--settings", file.native());
    }
    // A bare name such as settings.cfg has an empty parent path, which stands for the current
    // folder and is tested as ".".
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    // With the error code argument a failed query returns false instead of throwing, so a folder
    // that cannot be examined is refused with the same message as a missing one.
    if (!std::filesystem::is_directory(folder.empty() ? "." : folder, error))
        refuse_value(fmt::format("{} is in a folder that does not exist", path_to_readable_utf8(file)), "--settings",
                     file.native());
}

} // namespace

RunOptions parse_run_options(std::span<const std::string_view> arguments, const std::filesystem::path& settings_path)
{
    RunOptions options;
    options.settings = settings_path;
    // Separates a path the user typed from the default passed in, because only a typed one is
    // checked at the end.
    bool settings_given = false;
    // The texts of the counts that are checked once every option is read.
    std::string_view motion_frames_text;
    // Kept as typed so that the later refusal can quote it. It is a view into the caller's
    // arguments, and it is set whenever the count differs from its default.
    std::string_view benchmark_ticks_text;

    // Pairs a name with a pointer to the member it fills, so a new path option needs a row here
    // and a field in RunOptions, with no parsing code of its own.
    struct PathOption {
        std::string_view name;
        std::filesystem::path RunOptions::*field;
    };
    const PathOption paths[] = {
        {"--xbe", &RunOptions::xbe},
        {"--disc", &RunOptions::disc},
        {"--input", &RunOptions::input},
        {"--report", &RunOptions::report},
        {"--capture", &RunOptions::capture},
        {"--storage", &RunOptions::storage},
        {"--settings", &RunOptions::settings},
        {"--performance", &RunOptions::performance},
        {"--trace-calls", &RunOptions::trace_calls},
        {"--capture-frame", &RunOptions::capture_frame},
        {"--motion-report", &RunOptions::motion_report},
        {"--settings-capture", &RunOptions::settings_capture},
    };
    struct CountOption {
        std::string_view name;
        std::uint64_t RunOptions::*field;
    };
    const CountOption counts[] = {
        {"--frames", &RunOptions::frames},
        {"--seconds", &RunOptions::seconds},
        {"--capture-at", &RunOptions::capture_at},
        {"--restart-at", &RunOptions::restart_at},
        {"--performance-at", &RunOptions::performance_at},
        {"--performance-frames", &RunOptions::performance_frames},
        {"--benchmark-ticks", &RunOptions::benchmark_ticks},
        {"--motion-at", &RunOptions::motion_at},
        {"--motion-frames", &RunOptions::motion_frames},
    };
    struct FlagOption {
        std::string_view name;
        bool RunOptions::*field;
    };
    const FlagOption flags[] = {
        {"--hidden", &RunOptions::hidden},
        {"--mute", &RunOptions::mute},
        {"--stop-after-input", &RunOptions::stop_after_input},
        {"--trace-storage", &RunOptions::trace_storage},
    };

    // The index also moves inside the loop body, when an option takes a value. An option given
    // twice overwrites its earlier value, except for the two watch options, which add to a list.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view name = arguments[i];
        // Takes the next argument whatever it looks like: after --report, the text --mute would be
        // the path. Call it once per option, since each call steps the index. An option at the
        // very end of the line has no value and gets the usage text.
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= arguments.size())
                throw std::runtime_error(std::string(run_usage_text));
            return arguments[++i];
        };
        // The name is a copy of the view and stays the same when the index moves on, so the
        // comparisons below still test the option and not its value.
        bool known = false;
        for (const FlagOption& flag : flags)
            if (name == flag.name) {
                options.*flag.field = true;
                known = true;
            }
        for (const PathOption& path : paths)
            if (name == path.name) {
                const std::string_view text = value();
                if (text.empty())
                    refuse_value("The path is empty", name, text);
                if (!is_valid_utf8(text))
                    refuse_value("The path is not valid UTF-8 text", name, text);
                options.*path.field = utf8_to_path(text);
                settings_given = settings_given || name == "--settings";
                known = true;
            }
        for (const CountOption& count : counts)
            if (name == count.name) {
                const std::string_view text = value();
                std::uint64_t number = 0;
                // Zero is refused for all counts but --performance-at, where it means recording
                // before the first frame. The seconds limit is tested here: 3600 passes and 3601
                // does not.
                if (read_decimal_text(text, number) != DecimalText::number ||
                    (number == 0 && name != "--performance-at") || (name == "--seconds" && number > seconds_limit))
                    refuse_value(limits_message, name, text);
                options.*count.field = number;
                if (name == "--motion-frames")
                    motion_frames_text = text;
                if (name == "--benchmark-ticks")
                    benchmark_ticks_text = text;
                if (name == "--capture-at")
                    options.capture_at_given = true;
                // Remembers that a limit was typed, even if it equals the default. The values
                // alone could not show that, and both the benchmark and the missing --performance
                // checks depend on it.
                if (name == "--performance-at" || name == "--performance-frames")
                    options.performance_limits_given = true;
                known = true;
            }
        if (name == "--watch-write") {
            const std::string_view text = value();
            std::uint32_t address = 0;
            // The size is tested before the push, so four addresses fit and the fifth is refused.
            if (!read_unsigned32_text(text, address) || options.write_watches.size() == write_watch_limit)
                refuse_value(write_watch_message, name, text);
            options.write_watches.push_back(address);
            known = true;
        }
        if (name == "--motion-watch") {
            const std::string_view text = value();
            const MotionWatch watch = read_motion_watch(text);
            // Sixteen entries fit; the seventeenth is refused even if it repeats an earlier one.
            if (options.motion_watches.size() == motion_watch_limit)
                refuse_value(motion_watch_message, name, text);
            options.motion_watches.push_back(watch);
            known = true;
        }
        if (!known)
            throw std::runtime_error(std::string(run_usage_text));
    }

    // The default of 120 is under the limit, so this can fail only after the option was read and
    // its text stored.
    if (options.motion_frames > motion_frame_limit)
        refuse_value("Motion reports are limited to 4096 scene frames", "--motion-frames", motion_frames_text);
    if (!options.motion_report.empty() && path_exists(options.motion_report))
        refuse_value("Motion reports require a new file", "--motion-report", options.motion_report.native());
    if (options.stop_after_input && options.input.empty())
        refuse("--stop-after-input requires --input");
    if (options.benchmark_ticks > benchmark_tick_limit)
        refuse_value(benchmark_message, "--benchmark-ticks", benchmark_ticks_text);
    // The benchmark decides itself when to start and stop: it waits for the timeline to finish and
    // ends after its ticks. It therefore needs an input and a directory, and clashes with options
    // that set another start or end.
    if (options.benchmark_ticks != 0 && (options.input.empty() || options.performance.empty() ||
                                         options.stop_after_input || options.performance_limits_given))
        refuse(benchmark_message);
    if (options.capture_at_given && options.capture_frame.empty())
        refuse("--capture-at requires --capture-frame");
    if (options.performance_limits_given && options.performance.empty())
        refuse("Performance limits require --performance DIRECTORY");
    if (!options.performance.empty() && path_exists(options.performance))
        refuse_value("Use a fresh performance capture directory", "--performance", options.performance.native());
    if (!options.settings_capture.empty() && path_exists(options.settings_capture))
        refuse_value("Use a fresh settings capture directory", "--settings-capture", options.settings_capture.native());
    // Left until the other checks have passed. The default path skips it.
    if (settings_given)
        check_settings_file(options.settings);

    // Besides --mute, a timeline or a hidden window silences the game.
    options.audio_muted = options.mute || !options.input.empty() || options.hidden;
    // A report, a motion report or a single capture does not by itself make a run automated; such
    // a run still waits for the player.
    options.automated = options.frames != 0 || options.seconds != 0 || options.restart_at != 0 || options.hidden ||
                        !options.input.empty() || !options.capture_frame.empty() || !options.performance.empty();
    return options;
}

} // namespace qorn
