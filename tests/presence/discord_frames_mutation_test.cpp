// Seeded mutations of a stream from the desktop client: every mutant is handled or ends the
// connection, the same whether it arrives in pieces or whole (see
// support/discord_frame_inputs.h).
#include <gtest/gtest.h>

#include <cstring>

#include "support/discord_frame_inputs.h"
#include "support/mutation.h"

namespace qorn {
namespace {

TEST(DiscordFramesMutation, MutantsAreHandledOrRefusedCleanly)
{
    const std::vector<std::uint8_t> seed = test::seed_discord_stream();
    ASSERT_EQ(test::check_discord_frames_input(seed), "");
    // The headers of the frames: their opcodes and lengths.
    std::vector<std::size_t> hot;
    for (std::size_t at = 0; at + 8 <= seed.size();) {
        hot.push_back(at);
        hot.push_back(at + 4);
        std::uint32_t length = 0;
        std::memcpy(&length, seed.data() + at + 4, 4);
        at += 8 + length;
    }
    const std::vector<std::string> tokens = {"\"", "\\", "{", "}", "[", "]", ":", "\"evt\":\"READY\"",
                                             "\"evt\":\"ERROR\"", "\"nonce\":\"1\"", "\"cmd\":\"SET_ACTIVITY\""};
    const auto check = [](std::span<const std::uint8_t> bytes, const std::filesystem::path&) {
        return test::check_discord_frames_input(bytes);
    };
    const std::map<std::string, int> outcomes = test::run_mutants(seed, hot, 20000, 0x5EED0102, check, tokens);
    EXPECT_GT(outcomes.count(""), 0u) << test::describe(outcomes);
    EXPECT_GT(outcomes.count("refused"), 0u) << test::describe(outcomes);
}

} // namespace
} // namespace qorn
