/*
 * Checks that a call or jump through an interface table gets its targets once knowledge rows tie a
 * pointer source to a table with known bounds. The fixture holds one image and one set of rows;
 * tests change the rows and then run the analysis, which reads them anew each time. Rows that
 * disagree with the executable must end in an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fixture.h"
#include "recovery/commands.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

using recovery::ControlEdge;
using recovery::RecoveredFunction;

// The words given to functions_image start at data_slot, so word 18 lands at data_slot + 0x48,
// which is table + 8, the third entry. The 20 words end at table + 16.
constexpr std::uint32_t table = data_slot + 0x40;
// Lies behind those words and is zero in the image, so the table's address can come only from the
// knowledge row.
constexpr std::uint32_t table_slot = data_slot + 0x60;


class TablePointers : public ::testing::Test {
protected:
    TempDirectory directory;
    // The interface table: four entries, the third of them a callback.
    Xbe image = functions_image(directory, 0, "tables.xbe",
                                words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, callback_target, 0}));
    TargetKnowledge knowledge = [] {
        TargetKnowledge rows = synthetic_knowledge();
        rows.recovery.callback_table_proofs = {{0, "", table, table + 16, 4}};
        // The slot holds the table's address (stored by code whose bytes are those of straight).
        rows.recovery.table_pointer_sources = {{table_slot, straight, "5589E5", table, true, false, false}};
        return rows;
    }();

    RecoveredFunction analyse(std::uint32_t entry) {
        recovery::InstructionDecoder decoder;
        return recovery::analyse_function(image, entry, 100, decoder, knowledge);
    }
    // Takes the first call or jump met whose memory operand starts with a register, as in
    // "[eax+8]"; an absolute operand such as "[0x00040000]" does not match. The result is nullopt
    // if there is none or if the function has unresolved control flow.
    std::optional<std::vector<std::uint32_t>> targets(std::uint32_t entry) {
        const RecoveredFunction function = analyse(entry);
        for (const auto& [address, instruction] : function.instructions) {
            if (instruction.text.find("[e") != std::string::npos &&
                (instruction.mnemonic() == ZYDIS_MNEMONIC_CALL || instruction.mnemonic() == ZYDIS_MNEMONIC_JMP)) {
                if (function.unresolved_control_flow) {
                    return std::nullopt;
                }
                return instruction.jump_targets;
            }
        }
        return std::nullopt;
    }
};

TEST_F(TablePointers, EntriesAtAFixedOffsetBecomeTargets) {
    const RecoveredFunction call = analyse(table_call);
    EXPECT_EQ(call.find(table_call + 5)->jump_targets, std::vector<std::uint32_t>{callback_target});
    EXPECT_EQ(call.static_callbacks, std::vector<std::uint32_t>{callback_target});
    EXPECT_NE(std::find(call.edges.begin(), call.edges.end(), ControlEdge{table_call + 5, "call", callback_target}),
              call.edges.end());
    EXPECT_FALSE(call.unresolved_control_flow);

    const RecoveredFunction jump = analyse(table_jump);
    // The same table entry reached by a jump is reported as a tail call, with its own edge kind.
    EXPECT_TRUE(jump.find(table_jump + 5)->tail_dispatch);
    EXPECT_NE(std::find(jump.edges.begin(), jump.edges.end(), ControlEdge{table_jump + 5, "tail-call", callback_target}),
              jump.edges.end());

    // A null on another path keeps the pointer; the stack carries it; an accessor returns it.
    for (std::uint32_t entry : {table_join, table_stack}) {
        EXPECT_EQ(targets(entry), std::vector<std::uint32_t>{callback_target}) << std::hex << entry;
    }
    // The pattern is mov eax, 0x00040140 followed by ret, so the accessor returns the table's
    // address. Here the source is a function and not a slot.
    knowledge.recovery.table_pointer_sources.push_back({table_accessor, table_accessor, "B840010400C3", table, false, false, false});
    EXPECT_EQ(targets(table_from_accessor), std::vector<std::uint32_t>{callback_target});
    // An offset off the stride proves nothing.
    EXPECT_EQ(targets(table_bad_offset), std::nullopt);
}

TEST_F(TablePointers, SourcesAreCheckedAgainstTheExecutable) {
    knowledge.recovery.table_pointer_sources[0].pattern = "5589E6";
    EXPECT_EQ(error_of([&] { analyse(straight); }), "Table pointer source differs at 0x00011000");
    // The right bytes are put back so that the next error comes from the table address. 0x00040144
    // lies inside the interface but is not its beginning.
    knowledge.recovery.table_pointer_sources[0].pattern = "5589E5";
    knowledge.recovery.table_pointer_sources[0].table = table + 4;
    EXPECT_EQ(error_of([&] { analyse(straight); }), "Table pointer source has no bounded interface at 0x00040144");
    // A function cut by its budget does not need the sources.
    knowledge.recovery.table_pointer_sources[0].pattern = "00";
    recovery::InstructionDecoder decoder;
    // Calls the analysis directly to pass a budget of 1 in place of the fixture's 100. Both the
    // pattern and the table are wrong at this point, so checking the source would throw.
    EXPECT_TRUE(recovery::analyse_function(image, straight, 1, decoder, knowledge).budget_exhausted);
}

} // namespace
} // namespace qorn::test
