// The tool as scripts see it: the real program, its standard output and its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/usage.h"
#include "diagnostics/kernel_names.h"
#include "diagnostics/performance_files.h"
#include "inspection/executable_report.h"
#include "io/text.h"
#include "io/xbe.h"
#include "knowledge/target_knowledge.h"
#include "recording/performance_recorder.h"
#include "support/diagnostics_inputs.h"
#include "support/performance_fixture.h"
#include "support/program_run.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"
#include "support/xiso_builder.h"
#include "tool_process.h"

namespace qorn {
namespace {

using test::error_line;
using test::run_tool;
using test::ToolOutcome;

const std::string unknown = "{\"error\":\"Unknown command or incorrect arguments; use --help\"}\n";

const std::string usage_error = error_line(cli::usage_text());

class ToolProcess : public ::testing::Test {
protected:
    ToolProcess()
    {
        test::XbeBuilder().build().write(xbe);
        test::write_file(junk, std::string(512, 'x'));
        test::write_file(iso, "disc image");
    }

    ToolOutcome run(const std::vector<std::string>& arguments) { return run_tool(arguments, folder.path()); }

    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string out;
    };

    void expect_cases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            std::string shown;
            for (const std::string& argument : c.arguments)
                shown += argument + " ";
            const ToolOutcome outcome = run(c.arguments);
            EXPECT_EQ(outcome.exit_code, c.exit_code) << shown;
            EXPECT_EQ(outcome.out, c.out) << shown;
        }
    }

    test::TempDirectory folder;
    std::string xbe = (folder / "game.xbe").string();
    std::string junk = (folder / "junk.xbe").string();
    std::string iso = (folder / "game.iso").string();
    std::string out = (folder / "out").string();
};

TEST_F(ToolProcess, UsageOnlyWithoutArgumentsOrForALoneHelp)
{
    const std::string usage(cli::usage_text());
    expect_cases({
        {{}, 0, usage},
        {{"--help"}, 0, usage},
        {{"--help", "decode"}, 1, unknown},
        {{"--HELP"}, 1, unknown},
        {{"help"}, 1, unknown},
        {{"-h"}, 1, unknown},
    });
}

TEST_F(ToolProcess, CommandsAreSelectedByExactNameAndArgumentCount)
{
    expect_cases({
        {{"inspect-presence", iso}, 1, unknown},
        {{"Decode", xbe, "0", "1"}, 1, unknown},
        {{"decod", xbe, "0", "1"}, 1, unknown},
        {{"decode", xbe, "0"}, 1, unknown},
        {{"install-files", iso, out, "--copy"}, 1, unknown},
        {{"check-memory-watch", "--Crash"}, 1, unknown},
        {{"recompile", xbe, "0", "1", "out.cpp", "--force"}, 1, unknown},
        {{"check-presentation", out, xbe}, 1, unknown},
        {{"batch", xbe, "seeds.txt", "1", "1", "o.cpp", "a", "b", "c", "d", "e", "f", "g", "h"}, 1, unknown},
        {{"check-texture-cache", "extra"}, 1, unknown},
    });
}

TEST_F(ToolProcess, MalformedOptionsFailWithTheWholeUsageText)
{
    expect_cases({
        {{"prepare", iso, out, "--extract-everything"}, 1, usage_error},
        {{"check-image-blit"}, 1, usage_error},
        {{"check-image-blit", out, "--msaa", "3"}, 1, usage_error},
        {{"check-image-copy", "--scale", "2"}, 1, usage_error},
        {{"check-movie-upscaling", out, "a.bin", "b.bin"}, 1, usage_error},
        {{"replay-frame", xbe, "capture", out, "--draw"}, 1, usage_error},
        {{"replay-frame", xbe, "capture", out, "--nonsense", "1"}, 1, usage_error},
    });
}

TEST_F(ToolProcess, ArgumentChecksRunInTheirOrderBeforeTheOperation)
{
    const std::string existing = (folder / "probe.json").string();
    test::write_file(existing, "{}");
    expect_cases({
        {{"compare-images", "a.png", "b.png", "c.png", "0x"}, 1, error_line("Invalid unsigned number: ")},
        {{"replay-frame", junk, "capture", out, "--draw", "4294967295"}, 1,
         error_line("Replay option exceeds its range")},
        {{"replay-frame", junk, "capture", out, "--bogus", "x"}, 1, error_line("Invalid unsigned number: x")},
        {{"replay-frame", junk, "capture", out}, 1, error_line("Not an Xbox executable")},
        {{"replay-frame", xbe, "capture", out, "--draw", "7"}, 1,
         error_line("Replay requires the verified executable")},
        // The output test comes before the executable is even opened.
        {{"probe-cpu", (folder / "absent.xbe").string(), "-", "recipe.txt", existing}, 1,
         error_line("CPU probes require a new output file")},
        {{"probe-cpu", junk, "-", "recipe.txt", (folder / "new.json").string()}, 1,
         error_line("Not an Xbox executable")},
        {{"check-cpu", junk}, 1, error_line("Not an Xbox executable")},
        {{"boot", xbe, iso, "many", out + ".json"}, 1, error_line("Invalid unsigned number: many")},
        {{"references", xbe, "0x10000", "0x1000g"}, 1, error_line("Invalid unsigned number: 1000g")},
    });
}

TEST_F(ToolProcess, AnExecutableThatIsNotTheSupportedOneIsRefusedBeforeItsOperands)
{
    // The refusal is the executable's inspection report on one line, and status 2, before
    // the bad numbers are read.
    const std::string refusal = inspection::run_inspect_command(parse_xbe(xbe, kernel_ordinal_name), builtin_target_knowledge()) + "\n";
    expect_cases({
        {{"decode", xbe, "nonsense", "1"}, 2, refusal},
        {{"analyse", xbe, "0x11000", "nonsense"}, 2, refusal},
        {{"data", xbe, "0x11000", "16"}, 2, refusal},
        {{"analyse-arguments", xbe, "0x11000", "0x11010", "99", "0"}, 2, refusal},
        {{"analyse-set", xbe, "entries.txt", "8", out}, 2, refusal},
        {{"recompile", xbe, "0x11000", "8", "out.cpp", "--replace"}, 2, refusal},
        {{"batch", xbe, "seeds.txt", "1", "1", "o.cpp", "--shards", "2"}, 2, refusal},
        {{"decode", junk, "0", "1"}, 1, error_line("Not an Xbox executable")},
        // Shader generation refuses it with its own message instead.
        {{"compile-shaders", xbe, out + ".cpp"}, 1, error_line("Shader generation requires the verified executable")},
        {{"compile-shaders", junk, out + ".cpp"}, 1, error_line("Not an Xbox executable")},
    });
}

TEST_F(ToolProcess, OutputsThatWouldReplaceAnInputAreRefused)
{
    const std::string report = (folder / "boot.json").string();
    std::filesystem::create_symlink(iso, folder / "image.link");
    expect_cases({
        {{"boot", xbe, iso, "100", xbe}, 1, error_line("Boot report cannot replace an input")},
        {{"boot", xbe, iso, "100", (folder / "." / "game.iso").string()}, 1,
         error_line("Boot report cannot replace an input")},
        {{"boot", xbe, iso, "100", report, report}, 1,
         error_line("Boot frame image cannot replace an input or the report")},
        {{"extract", iso, "default.xbe", iso}, 1, error_line("Extracted file cannot replace the disc image")},
        // The same file by another name: a hard link and a symbolic link.
        {{"extract", iso, "default.xbe", (folder / "image.link").string()}, 1,
         error_line("Extracted file cannot replace the disc image")},
        {{"boot", xbe, iso, "100", (folder / "image.link").string()}, 1, error_line("Boot report cannot replace an input")},
        {{"prepare", (folder / "disc-summary.json").string(), folder.path().string()}, 1,
         error_line("Disc preparation output cannot replace the disc image")},
    });
    EXPECT_EQ(test::read_file(iso), std::vector<std::uint8_t>({'d', 'i', 's', 'c', ' ', 'i', 'm', 'a', 'g', 'e'}));
}

TEST_F(ToolProcess, TheChecksThatRunTheGameRefuseAnyOtherExecutable)
{
    const std::string report = (folder / "boot.json").string();
    expect_cases({
        {{"boot", xbe, iso, "100", report}, 1, error_line("Loading requires the verified target executable")},
        {{"boot", xbe, iso, "0", report}, 1, error_line("Boot diagnostic budget must be 1..200000000 checkpoints")},
        {{"check-services", xbe, iso, (folder / "services").string()}, 1,
         error_line("Service checks require the verified XBE and a fresh output directory")},
        {{"probe-cpu", xbe, "-", "recipe.txt", (folder / "probe.json").string()}, 1,
         error_line("CPU probes require the supported executable")},
        {{"check-cpu", xbe}, 1, error_line("CPU diagnostics require the supported executable")},
    });
    EXPECT_FALSE(std::filesystem::exists(report));
    EXPECT_FALSE(std::filesystem::exists(folder / "services"));
    EXPECT_FALSE(std::filesystem::exists(folder / "probe.json"));
}

TEST_F(ToolProcess, TheChecksThatNeedNoGameRunAsCommands)
{
    struct Check {
        std::vector<std::string> arguments;
        const char* report;
    };
    const std::string checked = (folder / "checked").string();
    const Check checks[] = {
        {{"check-audio"},
         R"({"format":"qorn-audio-check-v1","passed":true,"game_booted":false,"audio_device_opened":false,"cases":39})"},
        {{"check-input"}, R"({"format":"qorn-input-check-v1","backend":"SDL3","passed_cases":58})"},
        {{"check-performance", checked}, R"({"format":"qorn-performance-check-v1","passed":true,"game_booted":false})"},
    };
    for (const Check& check : checks) {
        const ToolOutcome outcome = run(check.arguments);
        EXPECT_EQ(outcome.exit_code, 0) << check.arguments[0] << ": " << outcome.out;
        EXPECT_EQ(test::report_of(outcome), nlohmann::ordered_json::parse(check.report)) << check.arguments[0];
    }
    const ToolOutcome inspected = run({"inspect-performance", checked + "/capture/performance.bin", out});
    EXPECT_EQ(inspected.exit_code, 0) << inspected.out;
    EXPECT_EQ(test::report_of(inspected)["format"], "qorn-performance-summary-v1");
    expect_cases({
        {{"check-performance", checked}, 1, error_line("Use a fresh performance check directory")},
        {{"inspect-performance", checked + "/invalid.bin", out + "2"}, 1,
         error_line("Unsupported performance capture layout")},
        {{"inspect-performance", checked + "/capture/performance.bin", out}, 1,
         error_line("Use a fresh performance report directory")},
        {{"check-rolling-sound", xbe, iso, out}, 1, error_line("Rolling sound check requires the verified executable")},
    });

    // Where the host refuses hardware watches the command says so; where it allows them, the
    // crash mode ends the tool at the watched write without a report.
    const ToolOutcome watched = run({"check-memory-watch"});
    if (watched.exit_code == 1 && watched.out.find("Memory watches are unsupported on this host") != std::string::npos)
        GTEST_SKIP() << watched.out;
    EXPECT_EQ(watched.exit_code, 0) << watched.out;
    EXPECT_EQ(test::report_of(watched),
              nlohmann::ordered_json::parse(R"({"format":"qorn-memory-watch-check-v1","passed":true,)"
                                            R"("game_booted":false,"overwrite_traps":2,"released":true})"));
    const ToolOutcome crashed = run({"check-memory-watch", "--crash"});
    EXPECT_EQ(crashed.exit_code, -1) << crashed.out;
    EXPECT_EQ(crashed.out, "");
}

// A new output folder is the one that its path names with "." and ".." resolved: what is found
// absent is what is made, so a path that ends in "." or ".." neither refuses the folder that it
// has just made nor leaves folders on the way. A ".." after a link is left to the system, as
// for any other program: it leads above the link's target, never to where the name stands.
TEST_F(ToolProcess, ANewOutputFolderIsItsPathWithDotsResolved)
{
    const struct {
        const char* path;
        std::string made; // empty when the path is refused
    } cases[] = {
        {"fresh/.", "fresh"},
        {"fresh/./", "fresh"},
        {"x/y/..", "x"},
        {"existing/sub/..", ""},
        {"linked/../made", "real/made"},
        {"linked/sub/..", ""},
    };
    const std::vector<std::string> before{"existing/", "linked/", "real/", "real/inner/"};
    const std::vector<std::string> written{"capture/", "capture/performance.bin", "capture/performance.json",
                                           "capture/performance.txt", "inspected/", "inspected/performance.json",
                                           "inspected/performance.txt", "invalid.bin"};
    const std::string refused = error_line("Use a fresh performance check directory");
    int index = 0;
    for (const auto& c : cases) {
        const std::filesystem::path base = folder / ("case-" + std::to_string(index++));
        std::filesystem::create_directories(base / "existing");
        std::filesystem::create_directories(base / "real/inner");
        std::filesystem::create_directory_symlink("real/inner", base / "linked");
        const std::string argument = base.string() + "/" + c.path;

        const ToolOutcome outcome = run({"check-performance", argument});
        std::vector<std::string> expected = before;
        if (c.made.empty()) {
            EXPECT_EQ(outcome.out, refused) << c.path;
        } else {
            EXPECT_EQ(outcome.exit_code, 0) << c.path << ": " << outcome.out;
            EXPECT_EQ(test::paths_below(base / c.made), written) << c.path;
            EXPECT_EQ(run({"check-performance", argument}).out, refused) << c.path << " again";
            expected.push_back(c.made + "/");
            std::sort(expected.begin(), expected.end());
        }
        // Beside what the check wrote into its folder, nothing new is there.
        std::vector<std::string> found = test::paths_below(base);
        std::erase_if(found, [&](const std::string& path) {
            return !c.made.empty() && path.starts_with(c.made + "/") && path.size() > c.made.size() + 1;
        });
        EXPECT_EQ(found, expected) << c.path;
    }
}

TEST_F(ToolProcess, VerifyingAnAnalysisNeedsTheSupportedExecutable)
{
    expect_cases({
        {{"verify-analysis", xbe, "instructions.tsv"}, 1,
         error_line("Instruction comparison requires the supported executable")},
    });
}

// What the tool cannot use is named with the reason, never in a library's words: an argument
// that is not UTF-8 (its stray bytes shown as \x and two digits), an executable too short for
// its header, and a path that the host cannot look at.
TEST_F(ToolProcess, FailuresNameWhatAndWhy)
{
    const std::string empty = (folder / "empty.xbe").string();
    const std::string tiny = (folder / "tiny.xbe").string();
    test::write_file(empty, "");
    test::write_file(tiny, "XBEH");
    std::filesystem::create_symlink("loop", folder / "loop");
    const std::string loop = (folder / "loop").string();
    const std::string long_name = (folder / std::string(300, 'n')).string();
    const auto too_short = [](const std::string& path, int size) {
        return error_line(path + " is too short for an Xbox executable: it holds " + std::to_string(size) +
                          " bytes, and the header alone takes 376");
    };
    expect_cases({
        {{"list", iso, "caf\xE9/\xFF"}, 1, error_line("caf\\xE9/\\xFF is not UTF-8 text, so it cannot name a file")},
        {{"inspect", empty}, 1, too_short(empty, 0)},
        {{"check-image", tiny}, 1, too_short(tiny, 4)},
        {{"compile-shaders", empty, out + ".cpp"}, 1, too_short(empty, 0)},
        {{"check-performance", loop + "/x"}, 1,
         error_line("Cannot tell whether " + loop + "/x exists (Too many levels of symbolic links).")},
        {{"check-hud-upscaling", long_name}, 1, error_line("Cannot look at " + long_name + " (File name too long).")},
        {{"extract", iso, "default.xbe", loop}, 1,
         error_line("Cannot tell whether " + loop + " exists (Too many levels of symbolic links).")},
    });
}

TEST_F(ToolProcess, SessionLogOpensForEveryRunAndRecordsTheFailure)
{
    const ToolOutcome usage = run({});
    const std::string usage_log = test::session_log_of(folder.path(), usage.pid);
    EXPECT_EQ(usage_log.rfind("{\"type\":\"session_start\",\"pid\":" + std::to_string(usage.pid) + ",\"utc\":\"", 0), 0u)
        << usage_log;
    EXPECT_NE(usage_log.find(",\"command\":\"" QORN_TOOL_PATH "\"}\n"), std::string::npos) << usage_log;
    EXPECT_EQ(usage_log.substr(usage_log.find('\n') + 1), "{\"type\":\"session_end\"}\n");

    const ToolOutcome failed = run({"check-cpu", junk});
    const std::string failed_log = test::session_log_of(folder.path(), failed.pid);
    EXPECT_NE(failed_log.find("\"command\":" + json_escape(std::string(QORN_TOOL_PATH) + " check-cpu " + junk)),
              std::string::npos)
        << failed_log;
    EXPECT_NE(failed_log.find("\n{\"type\":\"error\",\"message\":\"Not an Xbox executable\"}\n"
                              "{\"type\":\"session_end\"}\n"),
              std::string::npos)
        << failed_log;
}

// An empty argument names no file: it is refused by the name that the usage gives it, before
// a command could take it for the current folder or report a failure it cannot explain.
TEST_F(ToolProcess, AnEmptyPathIsRefusedByItsNameInTheUsage)
{
    const auto empty = [](const char* name) { return error_line(std::string("The path of ") + name + " is empty"); };
    expect_cases({
        {{"compare-images", "a.png", "b.png", "", "0"}, 1, empty("NEW_DIFFERENCE")},
        {{"inspect-performance", "", out}, 1, empty("PERFORMANCE.bin")},
        {{"verify", ""}, 1, empty("XBE")},
        {{"extract", iso, "default.xbe", ""}, 1, empty("OUTPUT")},
        {{"check-movie-upscaling", out, ""}, 1, empty("MOVIE_TEXTURE_BIN")},
        {{"check-hud-upscaling", out, "a.png", "", "--warp"}, 1, empty("HUD_TEXTURE.png")},
        {{"inspect-presence", iso, "one", "two", ""}, 1, empty("CAPTURE_DIRECTORY")},
    });
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A file named as an input is read only when it is a regular one: a pipe would hold the command
// in its open until some writer came, and a device would feed it without end.
TEST_F(ToolProcess, InputsThatAreNoRegularFilesAreRefusedWithoutWaitingOnThem)
{
    const std::string pipe = (folder / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& input : {pipe, std::string("/dev/zero")}) {
        const std::string refusal = error_line(input + " is not a regular file");
        expect_cases({
            {{"inspect-performance", input, out}, 1, refusal},
            {{"inspect", input}, 1, refusal},
            {{"list", input}, 1, refusal},
            {{"compare-images", input, input, out + ".png", "0"}, 1, refusal},
        });
        EXPECT_FALSE(std::filesystem::exists(out)) << input;
        EXPECT_FALSE(std::filesystem::exists(out + ".png")) << input;
    }
}

// A recording of as many frames as a record holds, each of a millisecond, through the
// recorder's own entry points and its writer.
std::vector<std::uint8_t> full_recording()
{
    test::FakePerformanceClock clock(0);
    PerformanceRecorder recorder = clock.recorder();
    const PerformanceCounters counters{};
    start_performance_capture(recorder, "GPU", 60, 1, 1, counters);
    for (std::uint64_t frame = 1; frame <= performance_frame_capacity; ++frame) {
        clock.now += 1'000'000;
        perf_end_frame(recorder, frame, counters);
    }
    stop_performance_capture(recorder);
    recorder.record->header.operation_capacity = performance_operation_capacity;
    return performance_file_bytes(*recorder.record);
}

// Memory that a recording asks for and that the process cannot have is refused with the file
// and what it was for. Under the smallest bound of its address space (in steps of 16 MiB) that
// lets the tool inspect a small recording, it cannot also read a full one (13 MB, held twice
// while it is read); with more, the reports of a full one may still need more than it has.
// At every bound the answer is one of those refusals or the reports, never a bare "Not enough
// memory", and a refusal leaves no report folder.
TEST_F(ToolProcess, ARecordingThatMemoryCannotHoldIsRefusedWithWhatItNeeds)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any bound here";
#endif
    const auto inspect = [&](std::uint64_t kib, const std::string& recording, const std::string& reports) {
        return test::run_program("/bin/sh",
                                 {"-c", "ulimit -v \"$1\" && shift && exec \"$@\"", "sh", std::to_string(kib),
                                  QORN_TOOL_PATH, "inspect-performance", recording, reports},
                                 {{"XDG_STATE_HOME", folder.path().string()}}, folder.path());
    };
    const std::string small = (folder / "small.bin").string();
    test::write_file(small, test::seed_performance_capture());
    std::uint64_t bound = 0;
    for (std::uint64_t kib = 32 * 1024; kib <= 2048 * 1024 && bound == 0; kib += 16 * 1024)
        if (inspect(kib, small, out + "-small-" + std::to_string(kib)).exit_code == 0)
            bound = kib;
    ASSERT_NE(bound, 0u) << "the tool does not run below 2 GiB of address space";

    const std::string full = (folder / "full.bin").string();
    const std::vector<std::uint8_t> bytes = full_recording();
    test::write_file(full, bytes);
    const std::string unread = error_line("Not enough memory to read " + full + ": it needs " +
                                          std::to_string(2 * bytes.size() - sizeof(PerformanceHeader)) + " bytes");
    const std::string unreported = error_line("Not enough memory to write the reports of " + full);
    std::vector<std::string> answers;
    for (std::uint64_t kib = bound; kib <= bound + 256 * 1024; kib += 2 * 1024) {
        const std::string reports = out + "-full-" + std::to_string(kib);
        const ToolOutcome outcome = inspect(kib, full, reports);
        if (outcome.exit_code == 0)
            break;
        EXPECT_TRUE(outcome.out == unread || outcome.out == unreported) << kib << " KiB: " << outcome.out;
        EXPECT_FALSE(std::filesystem::exists(reports)) << kib << " KiB";
        if (answers.empty() || answers.back() != outcome.out)
            answers.push_back(outcome.out);
    }
    EXPECT_EQ(answers, (std::vector<std::string>{unread, unreported}));
}

// The setup refuses to update or remove an installation while its tool runs: it finds the
// tool's shared lock on its own file. The tool here waits to write its listing into a pipe
// that is full and that nobody reads yet.
TEST(ToolInUse, TheToolHoldsASharedLockOnItsOwnFileWhileItRuns)
{
    const test::TempDirectory folder;
    test::XisoBuilder disc;
    for (int index = 0; index < 200; ++index)
        disc.add_file(fmt::format("media/a-rather-long-file-name-{:03}.bin", index), "x");
    const std::string iso = disc.build().write(folder / "game.iso").string();
    const std::string pipe = (folder / "out").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opened for reading first, so that the tool's open for writing returns at once.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    struct stat tool {};
    ASSERT_EQ(::stat(QORN_TOOL_PATH, &tool), 0);

    // Its session log goes into the test's folder.
    const int pid =
        test::start_program(QORN_TOOL_PATH, {"list", iso, "media"}, {{"XDG_STATE_HOME", (folder / "state").string()}}, pipe);

    // "N: FLOCK  ADVISORY  READ PID MAJOR:MINOR:INODE 0 EOF", the device in hexadecimal.
    const std::string held = fmt::format(" FLOCK  ADVISORY  READ {} {:02x}:{:02x}:{} ", pid, major(tool.st_dev),
                                         minor(tool.st_dev), tool.st_ino);
    bool found = false;
    for (int i = 0; i < 1000 && !found; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line) && !found;)
            found = line.find(held) != std::string::npos;
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read to its end, the listing lets the tool finish.
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    std::string listing;
    char chunk[4096];
    for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;)
        listing.append(chunk, static_cast<std::size_t>(got));
    ::close(reader);
    EXPECT_EQ(test::wait_for_program(pid), 0);
    EXPECT_GT(listing.size(), 4096u) << "the listing must not fit in the pipe";
    EXPECT_TRUE(found) << held;
}

} // namespace
} // namespace qorn
