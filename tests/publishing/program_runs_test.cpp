// The real programs at the steps of their writes where a signal, a full file-size limit or
// another run can meet them: each child is held by a tracer as it returns from the creation or
// the move of a staged temporary (support/held_program.h), and then gets a real signal or goes
// on into a real failure. What a run made goes when it cannot finish, and only that. Also the
// names that the programs write near the host's limit, and what they say when the output path
// cannot be used.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "runner_process.h"
#include "support/held_program.h"
#include "support/image_inputs.h"
#include "support/inspection_fixture.h"
#include "support/temp_directory.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t large_sector = 2048;
constexpr std::uint32_t large_size = 8 << 20;
constexpr rlim_t small_limit = 64 << 10;
// The installs' game image is twice as large as this limit, which every file of the setup's
// payload stays below: the copy of the image is the write that meets it, or, without one, the
// setup's copy of itself (the uninstaller).
constexpr std::size_t game_padding = 16 << 20;
constexpr rlim_t install_limit = 8 << 20;

std::string text_of(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string signal_name(int signal)
{
    return signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
}

// The tool's line for a failure with this message (one without characters to escape).
std::string error_line(const std::string& message)
{
    return "{\"error\":\"" + message + "\"}\n";
}

std::vector<std::string> with_prefix(const std::string& prefix, const std::vector<std::string>& paths)
{
    std::vector<std::string> out{prefix};
    for (const std::string& path : paths)
        out.push_back(prefix + path);
    return out;
}

class ProgramRuns : public ::testing::Test {
protected:
    ProgramRuns()
    {
        // A small file, and a large one whose bytes the image holds as a hole.
        XisoBuilder builder;
        builder.add_file("small.bin", "the small file");
        builder.add_entry("large.bin", large_sector, large_size, xiso_normal_file);
        builder.build().write(iso);
        fs::resize_file(iso, std::uint64_t{large_sector} * xiso_sector_size + large_size);
        fs::create_directories(work);
        fs::create_directories(folder / "state");
    }

    ChildProgram tool(std::vector<std::string> arguments, rlim_t limit = RLIM_INFINITY) const
    {
        return {QORN_TOOL_PATH, std::move(arguments),
                {{"XDG_STATE_HOME", (folder / "state").string()}, {"SDL_VIDEO_DRIVER", "offscreen"}},
                folder / "out.txt", folder / "err.txt", limit};
    }

    ChildProgram setup(std::vector<std::string> arguments, rlim_t limit = RLIM_INFINITY) const
    {
        return {QORN_SETUP_PATH, std::move(arguments),
                {{"HOME", (folder / "home").string()},
                 {"XDG_DATA_HOME", (folder / "home/data").string()},
                 {"XDG_CONFIG_HOME", (folder / "home/config").string()},
                 {"XDG_STATE_HOME", (folder / "state").string()},
                 {"DISPLAY", ""},
                 {"WAYLAND_DISPLAY", ""},
                 {"SDL_VIDEO_DRIVER", "dummy"}},
                folder / "out.txt", folder / "err.txt", limit};
    }

    // The same programs built with the inspection fixture as their release, for the installs.
    ChildProgram fixture_tool(std::vector<std::string> arguments, rlim_t limit = RLIM_INFINITY) const
    {
        ChildProgram child = tool(std::move(arguments), limit);
        child.program = QORN_FIXTURE_TOOL_PATH;
        return child;
    }

    ChildProgram fixture_setup(std::vector<std::string> arguments, rlim_t limit = RLIM_INFINITY) const
    {
        ChildProgram child = setup(std::move(arguments), limit);
        child.program = QORN_SETUP_FIXTURE_PATH;
        return child;
    }

    // The wait status; the process id in `started` when asked for.
    int run(const ChildProgram& child, pid_t* started = nullptr) const
    {
        const pid_t pid = start_child(child);
        if (started != nullptr)
            *started = pid;
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return status;
    }

    std::string out() const { return text_of(folder / "out.txt"); }
    std::string err() const { return text_of(folder / "err.txt"); }

    // The program with a worker thread beside its main one, which publishes into a new folder.
    ChildProgram worker_program() const
    {
        ChildProgram program;
        program.program = QORN_WORKER_PROGRAM_PATH;
        program.arguments = {(work / "new/report").string()};
        program.out = folder / "out.txt";
        program.err = folder / "err.txt";
        return program;
    }

    // A performance recording and the check's own files, by the tool.
    fs::path recording()
    {
        if (!fs::exists(folder / "check")) {
            EXPECT_EQ(exit_code_of(run(tool({"check-performance", (folder / "check").string()}))), 0) << out();
        }
        return folder / "check/capture/performance.bin";
    }

    // The fixture's release on a disc with padding beside it.
    fs::path game_image() const
    {
        const fs::path image = folder / "game.iso";
        if (!fs::exists(image)) {
            XisoBuilder disc = inspection_fixture_disc();
            disc.add_file("padding.bin", std::vector<std::uint8_t>(game_padding, 0x5A));
            disc.build().write(image);
        }
        return image;
    }

    TempDirectory folder;
    const fs::path iso = folder / "disc.iso";
    // Where the runs write; everything in it is theirs.
    const fs::path work = folder / "work";
};

// A stop signal while a write is in flight removes the staged temporary, the folders made
// for it and a new output folder with what was published into it; then the signal ends the
// program as it would have, and the same run made again succeeds.
TEST_F(ProgramRuns, AStopSignalDuringAWriteLeavesNothingOfTheRun)
{
    const std::string new_file = (work / "new/a/out.bin").string();
    const std::string new_folder = (work / "new/a/report").string();
    const fs::path picture = folder / "picture.png";
    write_file(picture, seed_png());
    const struct {
        const char* name;
        ChildProgram child;
        HeldCall call;
        int count;
        int signal;
    } cases[] = {
        {"extract, SIGTERM", tool({"extract", iso.string(), "large.bin", new_file}), HeldCall::temporary_created, 1,
         SIGTERM},
        {"extract, SIGINT", tool({"extract", iso.string(), "large.bin", new_file}), HeldCall::temporary_created, 1,
         SIGINT},
        {"extract, SIGHUP", tool({"extract", iso.string(), "large.bin", new_file}), HeldCall::temporary_created, 1,
         SIGHUP},
        {"inspection, at its second report", tool({"inspect-performance", recording().string(), new_folder}),
         HeldCall::temporary_moved, 2, SIGTERM},
        {"inspection, at its first report", tool({"inspect-performance", recording().string(), new_folder}),
         HeldCall::temporary_created, 1, SIGINT},
        {"check, in the inspection's folder within its own", tool({"check-performance", new_folder}),
         HeldCall::temporary_created, 4, SIGTERM},
        {"setup preview", setup({"--preview", (work / "new/a/preview.bmp").string()}), HeldCall::temporary_created, 1,
         SIGTERM},
        {"image comparison", tool({"compare-images", picture.string(), picture.string(), new_file, "0"}),
         HeldCall::temporary_created, 1, SIGTERM},
    };
    for (const auto& c : cases) {
        HeldChild child(c.child, c.call, c.count);
        ASSERT_TRUE(child.held()) << c.name << ": " << out() << err();
        EXPECT_EQ(c.call == HeldCall::temporary_created, fs::exists(child.named())) << c.name;
        child.release(c.signal);
        const int status = child.wait();
        EXPECT_EQ(ending_signal_of(status), c.signal) << c.name << ": " << exit_code_of(status) << " " << out();
        EXPECT_EQ(paths_below(work), std::vector<std::string>{}) << c.name;

        EXPECT_EQ(exit_code_of(run(c.child)), 0) << c.name << ": the rerun is refused: " << out() << err();
        fs::remove_all(work / "new");
    }
}

// The folders made for a file go from the walk that made them to the file's own names, each
// list in a place of its own for the handler. The memory allocator gives a list of this size
// back to the system at once, which is where the tracer holds the tool: between the two places
// the folders are in one or both, never in neither.
TEST_F(ProgramRuns, AStopSignalWhileTheFoldersChangeHandsLeavesNone)
{
    fs::path deepest = work / "deep";
    for (int level = 0; level < 250; ++level)
        deepest /= "level-" + std::to_string(1000 + level);
    ChildProgram extract = tool({"extract", iso.string(), "small.bin", (deepest / "out.bin").string()});
    // A fixed threshold, so that every large block is mapped on its own; the checked build's
    // allocator returns a freed block at once only without its quarantine.
    extract.variables.emplace_back("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=65536");
    extract.variables.emplace_back("ASAN_OPTIONS", "quarantine_size_mb=0");
    HeldChild child(extract, HeldCall::folder_creation, 1, deepest.string());
    ASSERT_TRUE(child.held()) << out();
    ASSERT_TRUE(child.hold_again(HeldCall::memory_release)) << out();
    child.release(SIGTERM);
    EXPECT_EQ(ending_signal_of(child.wait()), SIGTERM) << out();
    EXPECT_TRUE(fs::is_empty(work)) << paths_below(work).size() << " names left";
}

// A stop signal that the program was started with ignored (under nohup, say) stays ignored:
// the write goes on to its end.
TEST_F(ProgramRuns, AStopSignalStartedIgnoredLetsTheWriteFinish)
{
    const fs::path target = work / "new/a/out.bin";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ChildProgram extract = tool({"extract", iso.string(), "small.bin", target.string()});
        extract.ignored_signals = {signal};
        HeldChild child(extract, HeldCall::temporary_created);
        ASSERT_TRUE(child.held()) << signal << ": " << out() << err();
        child.release(signal);
        const int status = child.wait();
        EXPECT_EQ(exit_code_of(status), 0) << signal << ": " << ending_signal_of(status) << " " << out();
        EXPECT_EQ(text_of(target), "the small file") << signal;
        fs::remove_all(work / "new");
    }
}

std::string too_large(const fs::path& file)
{
    return "Cannot write " + file.string() + " (File too large).";
}

std::string last_line(const std::string& text)
{
    const std::size_t start = text.rfind('\n', text.size() < 2 ? 0 : text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

// With the file-size limit reached, the write fails with a message that names the file and the
// reason instead of ending the program, and the failure removes what the run made.
TEST_F(ProgramRuns, AWritePastTheFileSizeLimitFailsWithTheFileAndTheReason)
{
    const fs::path extracted = work / "new/a/out.bin";
    const int extraction = run(tool({"extract", iso.string(), "large.bin", extracted.string()}, small_limit));
    EXPECT_EQ(exit_code_of(extraction), 1) << ending_signal_of(extraction);
    EXPECT_EQ(out(), error_line(too_large(extracted)));
    EXPECT_EQ(paths_below(work), std::vector<std::string>{});

    const fs::path preview = work / "new/a/preview.bmp";
    const int previewed = run(setup({"--preview", preview.string()}, small_limit));
    EXPECT_EQ(exit_code_of(previewed), 1) << ending_signal_of(previewed);
    EXPECT_EQ(err(), too_large(preview) + "\n");
    EXPECT_EQ(paths_below(work), std::vector<std::string>{});

    // The installs name the file that the copy of the image was to become.
    const fs::path installation = work / "new/inst";
    const int copied = run(fixture_tool(
        {"install-files", game_image().string(), installation.string(), "--copy-disc"}, install_limit));
    EXPECT_EQ(exit_code_of(copied), 1) << ending_signal_of(copied);
    EXPECT_EQ(last_line(out()), error_line(too_large(installation / "data/local/game.iso"))) << out();
    EXPECT_EQ(paths_below(work), std::vector<std::string>{});

    // The setup's as well, where it writes them in its staging folder, which is gone by then.
    const int installed = run(
        fixture_setup({"--silent-install", game_image().string(), installation.string(), "--no-register"}, install_limit));
    EXPECT_EQ(exit_code_of(installed), 1) << ending_signal_of(installed);
    EXPECT_EQ(err(), too_large(installation / "data/local/game.iso") + "\n");
    EXPECT_EQ(paths_below(work), std::vector<std::string>{});
    // So does its unpack of the application, whose first file exceeds the small limit.
    const int unpacked = run(fixture_setup(
        {"--silent-install", game_image().string(), installation.string(), "--no-register", "--reference-disc"},
        small_limit));
    EXPECT_EQ(exit_code_of(unpacked), 1) << ending_signal_of(unpacked);
    EXPECT_EQ(err(), too_large(installation / "qorn") + "\n");
    EXPECT_EQ(paths_below(work), std::vector<std::string>{});
    // And its copy of itself as the uninstaller, many MiB larger than any file of the payload.
    const int uninstaller = run(fixture_setup(
        {"--silent-install", game_image().string(), installation.string(), "--no-register", "--reference-disc"},
        install_limit));
    EXPECT_EQ(exit_code_of(uninstaller), 1) << ending_signal_of(uninstaller);
    EXPECT_EQ(err(), "Cannot prepare the uninstaller (Cannot write " + (installation / "Uninstall").string() +
                         " (File too large)).\n");
    EXPECT_EQ(paths_below(work), std::vector<std::string>{});
}

// Run A makes a folder on the way to its output, run B writes beside it into the same folder
// and finishes, then A fails or is stopped: A's own output goes, B's and the folder they
// share stay.
TEST_F(ProgramRuns, ARunThatCannotFinishRemovesOnlyWhatItMade)
{
    const fs::path checked = folder / "check";
    recording();
    const std::vector<std::string> check_files = paths_below(checked);
    const auto report_limit = static_cast<rlim_t>(fs::file_size(checked / "inspected/performance.txt"));
    ASSERT_GT(fs::file_size(checked / "inspected/performance.json"), report_limit);
    const std::string top = (work / "top").string();
    const struct {
        const char* name;
        ChildProgram a;
        HeldCall call;
        ChildProgram b;
        int signal; // 0: A goes on into its failure
        std::vector<std::string> left;
    } cases[] = {
        {"a report folder that fails",
         tool({"inspect-performance", recording().string(), top + "/a"}, report_limit), HeldCall::temporary_moved,
         tool({"check-performance", top + "/b"}), 0, with_prefix("top/", with_prefix("b/", check_files))},
        {"a report folder that is stopped", tool({"inspect-performance", recording().string(), top + "/a"}),
         HeldCall::temporary_moved, tool({"check-performance", top + "/b"}), SIGTERM,
         with_prefix("top/", with_prefix("b/", check_files))},
        {"a file that fails", tool({"extract", iso.string(), "large.bin", top + "/a/b/out.bin"}, small_limit),
         HeldCall::temporary_created, tool({"extract", iso.string(), "small.bin", top + "/a/c/out.bin"}), 0,
         {"top/", "top/a/", "top/a/c/", "top/a/c/out.bin"}},
        {"a file that is stopped", tool({"extract", iso.string(), "large.bin", top + "/a/b/out.bin"}),
         HeldCall::temporary_created, tool({"extract", iso.string(), "small.bin", top + "/a/c/out.bin"}), SIGHUP,
         {"top/", "top/a/", "top/a/c/", "top/a/c/out.bin"}},
        // The installs' folders go only while they are empty, and B's file is in them.
        {"game files that fail",
         fixture_tool({"install-files", game_image().string(), top + "/a", "--copy-disc"}, install_limit),
         HeldCall::installing_opened, tool({"extract", iso.string(), "small.bin", top + "/a/data/b/out.bin"}), 0,
         {"top/", "top/a/", "top/a/data/", "top/a/data/b/", "top/a/data/b/out.bin"}},
        {"an installation that fails",
         fixture_setup({"--silent-install", game_image().string(), top + "/a", "--no-register"}, install_limit),
         HeldCall::installing_opened, tool({"extract", iso.string(), "small.bin", top + "/a/b/out.bin"}), 0,
         {"top/", "top/a/", "top/a/b/", "top/a/b/out.bin"}},
    };
    for (const auto& c : cases) {
        HeldChild a(c.a, c.call);
        ASSERT_TRUE(a.held()) << c.name << ": " << out();
        EXPECT_EQ(exit_code_of(run(c.b)), 0) << c.name << ": " << out();
        a.release(c.signal);
        const int status = a.wait();
        if (c.signal == 0)
            EXPECT_EQ(exit_code_of(status), 1) << c.name << ": " << ending_signal_of(status);
        else
            EXPECT_EQ(ending_signal_of(status), c.signal) << c.name;
        EXPECT_EQ(paths_below(work), c.left) << c.name;
        fs::remove_all(work / "top");
    }
}

// Once the game files are in the setup's staging folder they go with it: a stop signal while
// the uninstaller is copied there, after them, leaves nothing of the install, and the same
// install run again succeeds.
TEST_F(ProgramRuns, AStopSignalAfterTheGameFilesLeavesNothingOfTheInstall)
{
    const fs::path installation = work / "new/inst";
    const ChildProgram install =
        fixture_setup({"--silent-install", game_image().string(), installation.string(), "--no-register"});
    HeldChild child(install, HeldCall::temporary_created);
    while (child.held() && !fs::path(child.named()).filename().string().starts_with("Uninstall."))
        if (!child.hold_again(HeldCall::temporary_created))
            break;
    ASSERT_TRUE(child.held()) << out() << err();
    const fs::path staging = fs::path(child.named()).parent_path();
    ASSERT_EQ(paths_below(staging / "data/local"), (std::vector<std::string>{"default.xbe", "game.iso", "settings.cfg"}));
    child.release(SIGTERM);
    EXPECT_EQ(ending_signal_of(child.wait()), SIGTERM) << out() << err();
    EXPECT_EQ(paths_below(work), std::vector<std::string>{});

    EXPECT_EQ(exit_code_of(run(install)), 0) << out() << err();
    EXPECT_TRUE(fs::exists(installation / "data/local/game.iso"));
}

// Run B finds the folder that run A made on the way to its output and is about to make its
// own folder in it when A fails or is stopped and removes that folder, empty as it still is:
// B makes it again and finishes, and it is B's now.
TEST_F(ProgramRuns, AParentThatAnotherRunRemovesMeanwhileIsMadeAgain)
{
    const fs::path top = work / "top";
    recording();
    const std::vector<std::string> check_files = paths_below(folder / "check");
    const struct {
        const char* name;
        ChildProgram a;
        int signal; // 0: A goes on into its failure
        ChildProgram b;
        std::vector<std::string> left;
    } cases[] = {
        {"a file beside a run that fails",
         tool({"extract", iso.string(), "large.bin", (top / "a/out.bin").string()}, small_limit), 0,
         tool({"extract", iso.string(), "small.bin", (top / "b/out.bin").string()}),
         {"top/", "top/b/", "top/b/out.bin"}},
        {"a new folder beside a run that is stopped",
         tool({"extract", iso.string(), "large.bin", (top / "a/out.bin").string()}), SIGTERM,
         tool({"check-performance", (top / "b").string()}), with_prefix("top/", with_prefix("b/", check_files))},
    };
    for (const auto& c : cases) {
        HeldChild a(c.a, HeldCall::temporary_created);
        ASSERT_TRUE(a.held()) << c.name << ": " << out();
        HeldChild b(c.b, HeldCall::folder_creation, 1, (top / "b").string());
        ASSERT_TRUE(b.held()) << c.name << ": " << out();
        a.release(c.signal);
        a.wait();
        ASSERT_FALSE(fs::exists(top)) << c.name;
        b.release(0);
        EXPECT_EQ(exit_code_of(b.wait()), 0) << c.name << ": " << out();
        EXPECT_EQ(paths_below(work), c.left) << c.name;
        fs::remove_all(top);
    }
}

// A check that starts the window library takes a stop signal as a request to stop, as the
// runner does: it fails with the signal's name (exit code 1), and its folder goes.
TEST_F(ProgramRuns, ACheckWithTheWindowLibraryUpStopsAndFails)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int signal;
    } cases[] = {
        {"image blit", {"check-image-blit", (work / "blit").string()}, SIGTERM},
        {"image blit", {"check-image-blit", (work / "blit").string()}, SIGINT},
        {"interface upscaling", {"check-hud-upscaling", (work / "hud").string()}, SIGTERM},
        {"interface upscaling", {"check-hud-upscaling", (work / "hud").string()}, SIGHUP},
        {"movie upscaling, whose folder a failure keeps",
         {"check-movie-upscaling", (work / "movie").string()}, SIGINT},
    };
    for (const auto& c : cases) {
        HeldChild child(tool(c.arguments), HeldCall::temporary_created);
        ASSERT_TRUE(child.held()) << c.name << ": " << out();
        child.release(c.signal);
        const int status = child.wait();
        EXPECT_EQ(exit_code_of(status), 1) << c.name << ": " << ending_signal_of(status);
        EXPECT_EQ(out(), error_line("Stopped by " + signal_name(c.signal))) << c.name;
        EXPECT_EQ(paths_below(work), std::vector<std::string>{}) << c.name;
    }
}

// A second stop signal while the first one's removal is under way goes to another thread,
// since the thread that removes holds it back: it waits there for the removal, which then ends
// the process as the first signal asked. The tracer holds the removal at its first name.
TEST_F(ProgramRuns, ASecondStopSignalWaitsForTheFirstRemoval)
{
    const ChildProgram program = worker_program();
    for (const int second : {SIGINT, SIGTERM, SIGHUP}) {
        HeldChild child(program, HeldCall::temporary_created);
        ASSERT_TRUE(child.held()) << err();
        ASSERT_TRUE(child.hold_again(HeldCall::name_removal, 1, SIGTERM)) << err();
        EXPECT_TRUE(child.named().ends_with(".tmp")) << child.named();
        ASSERT_EQ(::kill(child.pid(), second), 0);
        // Taken by the worker, which is not held; generous for a loaded machine.
        for (int turn = 0; turn < 6000 && process_signal_pending(child.pid(), second); ++turn)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(process_signal_pending(child.pid(), second)) << "no thread took the second signal";
        child.release(0);
        const int status = child.wait();
        EXPECT_EQ(ending_signal_of(status), SIGTERM) << second << ": " << exit_code_of(status) << " " << err();
        EXPECT_EQ(paths_below(work), std::vector<std::string>{}) << second;
        fs::remove_all(work / "new");
    }
}

// The first stop signal may come on the worker while the main thread is in the middle of its
// write, or as the main thread's last hold of the stop signals gives way before it ends: a
// second one that the main thread takes then waits for the end, and never lets it go on to end
// the process with its own exit code while the worker removes what the run made. The tracer
// holds the main thread at that step and the worker at the first name of its removal.
TEST_F(ProgramRuns, AStopSignalWhileAnotherThreadEndsTheRunWaitsForTheEnd)
{
    const struct {
        const char* step;
        std::vector<HeldCall> calls;
    } steps[] = {
        {"in its write", {HeldCall::temporary_created}},
        {"as its last hold goes", {HeldCall::temporary_moved, HeldCall::signals_let_through}},
    };
    for (const auto& step : steps)
        for (const int second : {SIGINT, SIGTERM, SIGHUP}) {
            const std::string name = std::string(step.step) + ", signal " + std::to_string(second);
            HeldChild child(worker_program(), TracedThreads::all);
            for (const HeldCall call : step.calls) {
                ASSERT_TRUE(child.hold_again(call)) << name << ": " << err();
            }
            const pid_t main_thread = child.pid();
            const std::vector<pid_t> workers = child.other_threads();
            ASSERT_EQ(workers.size(), 1u) << name;
            ASSERT_TRUE(child.hold_thread(workers[0], HeldCall::name_removal, 1, SIGTERM)) << name << ": " << err();
            EXPECT_TRUE(child.named().starts_with((work / "new/report/report.json").string())) << child.named();
            EXPECT_TRUE(child.hold_thread(main_thread, HeldCall::signal_wait, 1, second))
                << name << ": the main thread went on to its own end";
            const int status = child.wait(std::chrono::seconds(60));
            EXPECT_EQ(ending_signal_of(status), SIGTERM) << name << ": " << exit_code_of(status) << " " << err();
            EXPECT_EQ(paths_below(work), std::vector<std::string>{}) << name;
            fs::remove_all(work / "new");
        }
}

// The runner's settings capture stops as a run of the game does, at its next look at the
// window's events, and its folder goes with the pictures taken so far.
TEST_F(ProgramRuns, TheRunnersSettingsCaptureStopsAndLeavesNothing)
{
    const RunnerInstall install(QORN_RUNNER_PATH);
    const fs::path capture = work / "capture";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const ChildProgram runner{install.program(),
                                  {"--settings-capture", capture.string()},
                                  {{"HOME", install.home().string()},
                                   {"XDG_STATE_HOME", install.state().string()},
                                   {"XDG_CACHE_HOME", (install.home() / ".cache").string()},
                                   {"XDG_CONFIG_HOME", ""},
                                   {"XDG_DATA_HOME", ""},
                                   {"DISPLAY", ""},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"SDL_AUDIO_DRIVER", "dummy"},
                                   {"SDL_VIDEO_DRIVER", "offscreen"}},
                                  folder / "out.txt",
                                  folder / "err.txt"};
        HeldChild child(runner, HeldCall::temporary_created);
        ASSERT_TRUE(child.held()) << err();
        child.release(signal);
        const int status = child.wait();
        EXPECT_EQ(exit_code_of(status), 1) << ending_signal_of(status);
        EXPECT_EQ(err(), "The settings capture was stopped before it was complete\n");
        EXPECT_EQ(paths_below(work), std::vector<std::string>{});
    }
}

// A name up to the host's limit is written: its temporary keeps within the limit by giving up
// the end of the stem, whole characters at a time, and never the folder.
TEST_F(ProgramRuns, AnOutputNameUpToTheLimitIsWritten)
{
    std::string accented = "a";
    while (accented.size() < 249)
        accented += "\xC3\xA9";
    for (const std::string& name : {std::string(240, 'y'), accented, std::string(255, 'z')}) {
        const fs::path target = work / name;
        HeldChild child(tool({"extract", iso.string(), "small.bin", target.string()}), HeldCall::temporary_created);
        ASSERT_TRUE(child.held()) << name.size() << ": " << out();
        const fs::path temporary = child.named();
        EXPECT_EQ(temporary.parent_path(), work);
        const std::string staged = temporary.filename().string();
        EXPECT_LE(staged.size(), 255u) << staged;
        ASSERT_GT(staged.size(), 21u);
        EXPECT_TRUE(staged.ends_with(".tmp")) << staged;
        const std::string stem = staged.substr(0, staged.size() - 21);
        EXPECT_TRUE(name.starts_with(stem)) << staged;
        EXPECT_GE(stem.size() + 1, std::min<std::size_t>(name.size(), 255 - 21)) << staged;
        if (stem.size() < name.size()) {
            EXPECT_NE(static_cast<unsigned char>(name[stem.size()]) & 0xC0, 0x80) << "cut inside a character";
        }
        child.release(0);
        EXPECT_EQ(exit_code_of(child.wait()), 0) << name.size() << ": " << out();
        EXPECT_EQ(text_of(target), "the small file") << name.size();
        EXPECT_EQ(paths_below(work), std::vector<std::string>{name});
        fs::remove(target);
    }
    // The picture and its description beside it, five bytes longer.
    const std::string picture = std::string(236, 'p') + ".bmp";
    EXPECT_EQ(exit_code_of(run(setup({"--preview", (work / picture).string()}))), 0) << err();
    EXPECT_EQ(paths_below(work), (std::vector<std::string>{picture, picture + ".json"}));
}

// Why the host refused what an operation does; empty when it did not refuse.
std::string reason_of(bool failed)
{
    return failed ? std::strerror(errno) : std::string();
}

// An output path that cannot be used is named in a sentence that says what could not be done
// and why, and the run leaves nothing.
TEST_F(ProgramRuns, AnOutputPathThatCannotBeUsedIsNamedWithTheReason)
{
    fs::create_directory_symlink("loop", folder / "loop");
    const std::string too_long(300, 'x');
    const fs::path looped = folder / "loop/out";
    const fs::path long_folder = work / "new" / too_long;
    const fs::path long_file = work / too_long;
    struct Case {
        ChildProgram child;
        std::string message;
    };
    std::vector<Case> cases = {
        {tool({"check-performance", looped.string()}),
         "Cannot tell whether " + looped.string() + " exists (Too many levels of symbolic links)."},
        {tool({"extract", iso.string(), "small.bin", looped.string()}),
         "Cannot tell whether " + looped.string() + " exists (Too many levels of symbolic links)."},
        {tool({"check-performance", long_folder.string()}),
         "Cannot create the folder " + long_folder.string() + " (File name too long)."},
        {tool({"extract", iso.string(), "small.bin", long_file.string()}),
         "Cannot tell whether " + long_file.string() + " exists (File name too long)."},
    };
    // A system folder that takes no new names, not even from the superuser.
    const std::string refused_folder = reason_of(::mkdir("/sys/qorn-probe", 0777) != 0);
    const int probe = ::open("/sys/qorn-probe.tmp", O_WRONLY | O_CREAT | O_EXCL, 0600);
    const std::string refused_file = reason_of(probe < 0);
    if (refused_folder.empty())
        ::rmdir("/sys/qorn-probe");
    if (probe >= 0) {
        ::close(probe);
        ::unlink("/sys/qorn-probe.tmp");
    }
    if (!refused_folder.empty())
        cases.push_back({tool({"check-performance", "/sys/qorn-new"}),
                         "Cannot create the folder /sys/qorn-new (" + refused_folder + ")."});
    if (!refused_file.empty())
        cases.push_back({tool({"extract", iso.string(), "small.bin", "/sys/qorn-out.bin"}),
                         "Cannot create output file /sys/qorn-out.bin (" + refused_file + ")."});
    for (const Case& c : cases) {
        EXPECT_EQ(exit_code_of(run(c.child)), 1) << c.message;
        EXPECT_EQ(out(), error_line(c.message));
        EXPECT_EQ(paths_below(work), std::vector<std::string>{}) << c.message;
    }
}

} // namespace
} // namespace qorn::test
