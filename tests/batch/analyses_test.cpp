// The analyses of one function's code: persistent updates and the walk over frames
// without a logic step.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "batch/batch_state.h"
#include "knowledge/site_patch_tables.h"
#include "fixture.h"
#include "report_json.h"

namespace qorn::test {
namespace {

using nlohmann::json;

// Runs only the update search, on a fresh record, so the fields the frame walk would fill stay at
// their defaults.
batch::FunctionRecord updates_of(const BatchProgram& program, std::uint32_t entry)
{
    batch::FunctionRecord record;
    batch::find_persistent_updates(analyse(program, entry), record);
    return record;
}

// An update is a load, an operation and a store on the same memory operand. The first four
// functions hold one each; the last three show what is not taken as one.
TEST(PersistentUpdates, LoadOperationAndStoreOfOneOperand)
{
    const BatchProgram program;
    struct Case {
        std::uint32_t function;
        const char* update; // the members after the store's instruction object, or "" for none
    };
    // In increment_absolute a single inc both reads and writes memory, so load and operation have
    // the same address, and the offset 262408 is 0x00040108 in decimal. In increment_register the
    // operation works on a register and the load is given as 0x00000000. The offset is signed:
    // update_below gives -8, not a large unsigned number.
    const Case cases[] = {
        {update_field, R"("load":"0x00011000","operation":"0x00011003","operation_text":"add eax, 0x01",)"
                       R"("base":"esi","offset":16,"width_bytes":4)"},
        {increment_absolute, R"("load":"0x00011260","operation":"0x00011260","operation_text":"inc [0x00040108]",)"
                             R"("base":"none","offset":262408,"width_bytes":4)"},
        {increment_register, R"("load":"0x00000000","operation":"0x00011280","operation_text":"inc eax",)"
                             R"("base":"edi","offset":0,"width_bytes":4)"},
        {update_below, R"("load":"0x00011300","operation":"0x00011303","operation_text":"sub eax, 0x02",)"
                       R"("base":"esi","offset":-8,"width_bytes":4)"},
        {copy_back, ""},
        {update_across_label, ""},
        {update_base_replaced, ""},
    };
    for (const Case& c : cases) {
        const batch::FunctionRecord record = updates_of(program, c.function);
        // Functions without an update must leave before the size assertion below, which demands
        // exactly one entry.
        if (*c.update == '\0') {
            EXPECT_TRUE(record.persistent_updates.empty()) << address_text(c.function);
            continue;
        }
        ASSERT_EQ(record.persistent_updates.size(), 1u) << address_text(c.function);
        const json update = json::parse(record.persistent_updates[0]);
        // The braces turn the member list into an object. Only the members named in the case are
        // compared, so the update may hold more; the three members that describe the store itself
        // are checked for presence alone.
        const json expected = json::parse("{" + std::string(c.update) + "}");
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ(update.at(key), value) << address_text(c.function) << " " << key;
        EXPECT_TRUE(update.contains("address") && update.contains("bytes") && update.contains("text"));
        // The pairs are filled along with the JSON texts, one for this one update.
        ASSERT_EQ(record.update_pairs.size(), 1u);
    }
}

// Builds the smallest emission that can guard a jump: one timing record at guarded + 0x0C with the
// given text, and all other members at their defaults.
batch::EmittedFunction guarded_emission(const std::string& lowering)
{
    batch::EmittedFunction emitted;
    emitted.timing_records = {{guarded + 0x0C, lowering}};
    return emitted;
}

// Recovers the function once and lets the three passes add to one record, so a test can compare
// updates, scene calls and timing sites from the same run. Without tables the walk has no fixed
// callees and no start other than the entry.
batch::FunctionRecord walk(const BatchProgram& program, std::uint32_t entry, const batch::EmittedFunction& emitted,
                           const BatchTables& tables = {})
{
    const recovery::RecoveredFunction function = analyse(program, entry);
    batch::FunctionRecord record;
    batch::find_persistent_updates(function, record);
    batch::walk_non_logic_frames(function, emitted, tables, record);
    batch::record_timing_sites(function, emitted, record);
    return record;
}

// Without the guard the walk meets two calls, update_field then caller, and two updates. The jump
// to 0x00011337 passes over the call of update_field and the second update, so only caller and the
// update at guarded + 6 are left.
TEST(NonLogicFrames, AGuardedJumpSkipsTheCallsAndUpdatesBehindIt)
{
    const BatchProgram program;
    // The guard at the second update's operation jumps to the calls of caller.
    const batch::FunctionRecord record =
        walk(program, guarded, guarded_emission("if(!qorn::frame_step.logic) goto i_00011337;\nmore"));
    EXPECT_EQ(record.scene_calls, std::vector<std::uint32_t>{caller});
    EXPECT_EQ(record.scene_updates, std::vector<std::uint32_t>{guarded + 6});
    ASSERT_EQ(record.timing_sites.size(), 1u);
    // The walk takes the jump from the first line, but the timing site must keep the whole
    // lowering, the text after the line break included.
    EXPECT_EQ(json::parse(record.timing_sites[0]).at("lowering"),
              "if(!qorn::frame_step.logic) goto i_00011337;\nmore");
    EXPECT_EQ(json::parse(record.timing_sites[0]).at("address"), address_text(guarded + 0x0C));
}

// The texts of the target's own gates, placed at the fixture's site, are read back as the
// jumps they make on a frame without a logic step; gates that depend on more than the logic
// step are walked normally.
TEST(NonLogicFrames, TheTargetsGateTextsAreReadBack)
{
    // Not const, unlike in the other tests, because each round puts its own single row into the
    // knowledge before emitting.
    BatchProgram program;
    const recovery::RecoveredFunction function = analyse(program, guarded);
    // True means the gate's text must be read as a jump that skips the code behind it; false means
    // the walk must go on as if no gate were there.
    const std::map<SitePatchKind, bool> kinds{
        {SitePatchKind::logic_gate, true},         {SitePatchKind::logic_gate_full_step, true},
        {SitePatchKind::trail_history_gate, true}, {SitePatchKind::stream_cue_gate, true},
        {SitePatchKind::teleport_history, false},  {SitePatchKind::step_gate, false},
    };
    std::set<SitePatchKind> tried;
    for (const SitePatchRow& row : builtin_site_patch_tables().rows) {
        const auto kind = kinds.find(row.kind);
        // One row per kind is enough. The insert runs only for kinds in the map, so the set never
        // counts a kind that is not listed, and the size check at the end can rely on it.
        if (kind == kinds.end() || !tried.insert(row.kind).second)
            continue;
        SCOPED_TRACE(row.message);
        // The copy keeps the row's kind and its remaining fields, while everything that ties it to
        // its own place is overwritten or emptied so that it applies at the fixture's site.
        SitePatchRow moved = row;
        moved.site = guarded + 0x0C;
        moved.bytes.clear();
        moved.target.reset();
        moved.function = 0;
        moved.label = guarded + 0x17;
        program.knowledge.patches.rows = {moved};
        // The text comes from the tool's own emitter and not from a literal, so a change of
        // wording there that the walk no longer recognises fails here.
        const batch::EmittedFunction emitted = batch::tool_body_emitter(program.knowledge)(function);
        // The streamed reason is evaluated only when the assertion fails, which is when the list
        // has a first element.
        ASSERT_TRUE(emitted.issues.empty()) << emitted.issues.front().reason;
        ASSERT_EQ(emitted.timing_records.size(), 1u);
        batch::FunctionRecord record;
        batch::find_persistent_updates(function, record);
        batch::walk_non_logic_frames(function, emitted, {}, record);
        if (kind->second) {
            EXPECT_EQ(record.scene_calls, std::vector<std::uint32_t>{caller}) << emitted.timing_records[0].lowering;
            EXPECT_EQ(record.scene_updates, std::vector<std::uint32_t>{guarded + 6});
        } else {
            EXPECT_EQ(record.scene_calls, (std::vector<std::uint32_t>{update_field, caller}));
            EXPECT_EQ(record.scene_updates.size(), 2u);
        }
    }
    // Fails when the built-in tables no longer hold a row of some listed kind, which the loop
    // alone would pass over in silence.
    EXPECT_EQ(tried.size(), kinds.size());
}

TEST(NonLogicFrames, SitesThatDoNotJumpAreWalkedNormally)
{
    const BatchProgram program;
    // Each text misses the accepted form in one way: a return in place of a jump, no statement at
    // all, no leading if, and a goto that stands on the second line behind another statement. None
    // of them is an error; both calls and both updates are still found.
    for (const char* lowering : {"if(!qorn::frame_step.logic) return;", "if(!qorn::frame_step.logic)",
                                 "frame_step.logic goto i_00011337", "if(!qorn::frame_step.logic) x;\ngoto i_00011337"}) {
        const batch::FunctionRecord record = walk(program, guarded, guarded_emission(lowering));
        EXPECT_EQ(record.scene_calls, (std::vector<std::uint32_t>{update_field, caller})) << lowering;
        EXPECT_EQ(record.scene_updates.size(), 2u) << lowering;
    }
}

TEST(NonLogicFrames, AnEntryThatSkipsTheFunctionLeavesOnlyFixedCallees)
{
    const BatchProgram program;
    batch::EmittedFunction emitted;
    emitted.timing_entry = "    if(!qorn::frame_step.logic) { cpu.eip=0x00011320U; return; }\n";
    BatchTables tables;
    // The callees are listed with a duplicate and out of order. The result holds traps once, after
    // reads_clock, and nothing from the function's own code, because the entry text returns before
    // any of it runs.
    tables.scene_callees = {{guarded, {traps, reads_clock, traps}}};
    const batch::FunctionRecord record = walk(program, guarded, emitted, tables);
    EXPECT_EQ(record.scene_calls, (std::vector<std::uint32_t>{reads_clock, traps}));
    EXPECT_TRUE(record.scene_updates.empty());
    EXPECT_EQ(record.timing_entry, emitted.timing_entry);
}

TEST(NonLogicFrames, TheWalkCanStartInsideTheFunction)
{
    const BatchProgram program;
    BatchTables tables;
    // Starting at guarded + 0x17 leaves both updates and the call of update_field behind the
    // start, so only caller is reached although the emission holds no gate.
    tables.scene_walk_starts = {{guarded, guarded + 0x17}};
    const batch::FunctionRecord record = walk(program, guarded, {}, tables);
    EXPECT_EQ(record.scene_calls, std::vector<std::uint32_t>{caller});
    EXPECT_TRUE(record.scene_updates.empty());
}

// Once the text has the form of a guarded goto, what follows the prefix must be a number. Unlike
// the texts that are no jump at all, a bad label is an error and not a reason to walk on.
TEST(NonLogicFrames, ALabelThatIsNoNumberFailsThePass)
{
    const BatchProgram program;
    const recovery::RecoveredFunction function = analyse(program, guarded);
    batch::FunctionRecord record;
    for (const auto& [lowering, message] :
         {std::pair{"if(!qorn::frame_step.logic) goto i_zz", "invalid stoul argument"},
          std::pair{"if(!qorn::frame_step.logic) goto i_", "invalid stoul argument"}}) {
        // Only a runtime_error is caught. The invalid_argument that std::stoul throws is a
        // logic_error, so it would leave the test uncaught if the pass let it through unchanged.
        try {
            batch::walk_non_logic_frames(function, guarded_emission(lowering), {}, record);
            ADD_FAILURE() << lowering;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
    // A timing record at an address that is no instruction of the function.
    batch::EmittedFunction stray;
    stray.timing_records = {{guarded + 1, "x"}};
    EXPECT_THROW(batch::record_timing_sites(function, stray, record), std::runtime_error);
}

} // namespace
} // namespace qorn::test
