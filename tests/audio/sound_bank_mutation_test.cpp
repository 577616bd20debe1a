// Seeded mutations of the game's sound bank: every mutant must be accepted with its three
// recordings or refused with the reader's own message, and never make it read past the bank.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/mutation.h"
#include "support/parser_inputs.h"
#include "support/sound_bank_builder.h"

namespace qorn::test {
namespace {

TEST(SoundBankMutation, MutantsAreAcceptedOrRefusedCleanly)
{
    const std::vector<std::uint8_t> seed = seed_sound_bank();
    EXPECT_EQ(check_sound_bank_input(seed), "");
    // The head, the directory records of the three recordings and their ADX headers.
    std::vector<std::size_t> hot = {0, 4};
    for (std::uint32_t entry : rolling_bank_entry) {
        hot.push_back(8 * entry);
        hot.push_back(8 * entry + 4);
        for (std::size_t at = 0; at < 20; at += 2)
            hot.push_back(bank_entry_offset(seed, entry) + at);
    }
    const std::map<std::string, int> outcomes =
        run_mutants(seed, hot, 3000, 0x5EED0003,
                    [](std::span<const std::uint8_t> bytes, const std::filesystem::path&) {
                        return check_sound_bank_input(bytes);
                    });
    // Every refusal of the reader comes up, and mutants of the sample data pass.
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    EXPECT_EQ(outcomes.size(), 6u) << describe(outcomes);
}

} // namespace
} // namespace qorn::test
