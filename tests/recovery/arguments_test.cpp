#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fixture.h"
#include "golden.h"
#include "recovery/commands.h"

namespace qorn::test {
namespace {

using recovery::run_analyse_arguments_command;

TEST(ArgumentAnalysis, ReportsThePushesOfEveryCall) {
    TempDirectory directory;
    const Xbe image = functions_image(directory);
    const TargetKnowledge knowledge = synthetic_knowledge();
    // Three calls: a literal, a memory push (no literal) and a literal; the push of eax
    // sits behind a conditional branch, so its value is unknown.
    const std::string first = run_analyse_arguments_command(image, arguments, straight, 0, 100, knowledge);
    expect_golden("arguments_first.json", first, image.sha256);
    EXPECT_EQ(recovery::report_exit_code(first), 3);
    // The third call's second argument lies beyond an adjustment of esp.
    const std::string second = run_analyse_arguments_command(image, arguments, straight, 1, 100, knowledge);
    expect_golden("arguments_second.json", second, image.sha256);

    // A push reached on two paths is listed once, and the answer is complete.
    const std::string joined = run_analyse_arguments_command(image, two_path_push, straight, 0, 100, knowledge);
    EXPECT_NE(joined.find(R"("calls":[{"address":"0x00011967","origins_complete":true,"pushes":[{"instruction":{"address":"0x00011960","bytes":"6A55","text":"push 0x55"},"literal":"0x00000055"}]}],"complete":true})"),
              std::string::npos)
        << joined;
    EXPECT_EQ(recovery::report_exit_code(joined), 0);

    // No call to the callee: nothing to answer, so the answer is not complete.
    const std::string none = run_analyse_arguments_command(image, straight, counted_loop, 0, 100, knowledge);
    EXPECT_NE(none.find(R"("instruction_count":6,"calls":[],"complete":false})"), std::string::npos) << none;
    // A walk out of budget lists what it found but is not complete.
    const std::string cut = run_analyse_arguments_command(image, two_path_push, straight, 0, 5, knowledge);
    for (const auto& [index, limit] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{16, 100}, {0, 0}, {0, 8193}}) {
        try {
            run_analyse_arguments_command(image, two_path_push, straight, index, limit, knowledge);
            ADD_FAILURE() << index << " " << limit;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Argument index must be 0..15 and instruction limit 1..8192");
        }
    }
    EXPECT_NE(cut.find(R"("complete":false})"), std::string::npos) << cut;
}

TEST(ArgumentAnalysis, StoresOnTheStackBetweenPushAndCall) {
    TempDirectory directory;
    const Xbe image = functions_image(directory);
    recovery::InstructionDecoder decoder;
    const recovery::RecoveredFunction function =
        recovery::analyse_function(image, argument_stores, 100, decoder, synthetic_knowledge());
    struct Case {
        std::uint32_t call;
        bool complete;
        std::size_t pushes;
    };
    // [esp+4] beside the argument; [esp] onto it; [ebp-4] through another base.
    for (const Case& c : std::vector<Case>{{argument_stores + 6, true, 1}, {argument_stores + 16, false, 0},
                                           {argument_stores + 26, false, 0}}) {
        bool complete = true;
        const auto pushes = recovery::find_argument_pushes(function, c.call, 0, &complete);
        EXPECT_EQ(complete, c.complete) << std::hex << c.call;
        EXPECT_EQ(pushes.size(), c.pushes) << std::hex << c.call;
    }
}

} // namespace
} // namespace qorn::test
