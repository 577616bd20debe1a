// Discovery over the work list, the records it leaves and the refusals of a batch.
#include <gtest/gtest.h>

#include <functional>

#include "batch/batch.h"
#include "batch/batch_state.h"
#include "emitter/emitter.h"
#include "fixture.h"
#include "report_json.h"

namespace qorn::test {
namespace {

using nlohmann::json;

json report_of(const batch::BatchResult& result)
{
    return json::parse(result.report);
}

TEST(BatchRefusals, ComeInOrderBeforeAnyWork)
{
    const BatchProgram program;
    TargetKnowledge other = program.knowledge;
    other.identity.file_sha256 = std::string(64, '0');
    const TestEmitter emitter;
    const std::vector<std::uint32_t> one{caller};
    const std::vector<std::uint32_t> too_many(65537, caller);
    struct Case {
        const TargetKnowledge* knowledge;
        std::span<const std::uint32_t> seeds;
        std::uint32_t functions, instructions, shards;
        const char* header;
        const char* message;
    };
    const Case cases[] = {
        {&other, {}, 0, 0, 600, "", "Batch generation requires the verified target executable"},
        {&program.knowledge, {}, 0, 0, 600, "", "A batch needs 1..65536 seed addresses"},
        {&program.knowledge, too_many, 1, 1, 0, "", "A batch needs 1..65536 seed addresses"},
        {&program.knowledge, one, 0, 1, 0, "", "Function limit must be 1..65536"},
        {&program.knowledge, one, 65537, 1, 0, "", "Function limit must be 1..65536"},
        {&program.knowledge, one, 1, 8193, 0, "", "Instruction limit must be 1..8192 per function"},
        {&program.knowledge, one, 1, 0, 0, "", "Instruction limit must be 1..8192 per function"},
        {&program.knowledge, one, 1, 1, 513, "h", "Sharding needs 1..512 files and a header name"},
        {&program.knowledge, one, 1, 1, 1, "", "Sharding needs 1..512 files and a header name"},
    };
    for (const Case& c : cases) {
        try {
            batch::run_batch_command(program.xbe, c.seeds, c.functions, c.instructions, c.shards, c.header,
                                     *c.knowledge, emitter.seam());
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // The largest counts are accepted.
    const std::vector<std::uint32_t> most(65536, caller);
    EXPECT_NO_THROW(batch::run_batch_command(program.xbe, most, 65536, 8192, 0, "", program.knowledge, emitter.seam()));
}

TEST(BatchDiscovery, FollowsCallsOnceEachAndCompletesAClosedProgram)
{
    const BatchProgram program;
    const batch::BatchResult result = program.run({caller, mutual_b});
    const json report = report_of(result);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.functions_discovered, 4u);
    EXPECT_EQ(result.functions_compiled, 4u);
    // Breadth first: the seeds, then what the first seed calls.
    std::vector<std::string> entries;
    for (const json& function : report.at("functions"))
        entries.push_back(function.at("entry"));
    EXPECT_EQ(entries, (std::vector<std::string>{address_text(update_field), address_text(caller),
                                                 address_text(mutual_a), address_text(mutual_b)}));
    EXPECT_EQ(function_of(report, caller).at("calls"), addresses({update_field, mutual_a}));
    EXPECT_EQ(function_of(report, mutual_a).at("call_edges"),
              json::parse(R"([{"site":"0x00011044","target":"0x00011060"}])"));
    EXPECT_EQ(report.at("pending_functions"), json::array());
    EXPECT_EQ(report.at("closed_functions"), 4);
}

// Every function is analysed before any is written, so a caller's body is written knowing what
// its callees read and change; functions that call each other know each other at the fixed
// point of their group.
TEST(BatchDiscovery, CallersAreWrittenKnowingTheirCallees)
{
    const BatchProgram program;
    const batch::BodyEmitter tool = batch::tool_body_emitter(program.knowledge);
    std::map<std::uint32_t, emitter::CalleeFacts> known_to_caller;
    std::map<std::uint32_t, emitter::CalleeFacts> known_to_mutual_a;
    const batch::BodyEmitter recording(
        [&](const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees) {
            for (const std::uint32_t callee : {update_field, mutual_a, mutual_b}) {
                if (const emitter::CalleeFacts* facts = callees(callee)) {
                    (function.entry == caller ? known_to_caller : function.entry == mutual_a ? known_to_mutual_a
                                                                                             : known_to_caller)
                        .emplace(callee, *facts);
                }
            }
            return tool(function, callees);
        },
        [&](const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees) {
            return *tool.facts(function, callees);
        });
    const std::vector<std::uint32_t> seeds{caller};
    const batch::BatchResult result = batch::run_batch_command(program.xbe, seeds, 10, 64, 0, "", program.knowledge,
                                                               recording);
    ASSERT_TRUE(result.complete);
    // update_field reads esi and esp and no flag before its add replaces them all; it changes
    // eax and esp. The pair reads eax (the test) and esp and changes esp, and no flag before the
    // test replaces them (AF, which it leaves undefined, among them). Each returns with a plain
    // `ret`, which releases the return address, also where the pair calls each other.
    EXPECT_EQ(known_to_caller.at(update_field), (emitter::CalleeFacts{0, 0x50, 0x11, 0, 4}));
    EXPECT_EQ(known_to_caller.at(mutual_a), (emitter::CalleeFacts{0, 0x11, 0x10, 0, 4}));
    EXPECT_EQ(known_to_mutual_a.at(mutual_b), (emitter::CalleeFacts{0, 0x11, 0x10, 0, 4}));
    // The caller writes back only what update_field reads or changes, reloads what it changes
    // but the stack pointer, and moves the stack pointer past the return address.
    EXPECT_NE(result.source.find("    commit(0x00000051U);\n    cpu.eip = 0x00011000U;\n    guest_00011000(cpu, memory);"),
              std::string::npos)
        << result.source;
    EXPECT_NE(result.source.find("    restore(0x00000001U);\n    esp += 4U;\n"), std::string::npos);

    // An emitter that tells nothing leaves every callee unknown.
    bool told = false;
    const batch::BodyEmitter silent = [&](const recovery::RecoveredFunction& function) {
        return tool(function);
    };
    const batch::BodyEmitter checking(
        [&](const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees) {
            told |= callees && callees(update_field) != nullptr;
            return silent(function);
        },
        nullptr);
    batch::run_batch_command(program.xbe, seeds, 10, 64, 0, "", program.knowledge, checking);
    EXPECT_FALSE(told);
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The batch of `seeds` as the console tool writes it.
batch::BatchResult tool_batch(const BatchProgram& program, const std::vector<std::uint32_t>& seeds)
{
    return batch::run_batch_command(program.xbe, seeds, 10, 64, 0, "", program.knowledge,
                                    batch::tool_body_emitter(program.knowledge));
}

// Where nothing reads the flags that update_field's add leaves before they are replaced, its
// caller takes its direct entry, which leaves them out and takes the registers that the function
// touches as arguments and returns eax; where they are returned, the table's entry. Both are one
// body, a template on the exit flags whose instance with them the table's entry calls. The flags
// of the pair reach the returns of all their callers, so no call takes their direct entries, and
// the batch writes none.
TEST(BatchDiscovery, ADirectEntryIsWrittenWhereACallTakesIt)
{
    const BatchProgram program;
    const std::vector<std::uint32_t> seeds{calls_update_twice, caller};
    const batch::BatchResult result = tool_batch(program, seeds);
    ASSERT_TRUE(result.complete);
    const std::string& source = result.source;
    const std::size_t twice = source.find("void guest_00011520(Cpu& cpu");
    ASSERT_NE(twice, std::string::npos);
    const std::size_t first = source.find("    eax = direct_00011000<false>(cpu, memory, esp, eax, esi);", twice);
    const std::size_t second = source.find("    guest_00011000(cpu, memory);", twice);
    EXPECT_LT(first, second) << source.substr(twice);
    EXPECT_LT(second, source.find("\ndone:", twice));
    EXPECT_EQ(occurrences(source, "\ni_00011000: {"), 1u) << source;
    EXPECT_NE(source.find("template <bool exit_flags>\nstd::uint32_t direct_00011000(Cpu& cpu, Memory& address_space, "
                          "std::uint32_t esp, std::uint32_t eax, std::uint32_t esi) {"),
              std::string::npos);
    EXPECT_NE(source.find("}\ntemplate std::uint32_t direct_00011000<false>(Cpu&,Memory&,std::uint32_t,std::uint32_t,"
                          "std::uint32_t);\nvoid guest_00011000(Cpu& cpu, Memory& memory) {\n"),
              std::string::npos);
    EXPECT_NE(source.find("    eax = direct_00011000<true>(cpu, memory, esp, eax, esi);\n"), std::string::npos);
    EXPECT_EQ(source.find("direct_00011040"), std::string::npos);
    EXPECT_EQ(source.find("direct_00011060"), std::string::npos);
}

// A second instance of a body costs a compile of the whole function, and leaving out the flags
// that only its callers could read saves little of a larger function's call: update_record, of
// 33 instructions, has one body that computes them, which its caller and the table's entry both
// call.
TEST(BatchDiscovery, ADirectEntryThatSavesLittleIsOneBody)
{
    const BatchProgram program;
    const std::vector<std::uint32_t> seeds{calls_record, update_record};
    const batch::BatchResult result = tool_batch(program, seeds);
    ASSERT_TRUE(result.complete);
    const std::string& source = result.source;
    const std::size_t body = source.find("\nqorn::Returned<3> direct_00011580(Cpu& cpu, Memory& address_space, ");
    ASSERT_NE(body, std::string::npos) << source;
    EXPECT_EQ(source.find("direct_00011580<"), std::string::npos);
    EXPECT_EQ(source.find("if constexpr", body), std::string::npos);
    const std::string call = "qorn::take(direct_00011580(cpu, memory, ";
    EXPECT_EQ(occurrences(source, call), 2u) << source;
}

// A function with a checked SIMD block has the function table's entry only, so its callers
// take that, here the refusal of a function whose block holds no SIMD code.
TEST(BatchDiscovery, AFunctionWithACheckedBlockHasNoDirectEntry)
{
    BatchProgram program;
    program.knowledge.emitter.checked_simd_blocks = {{update_field, update_field, update_field + 9}};
    const std::vector<std::uint32_t> seeds{calls_update_twice};
    const batch::BatchResult result = tool_batch(program, seeds);
    EXPECT_NE(result.source.find("    guest_00011000(cpu, memory);"), std::string::npos);
    EXPECT_EQ(result.source.find("direct_00011000"), std::string::npos) << result.source;
}

// A direct entry that only another direct entry takes is written too: forwards' table entry
// returns update_field's flags and so takes its table entry, and its direct entry, which the
// caller takes, leaves them out and takes update_field's: the call's text in forwards' one body
// is a branch on the exit flags. Of the two functions that take update_field's direct entry, the
// file declares it once.
TEST(BatchDiscovery, ADirectEntryTakenByADirectEntryIsWritten)
{
    const BatchProgram program;
    const std::vector<std::uint32_t> seeds{calls_forwards, calls_update_twice};
    const batch::BatchResult result = tool_batch(program, seeds);
    ASSERT_TRUE(result.complete);
    const std::string& source = result.source;
    const std::size_t body = source.find("template <bool exit_flags>\nstd::uint32_t direct_00011560(Cpu& cpu");
    ASSERT_NE(body, std::string::npos) << source;
    const std::size_t call = source.find("i_00011560: { // call 0x00011000\n", body);
    const std::size_t table = source.find("    if constexpr (exit_flags) {\n", call);
    const std::size_t otherwise = source.find("    } else {\n", table);
    EXPECT_LT(table, source.find("    guest_00011000(cpu, memory);", table));
    EXPECT_LT(source.find("    guest_00011000(cpu, memory);", table), otherwise);
    EXPECT_LT(otherwise, source.find("    eax = direct_00011000<false>(cpu, memory, esp, eax, esi);", table));
    EXPECT_EQ(occurrences(source, "i_00011560: {"), 1u);
    EXPECT_NE(source.find("    eax = direct_00011560<true>(cpu, memory, esp, eax, esi);"), std::string::npos);
    const std::string declared = "\ntemplate <bool> std::uint32_t direct_00011000(Cpu&,Memory&,std::uint32_t,"
                                 "std::uint32_t,std::uint32_t);\n";
    EXPECT_EQ(occurrences(source, declared), 1u);
    EXPECT_LT(source.find(declared), source.find("\nvoid guest_00011520(Cpu& cpu"));
    EXPECT_LT(source.find(declared), body);
    EXPECT_NE(source.find("template <bool exit_flags>\nstd::uint32_t direct_00011000(Cpu& cpu, Memory& address_space, "
                          "std::uint32_t esp, std::uint32_t eax, std::uint32_t esi) {"),
              std::string::npos);
}

// A callee whose body fails after its callers were written to take its direct entry leaves them a
// direct entry that puts what they pass into the record and refuses, beside the table's one.
TEST(BatchDiscovery, ADirectEntryThatIsTakenButNotCompiledRefuses)
{
    const BatchProgram program;
    const batch::BodyEmitter tool = batch::tool_body_emitter(program.knowledge);
    const batch::BodyEmitter failing(
        [&](const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees) {
            if (function.entry == update_field)
                throw std::runtime_error("body failed");
            return tool(function, callees);
        },
        [&](const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees) {
            return *tool.facts(function, callees);
        },
        [&](const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees,
            std::uint32_t returned) { return tool.takes(function, callees, returned); });
    const std::vector<std::uint32_t> seeds{calls_update_twice};
    const batch::BatchResult result =
        batch::run_batch_command(program.xbe, seeds, 10, 64, 0, "", program.knowledge, failing);
    EXPECT_FALSE(function_of(report_of(result), update_field).at("compiled"));
    const std::string& source = result.source;
    EXPECT_NE(source.find("    eax = direct_00011000<false>(cpu, memory, esp, eax, esi);"), std::string::npos);
    EXPECT_NE(source.find("void guest_00011000(Cpu& cpu,[[maybe_unused]] Memory& memory) { cpu.eip=0x00011000U; throw "
                          "NativeBoundary(cpu.eip,\"direct callee was not compiled\"); }\n"
                          "template <bool exit_flags> std::uint32_t direct_00011000(Cpu& cpu,[[maybe_unused]] Memory& "
                          "memory, std::uint32_t esp, std::uint32_t eax, std::uint32_t esi) { cpu.registers[4] = esp; "
                          "cpu.registers[0] = eax; cpu.registers[6] = esi; cpu.eip=0x00011000U; throw "
                          "NativeBoundary(cpu.eip,\"direct callee was not compiled\"); }\n"
                          "template std::uint32_t direct_00011000<false>(Cpu&,Memory&,std::uint32_t,std::uint32_t,"
                          "std::uint32_t);\n"),
              std::string::npos)
        << source;
}

TEST(BatchDiscovery, AFunctionLimitLeavesTheRestPending)
{
    const BatchProgram program;
    const batch::BatchResult result = program.run({caller, reads_clock, traps}, {}, 1);
    const json report = report_of(result);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.functions_discovered, 1u);
    EXPECT_EQ(report.at("pending_functions"), addresses({reads_clock, traps, update_field, mutual_a}));
    EXPECT_FALSE(report.at("game_reachability").at("closed"));
    // What was compiled is still generated; the missing callees get stubs.
    EXPECT_NE(result.source.find("throw NativeBoundary"), std::string::npos);
}

TEST(BatchDiscovery, AFailedAnalysisIsRecordedAndTheBatchGoesOn)
{
    const BatchProgram program;
    const json report = report_of(program.run({calls_broken, reads_clock}));
    const json failed = function_of(report, broken);
    ASSERT_FALSE(failed.is_null());
    EXPECT_FALSE(failed.at("compiled"));
    EXPECT_FALSE(failed.at("closed"));
    EXPECT_EQ(failed.at("error").get<std::string>().rfind("Invalid or truncated x86 instruction at 0x00011220", 0), 0u);
    EXPECT_TRUE(function_of(report, reads_clock).at("compiled"));
    EXPECT_EQ(report.at("missing_direct_functions"), addresses({broken}));
    EXPECT_EQ(function_of(report, calls_broken).at("blocked_by"), addresses({broken}));
    EXPECT_FALSE(function_of(report, calls_broken).at("closed"));
    EXPECT_FALSE(function_of(report, calls_broken).contains("error"));
}

TEST(BatchDiscovery, WhatAFailedAnalysisDecodedCountsTowardsTheTotal)
{
    const BatchProgram program;
    const json report = report_of(program.run({decodes_then_breaks, update_field}));
    const json failed = function_of(report, decodes_then_breaks);
    EXPECT_EQ(failed.at("error").get<std::string>().rfind("Invalid or truncated x86 instruction at 0x000114A8", 0), 0u);
    EXPECT_EQ(failed.at("instruction_count"), 3); // mov, test, nop
    EXPECT_EQ(function_of(report, update_field).at("instruction_count"), 4);
    EXPECT_EQ(report.at("instructions_discovered"), 7);
}

// The bodies and the facts of the callees are written from the analysis that discovery
// counted, so the total bounds every decode of the batch, whatever decoder a pass makes.
TEST(BatchDiscovery, EveryDecodeOfTheBatchCountsTowardsTheTotal)
{
    const BatchProgram program;
    const std::vector<std::uint32_t> seeds{caller, decodes_then_breaks};
    const batch::BatchResult result = batch::run_batch_command(program.xbe, seeds, 100, 512, 0, "", program.knowledge,
                                                               batch::tool_body_emitter(program.knowledge));
    const json report = report_of(result);
    ASSERT_EQ(report.at("functions").size(), 5u);
    EXPECT_TRUE(function_of(report, caller).at("compiled"));
    EXPECT_TRUE(function_of(report, mutual_b).at("compiled"));
    std::uint64_t counted = 0;
    for (const json& function : report.at("functions"))
        counted += function.at("instruction_count").get<std::uint64_t>();
    EXPECT_EQ(counted, result.instructions_discovered);
    EXPECT_EQ(result.instructions_decoded, result.instructions_discovered);
}

TEST(BatchDiscovery, FailedCalleeFactsEndOnlyThatFunctionsPass)
{
    const BatchProgram program;
    const batch::BodyEmitter tool = batch::tool_body_emitter(program.knowledge);
    const batch::BodyEmitter failing(
        [&](const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees) {
            return tool(function, callees);
        },
        [&](const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees) {
            if (function.entry == update_field)
                throw std::runtime_error("facts failed");
            return *tool.facts(function, callees);
        });
    const std::vector<std::uint32_t> seeds{caller};
    const batch::BatchResult result =
        batch::run_batch_command(program.xbe, seeds, 10, 64, 0, "", program.knowledge, failing);
    const json report = report_of(result);
    const json failed = function_of(report, update_field);
    EXPECT_EQ(failed.at("error"), "facts failed");
    EXPECT_FALSE(failed.at("compiled"));
    EXPECT_FALSE(failed.at("closed"));
    EXPECT_EQ(failed.at("instruction_count"), 4);
    // Its callers meet a stub in its place.
    EXPECT_NE(result.source.find("direct callee was not compiled"), std::string::npos);
    EXPECT_TRUE(function_of(report, caller).at("compiled"));
    EXPECT_TRUE(function_of(report, mutual_a).at("compiled"));
    EXPECT_EQ(function_of(report, caller).at("blocked_by"), addresses({update_field}));
}

TEST(BatchDiscovery, PointerSlotsQueueTheirInitialCodeAndStoredCallbacks)
{
    // The slot read by slot_call holds update_field in the executable as stored; the one
    // read by calls_installed is filled by installs_callback, processed first.
    std::vector<std::uint8_t> data(0x400, 0);
    const std::vector<std::uint8_t> initial = words({update_field});
    std::copy(initial.begin(), initial.end(), data.begin() + 0x100);
    const BatchProgram program(data);
    const json report = report_of(program.run({installs_callback, slot_call, calls_installed}));
    EXPECT_EQ(function_of(report, installs_callback).at("callback_installations"),
              json::parse(R"([{"slot":"0x00040120","target":"0x000111C0"}])"));
    EXPECT_EQ(function_of(report, slot_call).at("indirect_pointer_slots"), addresses({data_slot}));
    EXPECT_FALSE(function_of(report, update_field).is_null());
    EXPECT_FALSE(function_of(report, reads_clock).is_null());
}

TEST(BatchDiscovery, AnEmptySlotOrOneOutsideTheCodeQueuesNothing)
{
    std::vector<std::uint8_t> data(0x400, 0);
    const std::vector<std::uint8_t> outside = words({data_base});
    std::copy(outside.begin(), outside.end(), data.begin() + 0x120);
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>(0x400, 0), data}) {
        const BatchProgram program(bytes);
        const batch::BatchResult result = program.run({calls_installed});
        EXPECT_EQ(result.functions_discovered, 1u);
    }
}

TEST(BatchDiscovery, FixedCalleesOfTheKnowledgeAreCalledWithoutAnEdge)
{
    BatchProgram program;
    program.knowledge.batch.fixed_callees = {{reads_clock, traps}};
    const json report = report_of(program.run({reads_clock}));
    EXPECT_EQ(function_of(report, reads_clock).at("calls"), addresses({traps}));
    EXPECT_EQ(function_of(report, reads_clock).at("call_edges"), json::array());
    EXPECT_FALSE(function_of(report, traps).is_null());
}

TEST(BatchRecords, IssuesBudgetsAndUnresolvedFlowDecideCompiledAndClosed)
{
    const BatchProgram program;
    TestEmitter emitter;
    emitter.issues = {reads_clock, traps}; // rdtsc, int3
    const json report = report_of(program.run({reads_clock, traps, slot_call}, emitter));
    EXPECT_FALSE(function_of(report, reads_clock).at("compiled"));
    EXPECT_FALSE(function_of(report, reads_clock).at("closed"));
    EXPECT_EQ(function_of(report, reads_clock).at("issues"),
              json::parse(R"([{"address":"0x000111C0","bytes":"90","instruction":"rdtsc",)"
                          R"("reason":"unsupported instruction"}])"));
    EXPECT_EQ(report.at("unsupported_instructions"), json::parse(R"({"int3":1,"rdtsc":1})"));
    // Unresolved control flow without issues: compiled, not closed.
    EXPECT_TRUE(function_of(report, slot_call).at("compiled"));
    EXPECT_FALSE(function_of(report, slot_call).at("closed"));
    // Only compiled functions add runtime needs.
    EXPECT_EQ(report.at("runtime_requirements"),
              json::parse(R"({"timestamp_counter":false,"exception_dispatch":false,"kernel_ordinals":[]})"));

    // A budget that runs out: neither compiled nor closed, with no issue at all.
    const json short_budget = report_of(program.run({long_run}, {}, 100, 0, 4));
    EXPECT_TRUE(function_of(short_budget, long_run).at("budget_exhausted"));
    EXPECT_FALSE(function_of(short_budget, long_run).at("compiled"));
    EXPECT_EQ(short_budget.at("functions_compiled"), 0);
}

TEST(BatchRecords, TheSameMnemonicIsCountedOverFunctions)
{
    const BatchProgram program;
    TestEmitter emitter;
    emitter.issues = {update_field + 3, code_base + 0x303}; // add in one function, sub ... and add
    const json report = report_of(program.run({update_field, update_below}, emitter));
    EXPECT_EQ(report.at("unsupported_instructions"), json::parse(R"({"add":1,"sub":1})"));
    emitter.issues = {update_field + 3, guarded + 3};
    EXPECT_EQ(report_of(program.run({update_field, guarded}, emitter)).at("unsupported_instructions"),
              json::parse(R"({"add":2})"));
}

TEST(BatchRecords, ANativeRoutineKeepsOnlyItsSlotsCallbacksAndEdges)
{
    const BatchProgram program;
    TestEmitter emitter;
    emitter.native = {{caller, "NativeRoutine"}, {slot_call, "SlotRoutine"}};
    emitter.timing = {{caller, {{caller, "frame text"}}}};
    const json report = report_of(program.run({caller, slot_call, stores}, emitter));
    const json native = function_of(report, caller);
    EXPECT_EQ(native.at("calls"), json::array());
    EXPECT_EQ(native.at("call_edges").size(), 2u);
    EXPECT_EQ(native.at("native_platform_api"), "NativeRoutine");
    EXPECT_EQ(native.at("scene_calls"), json::array());
    EXPECT_EQ(native.at("timing_sites").size(), 1u);
    EXPECT_EQ(native.at("timing_sites")[0].at("lowering"), "frame text");
    const json slots = function_of(report, slot_call);
    EXPECT_EQ(slots.at("unresolved_indirect_sites"), json::array());
    EXPECT_FALSE(slots.at("unresolved_control_flow"));
    EXPECT_EQ(slots.at("indirect_pointer_slots"), addresses({data_slot}));
    EXPECT_EQ(report.at("call_recovery").at("unique_sites"), 0);
    EXPECT_EQ(report.at("native_platform_functions"), 2);
    // The callees found before emission are still discovered and translated.
    EXPECT_EQ(report.at("translated_functions"), 4);
    // Native routines are roots of the game, and their own code does not count as compiled.
    const json& roots = report.at("game_reachability").at("roots");
    EXPECT_NE(std::find(roots.begin(), roots.end(), address_text(slot_call)), roots.end());
    int translated = 0;
    for (const std::uint32_t entry : {stores, update_field, mutual_a, mutual_b})
        translated += function_of(report, entry).at("instruction_count").get<int>();
    EXPECT_EQ(report.at("instructions_compiled"), translated);
}

// The memory writes and kernel calls of the fixture, in the function objects and in what the
// compiled batch needs of the runtime.
TEST(BatchRecords, WritesAndKernelCallsAreGathered)
{
    const BatchProgram program;
    const json report = report_of(program.run({stores, calls_kernel, calls_kernels}));
    const json writes = function_of(report, stores);
    const auto extras = [](const json& list, std::initializer_list<const char*> keys) {
        json picked = json::array();
        for (const json& entry : list) {
            json one = {{"address", entry.at("address")}};
            for (const char* key : keys)
                one[key] = entry.at(key);
            picked.push_back(one);
        }
        return picked;
    };
    // esp + 8 has the stack pointer as base, and ecx + 0x2001 and ecx - 0x2001 lie beyond the
    // reach of a field.
    EXPECT_EQ(extras(writes.at("field_writes"), {"base", "segment", "offset", "width_bytes", "repeated", "indexed"}),
              json::parse(R"([{"address":"0x00011184","base":"ecx","segment":"ds","offset":8192,"width_bytes":4,)"
                          R"("repeated":false,"indexed":false},)"
                          R"({"address":"0x00011197","base":"edi","segment":"es","offset":0,"width_bytes":4,)"
                          R"("repeated":true,"indexed":false},)"
                          R"({"address":"0x00011199","base":"ecx","segment":"ds","offset":-8192,"width_bytes":2,)"
                          R"("repeated":false,"indexed":true}])"));
    // Only a table inside the image, addressed through the data segment, counts: ecx - 0x2000
    // wraps to an address far above the image, and ebp + DATA is addressed through the stack
    // segment.
    EXPECT_EQ(extras(writes.at("indexed_writes"), {"table_base", "base", "index", "scale", "width_bytes"}),
              json::parse(R"([{"address":"0x00011190","table_base":"0x00040100","base":"none","index":"ebx",)"
                          R"("scale":4,"width_bytes":4}])"));
    // Each keeps the whole instruction object before its own keys.
    EXPECT_EQ(writes.at("field_writes")[0].at("text"), "mov [ecx+0x2000], eax");
    EXPECT_EQ(writes.at("kernel_ordinals"), json::array());

    const json kernel = function_of(report, calls_kernel);
    EXPECT_EQ(kernel.at("kernel_ordinals"), json::parse("[187]"));
    EXPECT_EQ(kernel.at("calls"), json::array());
    EXPECT_TRUE(kernel.at("compiled"));
    // Calls and jumps into the kernel, in ascending order, each once.
    EXPECT_EQ(function_of(report, calls_kernels).at("kernel_ordinals"), json::parse("[1,187]"));
    EXPECT_EQ(report.at("runtime_requirements"),
              json::parse(R"({"timestamp_counter":false,"exception_dispatch":false,"kernel_ordinals":)"
                          R"([{"ordinal":1,"name":"AvGetSavedDataAddress"},{"ordinal":187,"name":"NtClose"}]})"));
}

// Calls and jumps through registers stay unresolved; a direct jump is no indirect transfer,
// even when the analysis marks it as a tail call of a native routine.
TEST(BatchRecords, RegisterTransfersStayUnresolvedAndDirectJumpsAreNotIndirect)
{
    BatchProgram program;
    program.knowledge.recovery.native_platform_apis = {{update_field, "NativeField", "8B4610", 0}};
    struct Case {
        std::uint32_t entry;
        std::optional<std::uint32_t> unresolved;
    };
    const Case cases[] = {
        {loaded_field_call, loaded_field_call + 3}, // call eax
        {jumps_through, jumps_through + 3},         // jmp eax
        {tail_jump, std::nullopt},                  // jmp update_field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(address_text(c.entry));
        const recovery::RecoveredFunction function = analyse(program, c.entry);
        batch::FunctionRecord record;
        batch::gather_function_facts(function, program.xbe, record);
        if (c.unresolved) {
            EXPECT_EQ(record.unresolved_indirect_sites, std::vector<std::uint32_t>{*c.unresolved});
            ASSERT_EQ(record.unresolved_instructions.size(), 1u);
            EXPECT_EQ(json::parse(record.unresolved_instructions[0]).at("address"), address_text(*c.unresolved));
        } else {
            EXPECT_EQ(function.find(c.entry)->tail_target, update_field);
            EXPECT_TRUE(record.unresolved_indirect_sites.empty());
            EXPECT_TRUE(record.unresolved_instructions.empty());
        }
        EXPECT_TRUE(record.resolved_indirect_instructions.empty());
    }
}

// Which functions read the time-stamp counter and which raise or prove guest exceptions:
// traps, transfers proved to fault through zero, and calls whose table holds null literals.
TEST(BatchRecords, ClockReadsTrapsAndProvenFaultsAreMarked)
{
    std::vector<std::uint8_t> data(0x400, 0);
    const std::vector<std::uint8_t> table = words({update_field, 0});
    std::copy(table.begin(), table.end(), data.begin() + 0x200);
    BatchProgram program(data);
    // The object call reads a member proved zero at its own site; the indexed call's table
    // holds one function and one null literal.
    program.knowledge.recovery.zero_source_proofs = {
        {0, update_field, "8B4610", method_call + 2, "FF5008", method_call, false}};
    StaticTransferProof targets{indexed_table_call, update_field, "8B4610", data_base + 0x200, data_base + 0x204};
    StaticTransferProof nulls = targets;
    nulls.table_begin = data_base + 0x204;
    nulls.table_end = data_base + 0x208;
    nulls.null_literals = true;
    program.knowledge.recovery.static_transfer_proofs = {targets, nulls};

    struct Case {
        std::uint32_t entry;
        bool clock;
        bool exceptions;
    };
    const Case cases[] = {
        {stores, false, false},
        {reads_clock, true, false},       // rdtsc
        {traps, false, true},             // int3
        {raises, false, true},            // int 0x2D
        {method_call, false, true},       // a proven fault
        {indexed_table_call, false, true}, // null literals
    };
    std::vector<std::uint32_t> seeds;
    for (const Case& c : cases)
        seeds.push_back(c.entry);
    const json report = report_of(program.run(seeds));
    for (const Case& c : cases) {
        SCOPED_TRACE(address_text(c.entry));
        const json function = function_of(report, c.entry);
        EXPECT_EQ(function.at("timestamp_counter"), c.clock);
        EXPECT_EQ(function.at("exception_dispatch"), c.exceptions);
    }
    // Only the proven fault is a fault site; a trap is none.
    EXPECT_EQ(report.at("call_recovery").at("fixed_zero_fault_sites"), addresses({method_call + 2}));
    // Both calls were explained, so neither is unresolved.
    for (const std::uint32_t entry : {method_call, indexed_table_call}) {
        const json function = function_of(report, entry);
        EXPECT_EQ(function.at("unresolved_indirect_sites"), json::array());
        ASSERT_EQ(function.at("resolved_indirect_instructions").size(), 1u);
    }
    EXPECT_EQ(function_of(report, method_call).at("resolved_indirect_instructions")[0].at("address"),
              address_text(method_call + 2));
    EXPECT_EQ(report.at("runtime_requirements").at("timestamp_counter"), true);
    EXPECT_EQ(report.at("runtime_requirements").at("exception_dispatch"), true);
}

} // namespace
} // namespace qorn::test
