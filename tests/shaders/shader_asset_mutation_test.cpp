// Seeded mutations of the game's shader asset files: every mutant must be read and translated,
// or refused with the reader's or the translator's own message, and never read past its file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/mutation.h"
#include "support/shader_asset_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// The header's two fields and every word of every slot.
std::vector<std::size_t> asset_fields(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::size_t> hot{0, 2};
    for (std::size_t at = 4; at + 4 <= bytes.size(); at += 4)
        hot.push_back(at);
    return hot;
}

TEST(ShaderAssetMutation, MutantsAreReadOrRefusedCleanly)
{
    std::map<std::string, int> outcomes;
    std::uint32_t random_seed = 0x5EED0A00;
    for (const std::vector<std::uint8_t>& seed : seed_shader_assets()) {
        EXPECT_EQ(check_shader_asset_input(seed, TempDirectory() / "seed.xvu"), "");
        for (const auto& [outcome, count] :
             run_mutants(seed, asset_fields(seed), 1200, random_seed++, check_shader_asset_input))
            outcomes[outcome] += count;
    }
    for (const std::string refusal :
         {"", "Shader asset exceeds its format bound", "Invalid original shader length",
          "Original shader length differs from its header", "Original shader lacks its final marker",
          "Unsupported shader asset version"})
        EXPECT_GT(outcomes.count(refusal), 0u) << refusal << "\n" << describe(outcomes);
}

} // namespace
} // namespace qorn::test
