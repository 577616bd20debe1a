// The entry's restart loop and its one way out for errors: exit code 1, the error record,
// and standard error.
#include "runner/entry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/logging_child.h"

namespace qorn::test {
namespace {

int run_entry(std::vector<std::string> arguments, const RunFunction& run)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    return runner_main(static_cast<int>(argv.size()), argv.data(), run);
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
    EXPECT_EQ(child.stderr_text, "Invalid UTF-8 text\n");
}

} // namespace
} // namespace qorn::test
