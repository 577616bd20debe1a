// The entry run in this process with a target knowledge that takes a synthetic executable
// for the supported one, so that commands get past the refusal of other executables.
#include "cli/tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/text.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"

namespace qorn::cli {
namespace {

struct Outcome {
    int status;
    std::string out;
};

class VerifiedTarget : public ::testing::Test {
protected:
    // The session log of this process goes to a folder of the suite, not the user's.
    static void SetUpTestSuite()
    {
        // Set up once, before the first test, and kept until the last one has ended, so the folder
        // outlives every command that these tests run in this process.
        state_ = new test::TempDirectory;
        ::setenv("XDG_STATE_HOME", state_->path().c_str(), 1);
    }

    static void TearDownTestSuite()
    {
        delete state_;
        state_ = nullptr;
    }

    VerifiedTarget()
    {
        // The knowledge is made from the same bytes that are written to disk. If the two differed,
        // the commands would refuse the file before reaching what these tests examine.
        const test::BuiltXbe built = test::XbeBuilder().build();
        built.write(xbe);
        knowledge = test::knowledge_for_executable(built.bytes);
    }

    // Calls the tool's entry in this process and captures what it prints by pointing descriptor 1
    // at a file. The program name is inserted before the argument pointers are collected, because
    // a later insertion could move the strings.
    Outcome run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "qorn-tool");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        const std::filesystem::path capture = folder / "out.txt";
        // Text that is still buffered from before belongs to the real standard output and would
        // otherwise end up in the capture.
        std::fflush(stdout);
        const int saved = ::dup(1);
        // Truncating lets one test call run repeatedly without seeing the output of the call
        // before.
        const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, 1);
        const int status = run_tool(static_cast<int>(argv.size()), argv.data(), knowledge);
        // Has to happen before descriptor 1 is restored, or the buffered rest of the command's
        // output would miss the file.
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(file);
        std::ifstream in(capture, std::ios::binary);
        return {status, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    }

    static std::string error_line(std::string_view message) { return "{\"error\":" + json_escape(message) + "}\n"; }

    static test::TempDirectory* state_;
    test::TempDirectory folder;
    // Initialized from the folder, which therefore has to be declared first. It is a string
    // because it is passed as a command argument.
    std::string xbe = (folder / "game.xbe").string();
    TargetKnowledge knowledge;
};

test::TempDirectory* VerifiedTarget::state_ = nullptr;

TEST_F(VerifiedTarget, GatedCommandsReadTheirNumbersOnceTheExecutableIsAccepted)
{
    const std::string range = error_line("Argument index must be 0..15 and instruction limit 1..8192");
    // Each command gets past the check of the executable and fails on what comes after it. The
    // range rows lie just outside the limits: index 16, and instruction limits 0 and 8193. A bare
    // 0x is refused with nothing after the colon, because no digits follow the prefix.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
    } cases[] = {
        {{"decode", xbe, "0x00011000", "16"}, 1, error_line("Decode range leaves the code section")},
        {{"decode", xbe, "zz", "16"}, 1, error_line("Invalid unsigned number: zz")},
        {{"analyse", xbe, "0x00011000", "0x"}, 1, error_line("Invalid unsigned number: ")},
        {{"analyse-arguments", xbe, "0x00011000", "0x00011010", "16", "8192"}, 1, range},
        {{"analyse-arguments", xbe, "0x00011000", "0x00011010", "0", "0"}, 1, range},
        {{"analyse-arguments", xbe, "0x00011000", "0x00011010", "0", "8193"}, 1, range},
        // The index and the limit are checked before the callee, and the callee before the entry.
        {{"analyse-arguments", xbe, "entry?", "callee?", "16", "1"}, 1, range},
        {{"analyse-arguments", xbe, "entry?", "callee?", "1", "1"}, 1, error_line("Invalid unsigned number: callee?")},
        // The replay starts with the captured image, which this capture lacks.
        {{"replay-frame", xbe, "capture", "out", "--draw", "3"}, 1,
         error_line("Image decoder failed: capture/frame.png: No such file or directory")},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(c.arguments);
        // Every row has at least three arguments, so index 2 is valid in the failure text.
        EXPECT_EQ(outcome.status, c.status) << c.arguments[0] << " " << c.arguments[2];
        EXPECT_EQ(outcome.out, c.out) << c.arguments[0] << " " << c.arguments[2];
    }
}

TEST_F(VerifiedTarget, AnIncompleteArgumentAnalysisEndsWithStatusThree)
{
    // Index 15 and limit 8192 are the largest accepted values, the counterpart of the refused rows
    // above. The analysis itself runs but reports that it is not complete, which gives status 3
    // and not the 1 of an error.
    const Outcome outcome = run({"analyse-arguments", xbe, "0x00011000", "0x00011010", "15", "8192"});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.out.rfind("{\"format\":\"qorn-arguments-v1\",", 0), 0u) << outcome.out;
    // Matched in pieces because the elapsed time that follows changes with each run.
    EXPECT_NE(outcome.out.find("\"complete\":false,\"elapsed_ms\":"), std::string::npos) << outcome.out;
}

} // namespace
} // namespace qorn::cli
