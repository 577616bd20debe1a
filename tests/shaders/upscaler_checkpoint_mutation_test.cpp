// Seeded mutations of the upscaler's checkpoint archive: every mutant must be accepted with a
// whole weight block or refused with the reader's own message, and never make it read past
// the file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/mutation.h"
#include "support/upscaler_archive.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// Every field of the end record, of the directory entries and of the local headers; the
// tensors' data only by chance.
std::vector<std::size_t> archive_fields(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::size_t> hot;
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
        const std::uint32_t signature = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24;
        const std::size_t length = signature == 0x06054B50   ? 22
                                   : signature == 0x02014B50 ? 46
                                   : signature == 0x04034B50 ? 30
                                                             : 0;
        for (std::size_t field = 0; field < length; field += 2)
            hot.push_back(at + field);
    }
    return hot;
}

TEST(UpscalerCheckpointMutation, MutantsAreAcceptedOrRefusedCleanly)
{
    const std::vector<std::vector<std::uint8_t>> seeds = seed_upscaler_checkpoints();
    EXPECT_EQ(check_upscaler_checkpoint_input(seeds[0], TempDirectory() / "seed.pth"), "");
    // Each mutant of the whole checkpoint costs a digest of 2.5 MB; its outline is cheap.
    std::map<std::string, int> outcomes =
        run_mutants(seeds[0], archive_fields(seeds[0]), 300, 0x5EED0005, check_upscaler_checkpoint_input);
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    for (const auto& [outcome, count] :
         run_mutants(seeds[1], archive_fields(seeds[1]), 3000, 0x5EED0006, check_upscaler_checkpoint_input))
        outcomes[outcome] += count;
    // Every refusal of the reader comes up.
    EXPECT_EQ(outcomes.size(), 7u) << describe(outcomes);
}

} // namespace
} // namespace qorn::test
