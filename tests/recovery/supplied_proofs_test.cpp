// Proof rows that the knowledge file supplies with an executable, read by the build step and
// merged after the compiled-in rows, as the tool's own knowledge is built.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "io/text.h"
#include "recovery/commands.h"
#include "support/error_text.h"

namespace qorn::test {
namespace supplied {

// generated_target_knowledge() of fixtures/supplied_proofs.json.
#include "supplied_proofs_knowledge.inc"

} // namespace supplied
namespace {

using recovery::ControlEdge;
using recovery::RecoveredFunction;

constexpr std::uint32_t table = data_slot + 0x40;

TEST(SuppliedProofRows, ResolveIndirectTransfersAfterTheCompiledRows) {
    TempDirectory directory;
    // The interface table at `table` holds callback_target in its third entry; counted_loop
    // follows it.
    const Xbe image = functions_image(directory, 0, "supplied.xbe",
                                      words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, callback_target,
                                             0, counted_loop}));
    // The rows compiled into this program: one more row of the same call site, and the
    // interface that the supplied table pointer source names.
    RecoveryTables compiled = synthetic_knowledge().recovery;
    compiled.static_transfer_proofs = {
        {static_call, static_call, "FF150C010400", data_slot + 0x50, data_slot + 0x54, 4, false, false, 0, false}};
    compiled.callback_table_proofs = {{0, "", table, table + 16, 4}};

    TargetKnowledge knowledge = supplied::generated_target_knowledge();
    ASSERT_EQ(knowledge.recovery.static_transfer_proofs.size(), 1u);
    ASSERT_EQ(knowledge.recovery.table_pointer_sources.size(), 1u);
    ASSERT_EQ(knowledge.recovery.callback_registration_proofs.size(), 1u);
    ASSERT_EQ(knowledge.recovery.zero_source_proofs.size(), 1u);
    const RecoveryTables rows = knowledge.recovery;
    knowledge.recovery = compiled;
    append_supplied_rows(knowledge.recovery, rows);

    recovery::InstructionDecoder decoder;
    const RecoveredFunction call = recovery::analyse_function(image, static_call, 100, decoder, knowledge);
    EXPECT_EQ(call.find(static_call)->jump_targets, (std::vector<std::uint32_t>{counted_loop, callback_target}));
    EXPECT_FALSE(call.unresolved_control_flow);

    // The supplied source ties the slot to the compiled-in interface.
    const RecoveredFunction loads = recovery::analyse_function(image, table_call, 100, decoder, knowledge);
    EXPECT_EQ(loads.find(table_call + 5)->jump_targets, std::vector<std::uint32_t>{callback_target});
    EXPECT_NE(std::find(loads.edges.begin(), loads.edges.end(), ControlEdge{table_call + 5, "call", callback_target}),
              loads.edges.end());
    EXPECT_FALSE(loads.unresolved_control_flow);

    // The supplied registration routine takes a record whose member at +40 holds a callback.
    const RecoveredFunction registers = recovery::analyse_function(image, constant_record, 100, decoder, knowledge);
    EXPECT_EQ(registers.static_callbacks, std::vector<std::uint32_t>{callback_target});
    EXPECT_EQ(registers.indirect_pointer_slots, std::vector<std::uint32_t>{data_slot + 0x48});

    // The supplied zero slot makes the call through it a proven fault, on this executable only.
    knowledge.identity.file_size = image.file.size;
    knowledge.identity.file_sha256 = image.sha256;
    const RecoveredFunction faults = recovery::analyse_function(image, zero_dispatch, 100, decoder, knowledge);
    EXPECT_EQ(faults.find(zero_dispatch)->fault_target, 0u);
    EXPECT_EQ(faults.find(zero_dispatch)->source_slot, zero_slot);
}

// The stack record routine's bytes come with the executable: a record on the stack is
// followed past a call of the routine only while the executable holds those bytes.
TEST(SuppliedProofRows, KeepAStackRecordOverTheStackRecordRoutineOnlyWithItsBytes) {
    std::vector<std::uint8_t> routine(112, 0xCC);
    routine[0] = 0xC2; // ret 4
    routine[1] = 0x04;
    routine[2] = 0x00;
    const RecoveryTables file = supplied::generated_target_knowledge().recovery;
    ASSERT_TRUE(file.stack_record_routine.has_value());
    ASSERT_EQ(file.stack_record_routine->entry_bytes, format_hex_bytes(routine));
    // The supplied registration routine takes a record whose member at +40 holds a callback;
    // the file's other rows would need compiled-in rows that this test leaves out.
    RecoveryTables rows;
    rows.callback_registration_proofs = file.callback_registration_proofs;
    rows.stack_record_routine = file.stack_record_routine;
    TargetKnowledge knowledge = synthetic_knowledge();
    append_supplied_rows(knowledge.recovery, rows);
    const auto image = [&](const TempDirectory& directory, const std::string& name) {
        CodeImageSection section;
        section.flags = xbe_section_executable | xbe_section_preload;
        section.virtual_address = knowledge.recovery.stack_record_routine->function;
        section.bytes = routine;
        return functions_image(directory, 0, name, {}, {section});
    };
    const auto analyse = [&](const Xbe& executable, std::uint32_t entry) {
        recovery::InstructionDecoder decoder;
        return recovery::analyse_function(executable, entry, 100, decoder, knowledge);
    };

    TempDirectory directory;
    const Xbe same = image(directory, "same.xbe");
    EXPECT_EQ(analyse(same, stack_record_routine_call).static_callbacks, std::vector<std::uint32_t>{callback_target});
    EXPECT_TRUE(analyse(same, stack_record_routine_beyond).static_callbacks.empty());

    routine.back() = 0xCD;
    const Xbe changed = image(directory, "changed.xbe");
    EXPECT_EQ(error_of([&] { analyse(changed, stack_record_routine_call); }),
              "Callback stack preservation differs at 0x0004DF40");
    // An argument beyond the routine's bounds stops the walk before its bytes are compared.
    EXPECT_EQ(error_of([&] { analyse(changed, stack_record_routine_beyond); }), "");
}

TEST(SuppliedProofRows, FollowTheCompiledRowsOfTheirTables) {
    RecoveryTables tables;
    tables.static_transfer_proofs = {{1, 1, "FF13", 16, 20, 4, true, false, 0, false},
                                     {2, 2, "FF13", 16, 20, 4, false, false, 0, true}};
    tables.table_pointer_sources = {{5, 5, "C3", 16, false, false, true}};
    tables.zero_source_proofs = {{8, 0, "", 0, "", 0, false}};
    RecoveryTables rows;
    rows.static_transfer_proofs = {{3, 3, "FF13", 16, 20, 4, false, false, 0, false},
                                   {2, 2, "FF13", 16, 20, 4, false, false, 0, false}};
    rows.table_pointer_sources = {{6, 6, "C3", 16, false, false, true}, {7, 7, "C3", 16, false, false, true}};
    rows.zero_source_proofs = {{9, 0, "", 0, "", 0, false}};
    rows.callback_registration_proofs = {{0, 10, 0, 1, "C3", {{0, -1}}}};
    append_supplied_rows(tables, rows);
    EXPECT_FALSE(tables.stack_record_routine.has_value());
    ASSERT_EQ(tables.zero_source_proofs.size(), 2u);
    EXPECT_EQ(tables.zero_source_proofs[1].slot, 9u);
    ASSERT_EQ(tables.callback_registration_proofs.size(), 1u);
    EXPECT_EQ(tables.callback_registration_proofs[0].callee, 10u);

    // Of the stack record routine only the bytes come with the executable.
    rows = {};
    rows.stack_record_routine = StackRecordRoutine{0, 0, 0, "8B442404"};
    append_supplied_rows(tables, rows);
    ASSERT_TRUE(tables.stack_record_routine.has_value());
    EXPECT_EQ(tables.stack_record_routine->function, 0x0004DF40u);
    EXPECT_EQ(tables.stack_record_routine->low, 0u);
    EXPECT_EQ(tables.stack_record_routine->high, 0x47u);
    EXPECT_EQ(tables.stack_record_routine->entry_bytes, "8B442404");
    std::vector<std::uint32_t> sites;
    for (const StaticTransferProof& row : tables.static_transfer_proofs)
        sites.push_back(row.site);
    EXPECT_EQ(sites, (std::vector<std::uint32_t>{1, 3, 2, 2}));
    EXPECT_TRUE(tables.static_transfer_proofs.back().null_literals);
    sites.clear();
    for (const TablePointerSource& row : tables.table_pointer_sources)
        sites.push_back(row.site);
    EXPECT_EQ(sites, (std::vector<std::uint32_t>{5, 6, 7}));
}

TEST(SuppliedProofRows, TheToolCompilesInTheRowsKnownInFull) {
    const RecoveryTables& tables = builtin_target_knowledge().recovery;
    ASSERT_EQ(tables.static_transfer_proofs.size(), 17u);
    EXPECT_EQ(std::count_if(tables.static_transfer_proofs.begin(), tables.static_transfer_proofs.end(),
                            [](const StaticTransferProof& row) { return row.jump; }),
              10);
    const StaticTransferProof& slot_row = tables.static_transfer_proofs[13];
    EXPECT_EQ(slot_row.site, 0x0029F1C9u);
    EXPECT_EQ(slot_row.slot, 0x008B24B0u);
    EXPECT_TRUE(slot_row.tail);
    EXPECT_EQ(tables.static_transfer_proofs.back().site, 0x0019F1C2u);
    EXPECT_TRUE(tables.static_transfer_proofs.back().null_literals);

    // Every source names a bounded interface among the compiled-in callback tables.
    ASSERT_EQ(tables.table_pointer_sources.size(), 20u);
    for (const TablePointerSource& source : tables.table_pointer_sources) {
        const auto interface = std::find_if(tables.callback_table_proofs.begin(), tables.callback_table_proofs.end(),
                                            [&](const CallbackTableProof& proof) { return proof.table_begin == source.table; });
        EXPECT_NE(interface, tables.callback_table_proofs.end()) << std::hex << source.table;
    }
    EXPECT_EQ(std::count_if(tables.table_pointer_sources.begin(), tables.table_pointer_sources.end(),
                            [](const TablePointerSource& row) { return row.slot_source; }),
              3);
    EXPECT_EQ(tables.table_pointer_sources[13].pattern, "E81B5D1F0083C4043BC3A380607500");
}

} // namespace
} // namespace qorn::test
