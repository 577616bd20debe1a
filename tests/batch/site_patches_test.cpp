// The batch's body emitter applies the target's site patches: a matching site gets its text,
// a site whose bytes differ refuses the function with the row's message.
#include <gtest/gtest.h>

#include "fixture.h"
#include "knowledge/site_patch_tables.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

TEST(BatchSitePatches, TheTargetsRowsReachTheEmittedBodies)
{
    BatchProgram program;
    const recovery::RecoveredFunction function = analyse(program, update_field);
    SitePatchRow row;
    row.site = update_field;
    row.kind = SitePatchKind::frame_begin;
    row.message = "Original frame start differs";
    program.knowledge.patches.rows = {row};

    const batch::EmittedFunction patched = batch::tool_body_emitter(program.knowledge)(function);
    EXPECT_TRUE(patched.issues.empty());
    EXPECT_NE(patched.body.find("native_frame_begin(cpu,memory,0x00011000U);"), std::string::npos) << patched.body;

    program.knowledge.patches.rows[0].bytes = "FFFF";
    std::string refusal;
    const std::string thrown = error_of([&] {
        const batch::EmittedFunction refused = batch::tool_body_emitter(program.knowledge)(function);
        if (!refused.issues.empty())
            refusal = refused.issues.front().error;
    });
    EXPECT_EQ(thrown.empty() ? refusal : thrown, "Original frame start differs");
}

// A function with a patch site, and a call at one, keep to the function table's entry where the
// call's flags would let it take a direct entry.
TEST(BatchSitePatches, APatchSiteKeepsACallOnTheTablesEntry)
{
    for (const std::uint32_t site : {update_field, calls_update_twice}) {
        SCOPED_TRACE(site);
        BatchProgram program;
        SitePatchRow row;
        row.site = site;
        row.kind = SitePatchKind::frame_begin;
        row.message = "Original frame start differs";
        program.knowledge.patches.rows = {row};
        const std::vector<std::uint32_t> seeds{calls_update_twice};
        const batch::BatchResult result = batch::run_batch_command(program.xbe, seeds, 10, 64, 0, "", program.knowledge,
                                                                   batch::tool_body_emitter(program.knowledge));
        ASSERT_TRUE(result.complete);
        EXPECT_EQ(result.source.find("direct_00011000"), std::string::npos) << result.source;
    }
}

} // namespace
} // namespace qorn::test
