/*
 * Checks how rows of known zero sources let the analysis mark a transfer as unreachable or as a
 * fault instead of leaving the function's control flow unresolved. Each test puts rows into the
 * fixture's knowledge, analyses one small function and reads the marks on the transfer: the guard
 * that skips it, the source of the zero or the fault target. Rows are evidence to be matched with
 * the image, so differing bytes or an executable other than the supported one make the analysis
 * throw rather than pass over the row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <stdexcept>

#include "fixture.h"
#include "io/text.h"
#include "recovery/commands.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

using recovery::ControlEdge;
using recovery::RecoveredFunction;


class ZeroProofs : public ::testing::Test {
protected:
    TempDirectory directory;
    Xbe image = functions_image(directory);
    // The executable is the supported one for these proofs; the witness of every row is the
    // frame set-up of `straight`.
    TargetKnowledge knowledge = knowledge_for(image);
    recovery::InstructionDecoder decoder;

    // Reads the knowledge at the time of the call, so a test can change the rows between two calls
    // and see the effect at once.
    RecoveredFunction analyse(std::uint32_t entry, std::uint32_t budget = 200) {
        return recovery::analyse_function(image, entry, budget, decoder, knowledge);
    }
    // Takes the bytes of one instruction from the image itself, cut to its decoded length, so that
    // a row built with them agrees with the image and a test can fail only for the reason it is
    // about.
    std::string bytes_at(std::uint32_t address) {
        const recovery::DecodedInstruction instruction = recovery::decode_instruction(decoder, image, address);
        return format_hex_bytes(std::span<const std::uint8_t>(instruction.bytes.data(), instruction.length()));
    }
    void add_slot_row() {
        // A row that names a slot leaves the site, its bytes and the owner empty; rows tied to one
        // instruction do the reverse and hold 0 as the slot.
        knowledge.recovery.zero_source_proofs.push_back({zero_slot, straight, "5589E5", 0, "", 0, false});
    }
};

TEST_F(ZeroProofs, GuardedCallThroughAZeroSlotIsUnreachable) {
    add_slot_row();
    const RecoveredFunction function = analyse(zero_guarded);
    const recovery::DecodedInstruction& call = *function.find(zero_guarded + 9);
    EXPECT_EQ(call.zero_guard, zero_guarded + 5); // the test of the loaded value
    EXPECT_EQ(call.source_slot, zero_slot);
    EXPECT_FALSE(function.unresolved_control_flow);
    // An unreachable transfer keeps its edge but has no target, unlike a fault, whose edge leads
    // to address 0.
    EXPECT_EQ(function.edges.back(), (ControlEdge{zero_guarded + 9, "unreachable", std::nullopt}));
    // The same marks must reach the JSON report: the guard at entry + 5 appears there as
    // 0x00011AC5.
    const std::string report = recovery::analyse_with_new_decoder(image, zero_guarded, 200, knowledge);
    EXPECT_NE(report.find(R"("text":"call eax","proven_unreachable":true,"zero_guard":"0x00011AC5","source_slot":"0x00040300"})"),
              std::string::npos)
        << report;
}

TEST_F(ZeroProofs, CallThroughAZeroSlotIsAFault) {
    add_slot_row();
    const RecoveredFunction function = analyse(zero_dispatch);
    const recovery::DecodedInstruction& call = *function.find(zero_dispatch);
    // The field is optional, so this asks for a target that is present and equal to 0. The call is
    // the first instruction and nothing before it tests the slot, which makes it a fault and not
    // unreachable.
    EXPECT_EQ(call.fault_target, 0u);
    EXPECT_EQ(call.source_slot, zero_slot);
    EXPECT_FALSE(function.unresolved_control_flow);
    EXPECT_EQ(function.edges.back(), (ControlEdge{zero_dispatch, "fault", 0u}));
}

TEST_F(ZeroProofs, RowsHoldOnlyForTheSupportedExecutableAndTheirWitness) {
    add_slot_row();
    TargetKnowledge other = synthetic_knowledge();
    // The rows are the same ones that hold in the tests above, so only the different identity can
    // cause the error.
    other.recovery.zero_source_proofs = knowledge.recovery.zero_source_proofs;
    EXPECT_EQ(error_of([&] { recovery::analyse_function(image, zero_guarded, 200, decoder, other); }),
              "Immutable zero callback proof differs at 0x00040300");
    knowledge.recovery.zero_source_proofs[0].witness_bytes = "";
    EXPECT_EQ(error_of([&] { analyse(zero_dispatch); }), "Immutable zero callback proof differs at 0x00040300");
    // A slot with bytes in the file is not left at zero.
    knowledge.recovery.zero_source_proofs[0] = {data_slot, straight, "5589E5", 0, "", 0, false};
    // trace_slot loads from data_slot, so the message names that address and not the slot of the
    // row used before.
    EXPECT_EQ(error_of([&] { analyse(trace_slot); }), "Immutable zero callback proof differs at 0x00040100");
}

TEST_F(ZeroProofs, AMemberReadAtItsOwnSiteIsAFault) {
    knowledge.recovery.zero_source_proofs.push_back(
        {0, straight, "5589E5", zero_member + 4, "FF5028", zero_member, false});
    // The site is the call itself, four bytes into its owner. No slot is involved, so the mark
    // names the instruction as the source of the zero.
    const RecoveredFunction function = analyse(zero_member);
    EXPECT_EQ(function.find(zero_member + 4)->fault_target, 0u);
    EXPECT_EQ(function.find(zero_member + 4)->zero_source, zero_member + 4);
    // Another owner's row does not apply; changed site bytes stop the analysis.
    knowledge.recovery.zero_source_proofs[0].owner = straight;
    // A row for another owner is passed over without an error, which leaves the call unresolved.
    EXPECT_TRUE(analyse(zero_member).unresolved_control_flow);
    // The whole row is written anew because the owner was changed above; now only the last site
    // byte differs.
    knowledge.recovery.zero_source_proofs[0] = {0, straight, "5589E5", zero_member + 4, "FF5029", zero_member, false};
    EXPECT_EQ(error_of([&] { analyse(zero_member); }), "Immutable zero dispatch differs at 0x00011B04");
}

TEST_F(ZeroProofs, ScopedFlowMarksTransfersThatTheZeroNeverReaches) {
    knowledge.recovery.zero_source_proofs.push_back(
        {0, straight, "5589E5", scoped_zero, bytes_at(scoped_zero), scoped_zero, false});
    // Site and owner are both the entry, so the zero arises at the function's first instruction.
    // The mark on the call then names two places: the jnz that keeps control away from it and the
    // entry as the source.
    const RecoveredFunction function = analyse(scoped_zero);
    const auto call = std::find_if(function.instructions.begin(), function.instructions.end(),
                                   [](const auto& entry) { return entry.second.text == "call eax"; });
    ASSERT_NE(call, function.instructions.end());
    EXPECT_EQ(call->second.zero_guard, scoped_zero + 9); // the jnz decided by the zero
    EXPECT_EQ(call->second.zero_source, scoped_zero);
    EXPECT_FALSE(function.unresolved_control_flow);

    knowledge.recovery.zero_source_proofs[0].site_bytes = "E800000000";
    EXPECT_EQ(error_of([&] { analyse(scoped_zero); }), "Scoped zero flow proof differs at 0x00011BC0");
    // Without the whole function nothing is marked.
    knowledge.recovery.zero_source_proofs[0].site_bytes = bytes_at(scoped_zero);
    // The site bytes are right again, so the small budget, which ends the analysis early, is what
    // withholds the mark.
    EXPECT_FALSE(analyse(scoped_zero, 8).find(scoped_zero)->zero_guard);
}

TEST_F(ZeroProofs, GuardedEntryIsUnreachableWhenItsOnlyCallerIsGuarded) {
    knowledge.recovery.zero_source_proofs.push_back(
        {0, straight, "5589E5", guard_owner, bytes_at(guard_owner), guard_owner, false});
    // Serves both owners, since each has its guard at +7 and its call of the guarded entry at +9.
    // The guard and call bytes come from the image, which leaves the guard's effect as the
    // difference between the two.
    const auto row = [&](std::uint32_t owner) {
        return GuardedEntryProof{guarded_entry,      guarded_entry,      owner,
                                 owner,              owner + 7,          owner + 9,
                                 guarded_entry,      "FFE0",             "FFE0",
                                 bytes_at(owner + 7), bytes_at(owner + 9)};
    };
    knowledge.recovery.guarded_entry_proofs = {row(guard_owner)};
    // Only the entry is analysed, while the evidence lies in its caller. The jump therefore
    // records the guard's owner as well as the guard.
    const RecoveredFunction function = analyse(guarded_entry);
    const recovery::DecodedInstruction& jump = *function.find(guarded_entry);
    EXPECT_EQ(jump.zero_guard, guard_owner + 7);
    EXPECT_EQ(jump.zero_source, guard_owner);
    EXPECT_EQ(jump.guard_owner, guard_owner);
    EXPECT_FALSE(function.unresolved_control_flow);

    // A guard whose zero side reaches the call does not exclude it.
    knowledge.recovery.zero_source_proofs.push_back(
        {0, straight, "5589E5", guard_owner_open, bytes_at(guard_owner_open), guard_owner_open, false});
    // The zero source for this owner was added first, so the refusal concerns the guard and not a
    // missing source. The address reported, 0x00011B89, is that of the call, owner + 9.
    knowledge.recovery.guarded_entry_proofs = {row(guard_owner_open)};
    EXPECT_EQ(error_of([&] { analyse(guarded_entry); }), "Guard does not exclude the original caller at 0x00011B89");

    knowledge.recovery.guarded_entry_proofs = {row(guard_owner)};
    knowledge.recovery.guarded_entry_proofs[0].entry_bytes = "FFE1";
    EXPECT_EQ(error_of([&] { analyse(guarded_entry); }), "Guarded entry proof differs at 0x00011B40");
    knowledge.recovery.guarded_entry_proofs = {row(guard_owner)};
    knowledge.recovery.zero_source_proofs.clear();
    // This slot row is valid in itself but says nothing about the guard's owner, so the proof has
    // no zero to start from.
    knowledge.recovery.zero_source_proofs.push_back({zero_slot, straight, "5589E5", 0, "", 0, false});
    EXPECT_EQ(error_of([&] { analyse(guarded_entry); }), "Guarded entry has no zero-source contract");
    const TargetKnowledge other = [&] {
        TargetKnowledge copy = knowledge;
        // The copy still lacks a zero source for the owner, yet the error is the one for a
        // differing proof: the identity is checked before the source is looked up.
        copy.identity = TargetIdentity{};
        return copy;
    }();
    EXPECT_EQ(error_of([&] { recovery::analyse_function(image, guarded_entry, 200, decoder, other); }),
              "Guarded entry proof differs at 0x00011B40");
}

TEST_F(ZeroProofs, ThreadRecordCallbackIsUnreachableOnlyBehindTheThreadRecordLoad) {
    struct Case {
        std::uint32_t entry;
        std::uint32_t site; // the load of the callback member
        const char* error;
    };
    // Only the first entry is accepted. The address in each error is that of the site:
    // thread_record_stack + 4 is 0x00011FE4, which puts the entry at 0x00011FE0.
    const Case cases[] = {
        {thread_record, thread_record + 6, ""},
        {thread_record_stack, thread_record_stack + 4, "Native thread zero source differs at 0x00011FE4"},
        {thread_record_segment, thread_record_segment + 5, "Native thread zero source differs at 0x000121E5"},
        {thread_record_member, thread_record_member + 6, "Native thread zero source differs at 0x00012006"},
        {thread_record_base, thread_record_base + 7, "Native thread zero source differs at 0x00012027"},
        {thread_record_offset, thread_record_offset + 6, "Native thread zero source differs at 0x00012046"},
    };
    for (const Case& c : cases) {
        // Names the failing case by its entry, printed in decimal.
        SCOPED_TRACE(c.entry);
        // The contract stands in for the witness: the row has none.
        knowledge.recovery.zero_source_proofs = {{0, 0, "", c.site, bytes_at(c.site), c.entry, true}};
        if (*c.error != '\0') {
            EXPECT_EQ(error_of([&] { analyse(c.entry); }), c.error);
            continue;
        }
        const RecoveredFunction function = analyse(c.entry);
        // The load is at +6, the deciding guard at +12 and the call at +16, so the mark joins
        // three separate instructions.
        const recovery::DecodedInstruction& call = *function.find(c.entry + 16);
        ASSERT_EQ(call.text, "call ecx");
        EXPECT_EQ(call.zero_guard, c.entry + 12);
        EXPECT_EQ(call.zero_source, c.site);
        EXPECT_TRUE(call.zero_contract);
        EXPECT_FALSE(function.unresolved_control_flow);
        // Another executable keeps the contract from holding.
        TargetKnowledge other = synthetic_knowledge();
        other.recovery.zero_source_proofs = knowledge.recovery.zero_source_proofs;
        // The row has no slot, so the message prints 0 as its address.
        EXPECT_EQ(error_of([&] { recovery::analyse_function(image, c.entry, 200, decoder, other); }),
                  "Immutable zero callback proof differs at 0x00000000");
    }
    // The contract lets a guard skip the call; a call that nothing skips is no proven fault.
    const std::uint32_t site = thread_record_unguarded + 6;
    knowledge.recovery.zero_source_proofs = {{0, 0, "", site, bytes_at(site), thread_record_unguarded, true}};
    const RecoveredFunction unguarded = analyse(thread_record_unguarded);
    const recovery::DecodedInstruction& call = *unguarded.find(thread_record_unguarded + 12);
    ASSERT_EQ(call.text, "call ecx");
    // With an ordinary row an unguarded call becomes a fault, as for zero_member. A row that rests
    // on the contract proves less, and the call stays unresolved.
    EXPECT_FALSE(call.fault_target);
    EXPECT_FALSE(call.zero_guard);
    EXPECT_TRUE(unguarded.unresolved_control_flow);
}

// The first call of the function, the transfer that the cases below are about.
const recovery::DecodedInstruction& first_call(const RecoveredFunction& function) {
    // The space in the prefix limits the match to the mnemonic itself with an operand after it.
    const auto call = std::find_if(function.instructions.begin(), function.instructions.end(),
                                   [](const auto& entry) { return entry.second.text.starts_with("call "); });
    if (call == function.instructions.end()) {
        throw std::logic_error("the function has no call");
    }
    // The reference points into the function's own table, so callers keep the function in a local
    // variable for as long as they use the call.
    return call->second;
}

TEST_F(ZeroProofs, BlockEnteredOnlyByAJnzOnZeroIsUnreachable) {
    struct Case {
        std::uint32_t entry;
        std::optional<std::uint32_t> guard; // the test that decides the jnz
    };
    const Case cases[] = {
        {block_guard, block_guard + 5},
        {block_taken_on_zero, std::nullopt},  // the block is entered when the value is zero
        {block_entered_twice, std::nullopt},  // a second branch enters it
        {block_unknown_test, std::nullopt},   // the jnz tests another register
        {block_inner_branch, std::nullopt},   // a branch inside the block leaves it
        {block_open_jump, std::nullopt},      // an unproven jump elsewhere in the function
        {block_holds_entry, std::nullopt},    // the block is entered by the function's callers too
    };
    // One row serves all cases because it names a slot and has no owner; the tests below need a
    // new row for each entry.
    add_slot_row();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const RecoveredFunction function = analyse(c.entry);
        const recovery::DecodedInstruction& call = first_call(function);
        // For the refused cases this compares with nullopt, so a guard recorded there by mistake
        // fails the test too.
        EXPECT_EQ(call.zero_guard, c.guard);
        if (c.guard) {
            EXPECT_EQ(call.source_slot, zero_slot);
            EXPECT_FALSE(function.unresolved_control_flow);
        }
    }
}

TEST_F(ZeroProofs, AGuardCompareOfTheZeroMemberSkipsTheCallThroughIt) {
    struct Case {
        std::uint32_t entry;
        bool guarded;
    };
    // If the member is zero, a compare with 0 and a test with the mask 2 both set the zero flag,
    // and the jz then skips the call.
    const Case cases[] = {
        {guard_compare, true},        // cmp dword [esi+0x68], 0
        {guard_compare_test, true},   // test byte [esi+0x34], 2
        {guard_compare_one, false},   // a compare with 1 says nothing about zero
        {guard_compare_other, false}, // the jz is decided by another test
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::uint32_t site = c.entry + 4; // after mov esi, [esp+4]
        knowledge.recovery.zero_source_proofs = {{0, straight, "5589E5", site, bytes_at(site), c.entry, false}};
        const RecoveredFunction function = analyse(c.entry);
        const recovery::DecodedInstruction& call = first_call(function);
        // The rows of the refused cases match the image and raise no error; they just fail to
        // decide the branch.
        EXPECT_EQ(function.unresolved_control_flow, !c.guarded);
        if (c.guarded) {
            // The compare both reads the zero and decides the branch, so guard and source are the
            // same address.
            EXPECT_EQ(call.zero_guard, site);
            EXPECT_EQ(call.zero_source, site);
        } else {
            EXPECT_FALSE(call.zero_guard);
            EXPECT_FALSE(call.fault_target);
        }
    }
    // The row claims a compare with 1 where the image compares with 0, so the last byte differs.
    knowledge.recovery.zero_source_proofs = {{0, straight, "5589E5", guard_compare + 4, "837E6801", guard_compare, false}};
    EXPECT_EQ(error_of([&] { analyse(guard_compare); }), "Immutable zero read differs at 0x00012164");
}

// cmp dword [ecx], edx says the member is zero only when edx is zero at the compare on every
// path into it.
TEST_F(ZeroProofs, AGuardCompareAgainstARegisterHoldsWhenTheRegisterIsZero) {
    struct Case {
        std::uint32_t entry;
        std::uint32_t site; // the compare
        bool guarded;
    };
    // In the loop, the way back to the compare exists only if the call runs, and the guard rules
    // that out, so it cannot bring in another edx. In the open case both paths are real, and one
    // unknown value is enough to refuse.
    const Case cases[] = {
        {register_guard, register_guard + 0x0B, true},           // xor edx, edx before the compare
        {register_guard_loop, register_guard_loop + 0x07, true},  // the way back runs through the call
        {register_guard_open, register_guard_open + 0x0F, false}, // one path loads edx from the stack
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // All three sites hold the same bytes, so the outcome depends on what reaches the compare
        // and not on the compare itself.
        ASSERT_EQ(bytes_at(c.site), "3911");
        knowledge.recovery.zero_source_proofs = {{0, straight, "5589E5", c.site, "3911", c.entry, false}};
        const RecoveredFunction function = analyse(c.entry);
        const recovery::DecodedInstruction& call = first_call(function);
        ASSERT_EQ(call.text, "call [ecx]");
        EXPECT_EQ(function.unresolved_control_flow, !c.guarded);
        if (c.guarded) {
            EXPECT_EQ(call.zero_guard, c.site);
            EXPECT_EQ(call.zero_source, c.site);
        } else {
            EXPECT_FALSE(call.zero_guard);
            EXPECT_FALSE(call.fault_target);
        }
    }
}

} // namespace
} // namespace qorn::test
