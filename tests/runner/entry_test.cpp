// The entry's restart loop and its one way out for errors: exit code 1, the error record,
// and standard error.
#include "runner/entry.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"
#include "recording/session_log.h"
#include "support/logging_child.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

int run_entry(std::vector<std::string> arguments, const RunFunction& run, bool standard_error_missing = false,
              const ErrorBox& box = host::show_error_box)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    return runner_main(static_cast<int>(argv.size()), argv.data(), run, standard_error_missing, box);
}

// Each case runs in a child process, which opens its own session log in a private folder.
TEST(RunnerEntry, RestartsWhileTheRunAsksAndPassesTheRestartFlag)
{
    const ChildRun child = run_child([] {
        std::vector<bool> calls;
        const int code = run_entry({"qorn", "--frames", "2"}, [&](int argc, char** argv, bool restart) {
            if (argc != 3 || std::string(argv[1]) != "--frames")
                std::abort();
            calls.push_back(restart);
            return calls.size() < 3 ? 4 : 0;
        });
        if (code != 0 || calls != std::vector<bool>{false, true, true})
            std::abort();
        if (run_entry({"qorn"}, [](int, char**, bool) { return 3; }) != 3)
            std::abort();
    });
    EXPECT_EQ(child.status, 0) << child.stderr_text;
    EXPECT_EQ(child.stderr_text, "");
}

TEST(RunnerEntry, AnErrorEndsTheLoopWithCode1ItsRecordAndItsLine)
{
    const ChildRun child = run_child([] {
        int calls = 0;
        const int code = run_entry({"qorn", "--hidden"}, [&](int, char**, bool) -> int {
            if (++calls == 2)
                throw std::runtime_error("Second run \"failed\"");
            return 4;
        });
        if (code != 1 || calls != 2)
            std::abort();
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.stderr_text, "Second run \"failed\"\n");
    bool logged = false;
    for (const std::string& line : child.lines)
        logged |= line == "{\"type\":\"error\",\"message\":\"Second run \\\"failed\\\"\"}";
    EXPECT_TRUE(logged);
}

TEST(RunnerEntry, ArgumentsMustBeUtf8)
{
    const ChildRun child = run_child([] {
        bool ran = false;
        const int code = run_entry({"qorn", "--xbe", "\xC3\x28"}, [&](int, char**, bool) {
            ran = true;
            return 0;
        });
        if (code != 1 || ran)
            std::abort();
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.stderr_text, "Argument 2 is not valid UTF-8 text\n");
}

// In a child: the entry of a start with `arguments`, with or without standard error, whose run
// fails or not, its error box a stand-in; then the boxes shown, the exit code and the session
// log's path, each on a line of standard error.
void run_entry_with_box(const std::vector<std::string>& arguments, bool standard_error, bool fails)
{
    const int saved = ::dup(STDERR_FILENO);
    if (!standard_error)
        ::close(STDERR_FILENO);
    // As the program's own start does, before anything opens a file.
    const bool missing = host::fill_missing_standard_streams();
    std::string boxes;
    const int code = run_entry(
        arguments,
        [&](int, char**, bool) -> int {
            if (fails)
                throw std::runtime_error("The run \"failed\"");
            return 0;
        },
        missing,
        [&](std::string_view title, std::string_view text) {
            boxes += "box " + std::string(title) + ": " + std::string(text) + "\n";
            return true;
        });
    ::dup2(saved, STDERR_FILENO);
    std::fprintf(stderr, "%scode %d\nlog %s\n", boxes.c_str(), code, session_log_path().c_str());
}

// The box of a player's start from the desktop: shown exactly when the program got no options
// and has no standard error, with the error's text and where the session log is.
TEST(RunnerEntry, TheErrorBoxIsForAStartWithoutOptionsAndWithoutStandardError)
{
    struct Case {
        std::vector<std::string> arguments;
        bool standard_error;
        bool fails;
        bool box;
    } cases[] = {
        {{"qorn"}, false, true, true},
        {{"qorn"}, true, true, false},
        {{"qorn", "--hidden"}, false, true, false},
        {{"qorn"}, false, false, false},
    };
    for (const Case& c : cases) {
        const ChildRun child = run_child([&] { run_entry_with_box(c.arguments, c.standard_error, c.fails); });
        ASSERT_EQ(child.status, 0);
        const std::size_t log_line = child.stderr_text.rfind("log ");
        ASSERT_NE(log_line, std::string::npos) << child.stderr_text;
        const std::string log = child.stderr_text.substr(log_line + 4, child.stderr_text.size() - log_line - 5);
        ASSERT_FALSE(log.empty());
        const std::string expected =
            std::string(c.fails && c.standard_error ? "The run \"failed\"\n" : "") +
            (c.box ? "box Tumblewick: The run \"failed\"\n\nDetails saved: " + log + "\n" : "") + "code " +
            (c.fails ? "1" : "0") + "\n";
        EXPECT_EQ(child.stderr_text.substr(0, log_line), expected) << c.arguments.size() << c.standard_error << c.fails;
    }
}

// A log name that another process holds already (the same second and a reused process id):
// the run keeps no log, so the box names no file, and the file there gets nothing.
TEST(RunnerEntry, ALogNameAlreadyTakenIsNeitherWrittenNorNamed)
{
    const std::string theirs = "{\"type\":\"another_process\"}";
    constexpr int seconds = 60;
    const ChildRun child = run_child(
        [] { run_entry_with_box({"qorn"}, false, true); },
        [&](const std::filesystem::path& state) {
            // Every name that this child can choose within the next minute.
            using namespace std::chrono;
            const std::filesystem::path logs = state / "qorn" / "logs";
            std::filesystem::create_directories(logs);
            const auto start = floor<std::chrono::seconds>(system_clock::now());
            for (int i = 0; i < seconds; ++i) {
                const auto now = start + std::chrono::seconds(i);
                const year_month_day date{floor<days>(now)};
                const hh_mm_ss time{now - floor<days>(now)};
                write_file(logs / fmt::format("qorn-{:04}{:02}{:02}-{:02}{:02}{:02}-{}.log",
                                              static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                              static_cast<unsigned>(date.day()), time.hours().count(),
                                              time.minutes().count(), time.seconds().count(), host::process_id()),
                           theirs + "\n");
            }
        });
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.stderr_text, "box Tumblewick: The run \"failed\"\ncode 1\nlog \n");
    EXPECT_EQ(child.lines, std::vector<std::string>(seconds, theirs));
}

} // namespace
} // namespace qorn::test
