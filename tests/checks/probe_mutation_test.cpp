// Recipes and virtual snapshots are outside input of the processor probe: every mutant of a
// well-formed one runs or is refused with the probe's own message.
#include <gtest/gtest.h>

#include "support/mutation.h"
#include "support/probe_inputs.h"

namespace qorn::test {
namespace {

TEST(ProbeRecipeMutation, MutantsRunOrFailWithTheProbesOwnMessages)
{
    const std::vector<std::string> tokens = {"reg ", "xmm ", "step ", "write32 ", "read ", "load ", "call ",
                                             "call-until ", "reset", "0x", "\n", " ", "\"", "\\", "#", "eax ",
                                             "mxcsr ", "0xFFFFFFFF", "4096", "0x00011000", "0x00011030", "\r"};
    const std::map<std::string, int> outcomes =
        run_mutants(seed_probe_recipe(), {}, 400, 0x50524F42, check_probe_recipe_input, tokens);
    EXPECT_GT(outcomes.count("") ? outcomes.at("") : 0, 0) << describe(outcomes);
    EXPECT_GT(outcomes.size(), 5u) << describe(outcomes);
}

TEST(VirtualSnapshotMutation, MutantsAreReadOrRefusedCleanly)
{
    const std::vector<std::size_t> hot = {0, 7, 8, 12, 16, 8 + 8 + 0x1000, 12 + 8 + 0x1000};
    const std::map<std::string, int> outcomes =
        run_mutants(seed_virtual_snapshot(), hot, 2000, 0x564D3151, check_virtual_snapshot_input);
    EXPECT_GT(outcomes.count("") ? outcomes.at("") : 0, 0) << describe(outcomes);
    EXPECT_GT(outcomes.size(), 4u) << describe(outcomes);
}

} // namespace
} // namespace qorn::test
