/*
 * Runs the function analysis on small synthetic routines and checks the edges, jump targets,
 * pointer slots and callbacks it reports. Each fixture test starts from the same image and
 * synthetic knowledge, then copies that knowledge and adds proof rows to see what they make
 * provable. Rows carry the code bytes they rely on, so several tests also change one byte and
 * expect the analysis to stop with an exact message. One test without the fixture pins the
 * built-in knowledge and compares it with the runtime's native bindings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "fixture.h"
#include "golden.h"
#include "recovery/commands.h"
#include "runtime/native_bindings.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

using recovery::analyse_function;
using recovery::ControlEdge;
using recovery::InstructionDecoder;
using recovery::RecoveredFunction;


// Uses a new decoder for each call, so no decoder state passes from one check to the next.
// Failures leave as exceptions, which the tests turn into text with error_of.
RecoveredFunction analyse(const Xbe& image, std::uint32_t entry, const TargetKnowledge& knowledge,
                          std::uint32_t budget = 200) {
    InstructionDecoder decoder;
    return analyse_function(image, entry, budget, decoder, knowledge);
}

// Gives each edge as its kind and its target in decimal, or "null" when the target is unknown. The
// order of function.edges is kept, so comparing the result also checks the order and shows any
// extra edge from that address.
std::vector<std::string> edges_from(const RecoveredFunction& function, std::uint32_t from) {
    std::vector<std::string> texts;
    for (const ControlEdge& edge : function.edges) {
        if (edge.from == from) {
            texts.push_back(edge.kind + ":" + (edge.to ? std::to_string(*edge.to) : "null"));
        }
    }
    return texts;
}

// The directory must stay declared before the image, because members are initialised in
// declaration order and the image is built inside that directory. GoogleTest makes a new fixture
// object for each test, so changes do not carry over.
class Analysis : public ::testing::Test {
protected:
    TempDirectory directory;
    Xbe image = functions_image(directory);
    TargetKnowledge knowledge = synthetic_knowledge();
};

TEST_F(Analysis, ReportsOfTheFixtureFunctions) {
    const std::vector<std::pair<const char*, std::uint32_t>> functions = {
        {"straight", straight},         {"counted_loop", counted_loop},   {"calls", calls},
        {"switch_bounded", switch_bounded}, {"register_call", register_call}, {"unresolved", unresolved},
        {"switch_masked", switch_masked}, {"switch_bytes", switch_bytes}, {"tail_call", tail_call},
        {"callbacks", callbacks},
    };
    // The name selects the golden file, for example analysis_calls.json, so a renamed entry looks
    // for a different file.
    for (const auto& [name, entry] : functions) {
        expect_golden(std::string("analysis_") + name + ".json",
                      recovery::analyse_with_new_decoder(image, entry, 200, knowledge), image.sha256);
    }
}

TEST_F(Analysis, OneDecoderForManyAnalysesGivesTheSameReports) {
    InstructionDecoder shared;
    // The entries jump about in the image, for example from calls at 0x00011080 to straight at
    // 0x00011000 later on. Anything the shared decoder kept from an earlier walk and used wrongly
    // would make a report differ from that of a new decoder.
    for (std::uint32_t entry : {switch_bounded, long_run, calls, switch_bytes, straight}) {
        EXPECT_EQ(recovery::run_analyse_command(image, entry, 300, shared, knowledge),
                  recovery::analyse_with_new_decoder(image, entry, 300, knowledge));
    }
}

TEST_F(Analysis, BudgetBoundsTheWalk) {
    // Both values lie just outside the accepted range. The entry is no code address either, so
    // getting the budget message shows that the budget is checked before the entry.
    for (std::uint32_t budget : {0u, 8193u}) {
        EXPECT_EQ(error_of([&] { analyse(image, 0xFFFFFFFFu, knowledge, budget); }),
                  "Analysis budget must be 1..8192 instructions");
    }
    // Exhausted means that work was left over, not that the count was reached. straight has more
    // than one instruction, so a budget of 1 cuts it; native_routine is finished after one, so the
    // same budget is enough.
    const RecoveredFunction one = analyse(image, straight, knowledge, 1);
    EXPECT_EQ(one.instructions.size(), 1u);
    EXPECT_TRUE(one.budget_exhausted);
    const RecoveredFunction returns = analyse(image, native_routine, knowledge, 1);
    EXPECT_EQ(returns.instructions.size(), 1u);
    EXPECT_FALSE(returns.budget_exhausted);
    EXPECT_FALSE(analyse(image, long_run, knowledge, 8192).budget_exhausted);
    // A walk cut by the budget still reports what it found, and nothing unproven.
    const std::string report = recovery::analyse_with_new_decoder(image, switch_bounded, 3, knowledge);
    EXPECT_NE(report.find(R"("instruction_count":3,"budget_exhausted":true)"), std::string::npos);
}

TEST_F(Analysis, WalkFailures) {
    // These walks throw instead of returning a partial function: one decodes the same bytes at two
    // different boundaries, the others arrive at addresses outside executable code.
    EXPECT_EQ(error_of([&] { analyse(image, overlap, knowledge); }),
              "Overlapping instruction boundaries at 0x00011321");
    EXPECT_EQ(error_of([&] { analyse(image, leaves_code, knowledge); }), "Address is not executable code: 0x00030000");
    EXPECT_EQ(error_of([&] { analyse(image, kernel_slots, knowledge); }), "Address is not executable code: 0x00040000");
}

TEST_F(Analysis, BranchesAndTraps) {
    const RecoveredFunction loop = analyse(image, counted_loop, knowledge);
    // The comparison covers the whole list, so the branch at +10 has a single edge, back to +7.
    // Falling through to the next instruction is not recorded as an edge of its own.
    EXPECT_EQ(edges_from(loop, counted_loop + 10), std::vector<std::string>{"conditional:" + std::to_string(counted_loop + 7)});
    const RecoveredFunction trap = analyse(image, unresolved, knowledge);
    EXPECT_EQ(edges_from(trap, unresolved + 6), std::vector<std::string>{"trap:null"});
    EXPECT_TRUE(trap.unresolved_control_flow);
    // The unproven jump keeps one edge without a target, after the proven ones.
    EXPECT_EQ(trap.edges.back(), (ControlEdge{unresolved + 4, "jump", std::nullopt}));
    // Without the native routine in the knowledge the same jumps are followed.
    const RecoveredFunction followed = analyse(image, tail_call, TargetKnowledge{});
    EXPECT_EQ(edges_from(followed, tail_call + 4), std::vector<std::string>{"jump:" + std::to_string(native_routine)});
    EXPECT_NE(followed.find(native_routine), nullptr);
}

TEST_F(Analysis, JumpTableBounds) {
    // One expected number drives three checks: the targets stored on the jump, the number of
    // table-jump edges and whether control flow stays unresolved. A new case must therefore have
    // its table jump as the first JMP in the instruction container.
    struct Case {
        std::uint32_t entry;
        std::size_t targets; // 0: not recognised
    };
    // The condition of the guarding branch decides whether the bound itself is a valid index. With
    // a bound of n, ja lets 0..n through, which is n + 1 targets, while jae stops at n and leaves
    // n targets.
    for (const Case& c : std::vector<Case>{{table_ja, 10}, {table_jae, 9}, {table_empty, 0}, {table_wide, 0},
                                           {switch_bytes, 2}, {table_exposed, 0}, {table_exposed_masked, 2},
                                           {table_with_zero, 0}, {table_sixteen, 16}, {bytes_read_only, 3},
                                           {bytes_writable, 0}, {widening, 0}}) {
        const RecoveredFunction function = analyse(image, c.entry, knowledge);
        const auto jump = std::find_if(function.instructions.begin(), function.instructions.end(), [](const auto& entry) {
            return entry.second.mnemonic() == ZYDIS_MNEMONIC_JMP;
        });
        ASSERT_NE(jump, function.instructions.end());
        EXPECT_EQ(jump->second.jump_targets.size(), c.targets) << std::hex << c.entry;
        EXPECT_EQ(function.unresolved_control_flow, c.targets == 0) << std::hex << c.entry;
        const auto table_edges = std::count_if(function.edges.begin(), function.edges.end(),
                                               [](const ControlEdge& edge) { return edge.kind == "table-jump"; });
        EXPECT_EQ(static_cast<std::size_t>(table_edges), c.targets) << std::hex << c.entry;
    }
}

TEST_F(Analysis, RegisterCalls) {
    const RecoveredFunction two = analyse(image, register_call, knowledge);
    // A register call may have more than one proven target. Knowing both is enough for control
    // flow to count as resolved.
    EXPECT_EQ(two.find(register_call + 14)->jump_targets, (std::vector<std::uint32_t>{straight, counted_loop}));
    EXPECT_FALSE(two.unresolved_control_flow);
    // When the register's value is not proven to be a code address, the call stays unresolved and
    // no callback is reported for it.
    for (std::uint32_t entry : {register_from_argument, register_zero}) {
        const RecoveredFunction function = analyse(image, entry, knowledge);
        EXPECT_TRUE(function.unresolved_control_flow) << std::hex << entry;
        EXPECT_TRUE(function.static_callbacks.empty());
    }
}

TEST_F(Analysis, SlotsOfIndirectCalls) {
    // Returns the slot of the last matching call in container order, since later matches overwrite
    // earlier ones. A matching call without a slot and a function without such a call both give
    // nullopt, so an expected nullopt does not prove that the call was found.
    const auto slot_of_last_call = [&](std::uint32_t entry, const TargetKnowledge& with) {
        const RecoveredFunction function = analyse(image, entry, with);
        std::optional<std::uint32_t> slot;
        for (const auto& [address, instruction] : function.instructions) {
            if (instruction.text == "call esi" || instruction.text == "call eax") {
                slot = instruction.source_slot;
            }
        }
        return slot;
    };
    EXPECT_EQ(slot_of_last_call(slots_preserved, knowledge), data_slot); // the callee only returns
    EXPECT_EQ(slot_of_last_call(slots_clobbered, knowledge), std::nullopt);
    EXPECT_EQ(slot_of_last_call(slots_two_paths, knowledge), std::nullopt);
    EXPECT_EQ(slot_of_last_call(trace_slot, knowledge), data_slot);
    // With an unproven jump in the function only memory-operand sites get their slot.
    const RecoveredFunction open = analyse(image, slots_unproven_jump, knowledge);
    EXPECT_EQ(open.find(slots_unproven_jump + 10)->source_slot, data_slot + 4);
    EXPECT_EQ(open.find(slots_unproven_jump + 16)->source_slot, std::nullopt);

    TargetKnowledge preserving = knowledge;
    // The row states that straight preserves the register, which lets the slot loaded before the
    // call survive it: the answer changes from nullopt to data_slot. The bytes in the row must
    // match the code at straight.
    preserving.recovery.register_preservation_proofs.push_back({straight, 1u << 6, "5589E5", 0});
    EXPECT_EQ(slot_of_last_call(slots_clobbered, preserving), data_slot);
    // A row for another call site does not apply; a row whose bytes differ stops the analysis.
    preserving.recovery.register_preservation_proofs[0].call_site = calls + 2;
    EXPECT_EQ(slot_of_last_call(slots_clobbered, preserving), std::nullopt);
    // Assigning a whole new row also discards the call site set above, so the row applies again
    // and its changed last byte is compared with the code.
    preserving.recovery.register_preservation_proofs[0] = {straight, 1u << 6, "5589E6", 0};
    EXPECT_EQ(error_of([&] { analyse(image, slots_clobbered, preserving); }),
              "Callback register preservation differs at 0x00011000");
}

TEST_F(Analysis, CallbackSlotLiterals) {
    // The words start at data_slot, 0x00040100. Index 4 is therefore at +0x10 and holds
    // callback_target, index 5 is at +0x14 and holds straight, and index 6 at +0x18 is zero.
    const Xbe with_literals =
        functions_image(directory, 0, "literals.xbe", words({0, 0, 0, 0, callback_target, straight, 0}));
    TargetKnowledge rows = knowledge;
    // Each row pairs a slot with the address of a literal that may be stored in it. The call goes
    // through data_slot + 8, so the first and third rows supply its targets, in row order; the
    // middle row belongs to another slot.
    rows.recovery.callback_slot_literals = {{data_slot + 8, data_slot + 0x10}, {data_slot + 4, data_slot + 0x14},
                                            {data_slot + 8, data_slot + 0x14}};
    const RecoveredFunction function = analyse(with_literals, slot_callback, rows);
    EXPECT_EQ(function.find(slot_callback)->jump_targets, (std::vector<std::uint32_t>{callback_target, straight}));
    EXPECT_EQ(edges_from(function, slot_callback),
              (std::vector<std::string>{"call:" + std::to_string(callback_target), "call:" + std::to_string(straight)}));
    EXPECT_FALSE(function.unresolved_control_flow);
    EXPECT_EQ(function.indirect_pointer_slots, std::vector<std::uint32_t>{data_slot + 8});

    // The word at +0x18 is zero, which is no code address. The bad row stops the analysis instead
    // of being skipped, and the message names the literal's address, 0x00040118, not its value.
    rows.recovery.callback_slot_literals.push_back({data_slot + 8, data_slot + 0x18});
    EXPECT_EQ(error_of([&] { analyse(with_literals, slot_callback, rows); }),
              "Invalid callback slot target at 0x00040118");
}

TEST_F(Analysis, StaticTransferProofs) {
    // From +0x10 the table holds callback_target, straight, 0, 0xFFFFFFFF and counted_loop, the
    // last one at +0x20. Zero and 0xFFFFFFFF are entries that the reader passes over.
    const Xbe tables = functions_image(directory, 0, "tables.xbe", words({0, 0, 0, 0, callback_target, straight, 0,
                                                                           0xFFFFFFFFu, counted_loop}));
    // Builds a call row whose pattern is checked at the call site itself. The table end is
    // exclusive: an end of +0x24 still includes the word at +0x20.
    const auto call_row = [](std::string pattern, std::uint32_t stride, std::uint32_t end) {
        StaticTransferProof row;
        row.site = static_call;
        row.pattern_address = static_call;
        row.pattern = std::move(pattern);
        row.table_begin = data_slot + 0x10;
        row.table_end = end;
        row.stride = stride;
        return row;
    };
    TargetKnowledge rows = knowledge;
    rows.recovery.static_transfer_proofs = {call_row("FF150C010400", 4, data_slot + 0x24)};
    RecoveredFunction function = analyse(tables, static_call, rows);
    // jump_targets follows the order of the table, while static_callbacks lists the same three
    // functions in a different order. Both comparisons depend on order.
    EXPECT_EQ(function.find(static_call)->jump_targets,
              (std::vector<std::uint32_t>{callback_target, straight, counted_loop}));
    EXPECT_EQ(function.static_callbacks, (std::vector<std::uint32_t>{straight, counted_loop, callback_target}));
    EXPECT_FALSE(function.unresolved_control_flow);

    // A stride of 8 reads +0x10, +0x18 and +0x20. It steps over straight at +0x14, and the zero at
    // +0x18 gives no target.
    rows.recovery.static_transfer_proofs = {call_row("FF150C010400", 8, data_slot + 0x24)};
    EXPECT_EQ(analyse(tables, static_call, rows).find(static_call)->jump_targets,
              (std::vector<std::uint32_t>{callback_target, counted_loop}));

    // Each row breaks one condition: the code bytes, the stride, or having a target. Stride 6 is
    // refused although stride 8 was accepted above for the same 20-byte range, which 8 does not
    // divide evenly either. The last range, +0x18 to +0x20, holds just 0 and 0xFFFFFFFF.
    const std::vector<std::pair<StaticTransferProof, std::string>> failures = {
        {call_row("FF150C010401", 4, data_slot + 0x24), "Static call proof differs at 0x000118C0"},
        {call_row("FF150C010400", 6, data_slot + 0x24), "Invalid static call table bounds"},
        {[&] {
             StaticTransferProof row = call_row("FF150C010400", 4, data_slot + 0x20);
             row.table_begin = data_slot + 0x18;
             return row;
         }(),
         "Static call table has no targets"},
    };
    for (const auto& [row, message] : failures) {
        rows.recovery.static_transfer_proofs = {row};
        EXPECT_EQ(error_of([&] { analyse(tables, static_call, rows); }), message);
    }

    // A jump row proves the targets during the walk.
    StaticTransferProof jump = call_row("FFE0", 4, data_slot + 0x14);
    jump.site = jump.pattern_address = static_jump;
    jump.jump = true;
    rows.recovery.static_transfer_proofs = {jump};
    function = analyse(tables, static_jump, rows);
    EXPECT_EQ(edges_from(function, static_jump), std::vector<std::string>{"table-jump:" + std::to_string(callback_target)});
    EXPECT_NE(function.find(callback_target), nullptr);
    // The entry at +0x14 now starts inside the range but has two of its four bytes there, so
    // reading it fails instead of the table being rounded down.
    rows.recovery.static_transfer_proofs[0].table_end = data_slot + 0x16;
    EXPECT_EQ(error_of([&] { analyse(tables, static_jump, rows); }), "Truncated binary field");

    // Callback tables keyed by the function's entry.
    rows.recovery.static_transfer_proofs.clear();
    // With stride 8 the range is read at +0x10 and +0x18. That gives callback_target and a zero,
    // so straight at +0x14 does not appear.
    rows.recovery.callback_table_proofs = {{straight, "5589E5", data_slot + 0x10, data_slot + 0x20, 8}};
    EXPECT_EQ(analyse(tables, straight, rows).static_callbacks, (std::vector<std::uint32_t>{callback_target}));
    rows.recovery.callback_table_proofs[0].pattern = "5589E6";
    EXPECT_EQ(error_of([&] { analyse(tables, straight, rows); }), "Callback table proof differs at 0x00011000");
}

TEST_F(Analysis, CallbackInstallationsAndFactories) {
    const RecoveredFunction installing = analyse(image, callbacks, knowledge);
    // Each pair is the slot written and the function stored there, here callback_target into
    // data_slot.
    EXPECT_EQ(installing.callback_installations,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{data_slot, callback_target}}));
    EXPECT_TRUE(analyse(image, calls, knowledge).indirect_pointer_slots.empty());

    TargetKnowledge factories = knowledge;
    // The row is what connects the factory with the callback: the same function analysed without
    // it reports none. Its bytes are compared with the code at 0x00011920, and a difference in the
    // last byte stops the analysis.
    factories.recovery.callback_object_factories = {{factory, "B800010400C3", {0x30, 0x34, 0x38}}};
    EXPECT_EQ(analyse(image, factory_user, factories).static_callbacks, std::vector<std::uint32_t>{callback_target});
    EXPECT_TRUE(analyse(image, factory_user, knowledge).static_callbacks.empty());
    factories.recovery.callback_object_factories[0].entry_bytes = "B800010400C2";
    EXPECT_EQ(error_of([&] { analyse(image, factory_user, factories); }),
              "Callback object factory differs at 0x00011920");
}

TEST(NativePlatformRoutines, LookupByAddress) {
    const TargetKnowledge& knowledge = builtin_target_knowledge();
    // These counts pin the built-in tables, so adding or removing a row there means changing the
    // number here as well.
    EXPECT_EQ(knowledge.recovery.native_platform_apis.size(), 33u);
    EXPECT_EQ(knowledge.recovery.callback_table_proofs.size(), 78u);
    EXPECT_EQ(knowledge.recovery.callback_slot_literals.size(), 113u);
    EXPECT_EQ(knowledge.recovery.register_preservation_proofs.size(), 50u);
    EXPECT_EQ(knowledge.recovery.guarded_entry_proofs.size(), 6u);
    const NativePlatformApi* mount = recovery::find_native_platform_api(knowledge, 0x00309027);
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->name, "XMountUtilityDrive");
    // The lookup matches the exact entry address; one byte past it finds nothing.
    EXPECT_EQ(recovery::find_native_platform_api(knowledge, 0x00309028), nullptr);
    for (const auto& [address, bytes] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {0x003207B0, 0}, {0x0031E650, 0}, {0x0031D960, 0}, {0x0033A4FD, 32}}) {
        ASSERT_NE(recovery::find_native_platform_api(knowledge, address), nullptr);
        EXPECT_EQ(recovery::find_native_platform_api(knowledge, address)->argument_bytes, bytes);
    }
    // The runtime's dispatcher reads the same rows, code bytes included.
    ASSERT_EQ(knowledge.recovery.native_platform_apis.size(), native_bindings.size());
    // Rows are compared by index, so the two tables must agree in order as well as in content. The
    // size assertion before the loop keeps both index accesses in range.
    for (std::size_t i = 0; i < native_bindings.size(); ++i) {
        const NativePlatformApi& api = knowledge.recovery.native_platform_apis[i];
        const NativeBinding& row = native_bindings[i];
        EXPECT_EQ(api.address, row.address) << row.name;
        EXPECT_EQ(api.name, row.name);
        EXPECT_EQ(api.signature, row.signature) << row.name;
        EXPECT_FALSE(row.signature.empty()) << row.name;
        EXPECT_EQ(api.argument_bytes, row.argument_bytes) << row.name;
    }
}

TEST_F(Analysis, ProofsWithoutGameFactsSayTheyDidNotApply) {
    const RecoveredFunction function = analyse(image, straight, TargetKnowledge{});
    // With empty knowledge the function names each kind of proof that could not be applied, and
    // the order of the names is part of the expectation.
    EXPECT_EQ(function.inapplicable_proofs,
              (std::vector<std::string>{"static-calls", "callback-tables", "table-pointers", "zero-sources", "guarded-entries", "callback-registrations", "callback-object-factories"}));
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

TEST_F(Analysis, CallbackRegistrations) {
    // The built-in knowledge knows the kernel's thread creation by its ordinal alone. Its table
    // pointer sources name code of the game that every analysis checks first, so they stay out.
    TargetKnowledge builtin = builtin_target_knowledge();
    builtin.recovery.table_pointer_sources.clear();
    const RecoveredFunction thread = analyse(image, thread_creation, builtin);
    EXPECT_EQ(thread.static_callbacks, (std::vector<std::uint32_t>{counted_loop, callback_target}));

    // Index 8 puts callback_target at data_slot + 0x20, and the word after it, at +0x24, is zero.
    const Xbe records = functions_image(directory, 0, "records.xbe",
                                        words({0, 0, 0, 0, 0, 0, 0, 0, callback_target, 0}));
    TargetKnowledge rows = knowledge;
    using Callback = CallbackRegistrationProof::Callback;
    // The row describes a record passed to straight with two callback members, at offsets 0 and 4.
    rows.recovery.callback_registration_proofs = {{0, straight, 0, 2, "5589E5", {Callback{1, 0}, Callback{1, 4}}}};
    const RecoveredFunction constant = analyse(records, constant_record, rows);
    EXPECT_EQ(constant.static_callbacks, std::vector<std::uint32_t>{callback_target});
    // Both members count as pointer slots, although the one at +0x24 holds zero and adds no
    // callback.
    EXPECT_EQ(constant.indirect_pointer_slots, (std::vector<std::uint32_t>{data_slot + 0x20, data_slot + 0x24}));
    EXPECT_EQ(analyse(records, stack_record, rows).static_callbacks, std::vector<std::uint32_t>{callback_target});
    // The member filled between the lea and the push wins over the older fill before the lea.
    EXPECT_EQ(analyse(records, stack_record_late, rows).static_callbacks, std::vector<std::uint32_t>{callback_target});
    EXPECT_EQ(analyse(records, register_record, rows).static_callbacks, std::vector<std::uint32_t>{counted_loop});
    // A record address whose members would fall outside the image is an error, not a registration
    // without callbacks.
    EXPECT_EQ(error_of([&] { analyse(records, far_record, rows); }), "Callback record leaves the supported image");

    // A routine whose bytes differ stops the analysis even when nothing is passed to it.
    rows.recovery.callback_registration_proofs[0].entry_bytes = "5589E6";
    EXPECT_EQ(error_of([&] { analyse(records, straight + 0, rows); }), "");
    // calls contains a direct call to straight, which brings the row's byte check into play.
    EXPECT_EQ(error_of([&] { analyse(records, calls, rows); }), "Callback registration ABI differs at 0x00011000");
}

} // namespace
} // namespace qorn::test
