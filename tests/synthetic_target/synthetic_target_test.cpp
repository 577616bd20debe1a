// A test program that runs with a synthetic target: it defines the built-in knowledge
// itself, and the linker then leaves out the release's.
#include <gtest/gtest.h>

#include <string>

#include "knowledge/target_knowledge.h"

namespace qorn {

const TargetKnowledge& builtin_target_knowledge()
{
    static const TargetKnowledge knowledge = [] {
        TargetKnowledge synthetic;
        synthetic.identity.title = "Synthetic";
        synthetic.identity.file_size = 4096;
        synthetic.identity.file_sha256 = std::string(64, 'C');
        return synthetic;
    }();
    return knowledge;
}

namespace {

TEST(SyntheticTarget, AProgramCanLinkItsOwnTargetKnowledge)
{
    const TargetKnowledge& knowledge = builtin_target_knowledge();
    EXPECT_EQ(knowledge.identity.title, "Synthetic");
    EXPECT_TRUE(knowledge.dialog_script_patches.empty());
    EXPECT_TRUE(matches_target_identity(knowledge.identity, 4096, std::string(64, 'C')));
}

} // namespace
} // namespace qorn
