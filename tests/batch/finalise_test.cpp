// Game reachability, the closure and floating-point passes, and completeness.
#include <gtest/gtest.h>

#include "batch/batch.h"
#include "batch/batch_state.h"
#include "fixture.h"
#include "report_json.h"

namespace qorn::test {
namespace {

using nlohmann::json;

TEST(GameReachability, SitesOutsideTheGameBecomeDiagnosticOnlyWhenTheGameIsClosed)
{
    // caller is the entry point; slot_call is reached by no root.
    const BatchProgram program;
    const batch::BatchResult result = program.run({caller, slot_call});
    const json report = json::parse(result.report);
    const json& reach = report.at("game_reachability");
    EXPECT_TRUE(reach.at("closed"));
    EXPECT_EQ(reach.at("roots"), addresses({caller}));
    EXPECT_EQ(reach.at("reachable_functions"), addresses({update_field, caller, mutual_a, mutual_b}));
    EXPECT_EQ(reach.at("dormant_sites").size(), 1u);
    EXPECT_EQ(reach.at("dormant_sites")[0].at("owners"), addresses({slot_call}));
    EXPECT_EQ(report.at("call_recovery").at("unique_sites"), 0);

    const json dormant = function_of(report, slot_call);
    EXPECT_FALSE(dormant.at("unresolved_control_flow"));
    EXPECT_TRUE(dormant.at("closed"));
    EXPECT_EQ(dormant.at("unresolved_indirect_sites"), json::array());
    EXPECT_EQ(dormant.at("diagnostic_only_indirect_sites"), addresses({slot_call}));
    EXPECT_EQ(dormant.at("unresolved_instructions"), json::array());
    ASSERT_EQ(dormant.at("resolved_indirect_instructions").size(), 1u);
    EXPECT_TRUE(dormant.at("resolved_indirect_instructions")[0].at("game_unreachable"));
    EXPECT_TRUE(dormant.at("resolved_indirect_instructions")[0].at("diagnostic_dispatch"));
    EXPECT_TRUE(result.complete);
}

TEST(GameReachability, AnyOpenPartKeepsTheSitesCounted)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> seeds;
        std::function<void(BatchProgram&, TestEmitter&)> change;
    };
    const Case cases[] = {
        // A reachable call site without a target.
        {"reachable site", {caller, slot_call}, [](BatchProgram& p, TestEmitter&) { p.knowledge.batch.native_roots = {slot_call}; }},
        // A reachable callee that was never recorded.
        {"missing entry", {slot_call}, [](BatchProgram&, TestEmitter&) {}},
        // One function anywhere that is not compiled.
        {"uncompiled", {caller, slot_call, reads_clock}, [](BatchProgram&, TestEmitter& e) { e.issues = {reads_clock}; }},
        // Imports from libraries other than the kernel.
        {"imports", {caller, slot_call}, [](BatchProgram& p, TestEmitter&) { p.xbe.non_kernel_imports = 0x10000; }},
    };
    for (const Case& c : cases) {
        BatchProgram program;
        TestEmitter emitter;
        c.change(program, emitter);
        const json report = json::parse(program.run(c.seeds, emitter).report);
        EXPECT_FALSE(report.at("game_reachability").at("closed")) << c.name;
        EXPECT_EQ(report.at("game_reachability").at("dormant_sites"), json::array()) << c.name;
        EXPECT_EQ(function_of(report, slot_call).at("unresolved_indirect_sites"), addresses({slot_call})) << c.name;
        EXPECT_FALSE(report.at("complete")) << c.name;
    }
    BatchProgram program;
    const json missing = json::parse(program.run({slot_call}).report).at("game_reachability");
    EXPECT_EQ(missing.at("missing_entries"), addresses({caller}));
    EXPECT_EQ(missing.at("reachable_functions"), addresses({caller}));
}

TEST(GameReachability, RootsComeFromTheEntryTheKnowledgeTlsAndCallbacks)
{
    BatchProgram program;
    program.knowledge.batch.native_roots = {traps, reads_clock};
    program.xbe.tls = XbeTls{};
    program.xbe.tls->callbacks = {stores};
    const json reach = json::parse(program.run({caller, traps, reads_clock, stores}).report).at("game_reachability");
    EXPECT_EQ(reach.at("fixed_native_roots"), addresses({traps, reads_clock}));
    EXPECT_EQ(reach.at("tls_callbacks"), addresses({stores}));
    EXPECT_EQ(reach.at("roots"), addresses({caller, stores, reads_clock, traps}));
    EXPECT_TRUE(reach.at("closed"));
}

TEST(Finalisation, AnOpenCalleeOpensEveryCallerAndFloatingPointClimbsTheCalls)
{
    const BatchProgram program;
    TestEmitter emitter;
    emitter.floating = {update_field};
    // guarded calls caller, which calls update_field and the pair that call each other.
    const json report = json::parse(program.run({guarded, calls_broken}, emitter).report);
    for (const std::uint32_t entry : {guarded, caller, update_field})
        EXPECT_TRUE(function_of(report, entry).at("floating_point")) << address_text(entry);
    for (const std::uint32_t entry : {mutual_a, mutual_b}) {
        EXPECT_FALSE(function_of(report, entry).at("floating_point"));
        EXPECT_TRUE(function_of(report, entry).at("closed")); // a cycle that reaches nothing open
    }
    EXPECT_FALSE(function_of(report, calls_broken).at("closed"));
    EXPECT_FALSE(function_of(report, calls_broken).at("floating_point"));

    // update_field fails to be compiled: everything that reaches it opens, and its mark
    // does not climb.
    emitter.issues = {update_field + 3};
    const json open = json::parse(program.run({guarded}, emitter).report);
    for (const std::uint32_t entry : {guarded, caller, update_field})
        EXPECT_FALSE(function_of(open, entry).at("closed")) << address_text(entry);
    for (const std::uint32_t entry : {guarded, caller})
        EXPECT_FALSE(function_of(open, entry).at("floating_point")) << address_text(entry);
    EXPECT_EQ(function_of(open, guarded).at("blocked_by"), addresses({update_field, caller}));
    EXPECT_EQ(open.at("missing_direct_functions"), addresses({update_field}));
}

TEST(Finalisation, ABatchThatCompilesNothingStillReports)
{
    const BatchProgram program;
    TestEmitter emitter;
    emitter.issues = {reads_clock};
    const batch::BatchResult result = program.run({reads_clock}, emitter);
    EXPECT_TRUE(result.source.empty());
    EXPECT_TRUE(result.assembly.empty());
    EXPECT_TRUE(result.header.empty());
    EXPECT_TRUE(result.shards.empty());
    const json report = json::parse(result.report);
    EXPECT_EQ(report.at("instructions_compiled"), 0);
    EXPECT_EQ(report.at("missing_direct_functions"), json::array());
    EXPECT_EQ(report.at("functions").size(), 1u);
    EXPECT_FALSE(function_of(report, reads_clock).contains("error"));
    EXPECT_FALSE(function_of(report, reads_clock).contains("native_platform_api"));
}

TEST(Report, FrameEventsComeFromTheGamesTable)
{
    // Two records of 24 bytes at 0x00040200: the name's address at +4, the entry at +12.
    std::vector<std::uint8_t> data(0x400, 0);
    auto put = [&](std::size_t offset, std::uint32_t value) {
        const std::vector<std::uint8_t> bytes = words({value});
        std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
    };
    put(0x204, 0x00040300);
    put(0x20C, caller);
    put(0x21C, 0x00040320);
    put(0x224, traps);
    const std::string first = "frame";
    std::copy(first.begin(), first.end(), data.begin() + 0x300);
    std::fill(data.begin() + 0x320, data.begin() + 0x340, 'x'); // no end within 32 bytes
    BatchProgram program(data);
    program.knowledge.batch.frame_event_table = 0x00040200;
    program.knowledge.batch.frame_event_count = 1;
    EXPECT_EQ(json::parse(program.run({caller}).report).at("timing_events"),
              json::parse(R"([{"name":"frame","entry":"0x00011020"}])"));
    program.knowledge.batch.frame_event_count = 2;
    try {
        program.run({caller});
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Original frame event name exceeds its bound");
    }
    program.knowledge.batch.frame_event_table = 0x00050000;
    EXPECT_THROW(program.run({caller}), std::runtime_error);
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

// A record whose one indirect site turned dormant.
batch::FunctionRecord dormant_owner()
{
    batch::FunctionRecord record;
    record.compiled = true;
    record.unresolved_control_flow = true;
    record.unresolved_indirect_sites = {slot_call};
    record.unresolved_instructions = {R"({"address":"0x00011080"})"};
    return record;
}

TEST(Finalisation, ADormantSiteClearsTheFlowOnlyWhenItWasTheOnlyCause)
{
    const BatchProgram program;
    for (const bool other_cause : {false, true}) {
        batch::BatchState state{program.xbe, program.knowledge};
        batch::FunctionRecord record = dormant_owner();
        // A conditional or tail-call without a proven target is no indirect site.
        record.other_unresolved_transfers = other_cause;
        state.functions[slot_call] = record;
        state.reachability.dormant_sites[slot_call].instruction = R"({"address":"0x00011080"})";
        batch::BatchResult result;
        batch::finalise_functions(state, result);
        const batch::FunctionRecord& finished = state.functions.at(slot_call);
        EXPECT_EQ(finished.diagnostic_only_indirect_sites, std::vector<std::uint32_t>{slot_call});
        EXPECT_TRUE(finished.unresolved_indirect_sites.empty());
        EXPECT_TRUE(finished.unresolved_instructions.empty());
        EXPECT_EQ(finished.resolved_indirect_instructions,
                  std::vector<std::string>{R"({"address":"0x00011080","game_unreachable":true,"diagnostic_dispatch":true})"});
        EXPECT_EQ(finished.unresolved_control_flow, other_cause);
        EXPECT_EQ(finished.closed, !other_cause);
        EXPECT_EQ(result.complete, !other_cause);
    }
}

} // namespace
} // namespace qorn::test
