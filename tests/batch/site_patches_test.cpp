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

} // namespace
} // namespace qorn::test
