#pragma once
// The passes of one function analysis; internal to the recovery.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recovery/analysis.h"

namespace qorn::recovery {

struct RecognisedJumpTable {
    std::uint32_t guard = 0;
    std::uint32_t branch = 0;
    std::uint32_t count = 0;
};

struct AnalysisContext {
    const Xbe& image;
    const TargetKnowledge& knowledge;
    InstructionDecoder& decoder;
    RecoveredFunction& function;
    std::deque<std::uint32_t> worklist;
    std::set<std::uint32_t> seen;
    std::map<std::uint32_t, RecognisedJumpTable> jump_tables;

    // Checks that the address is code, marks it seen and queues it when it was not yet.
    void queue_address(std::uint32_t address);
    void not_applicable(const char* proof);
};

[[noreturn]] void fail(const std::string& message);

// Operand shapes.
bool is_register32(const ZydisDecodedOperand& operand);
// 32-bit memory operand, DS segment, no base, no index (and 32-bit addressing when asked).
bool is_absolute_memory32(const DecodedInstruction& instruction, const ZydisDecodedOperand& operand,
                          bool require_address32);
bool writes_register(const DecodedInstruction& instruction, int number);
bool modifies_flags(const DecodedInstruction& instruction);
bool is_category(const DecodedInstruction& instruction, ZydisInstructionCategory category);
bool ends_path(const DecodedInstruction& instruction); // interrupt, return, int3, hlt
bool is_kernel_slot(const Xbe& image, std::uint32_t slot);
// A call through a kernel import, by ordinal or through its slot.
bool is_kernel_call(const Xbe& image, const DecodedInstruction& call);
// ebx, ebp, esi and edi: kept across a call by the calling convention.
bool callee_saved(int reg);
// The instruction's bytes equal the upper-case hexadecimal text.
bool instruction_bytes_are(const DecodedInstruction& instruction, const std::string& text);
std::optional<std::uint32_t> kernel_ordinal_of_slot(const Xbe& image, std::uint32_t slot);
std::uint32_t read_u32(const Xbe& image, std::uint32_t address);
// Compares upper-case hexadecimal byte text with the executable's bytes at the address.
bool executable_bytes_match(const Xbe& image, std::uint32_t address, const std::string& pattern);
bool is_unproven_transfer(const DecodedInstruction& instruction);
bool has_unproven_branch(const RecoveredFunction& function);
void remove_untargeted_edges(RecoveredFunction& function, std::uint32_t from);

// Static transfer proofs.
bool prove_static_jump(AnalysisContext& context, DecodedInstruction& instruction);
void prove_static_calls(AnalysisContext& context);
void prove_callback_tables(AnalysisContext& context);

// Jump tables.
bool recognise_jump_table(AnalysisContext& context, DecodedInstruction& instruction);
void recheck_jump_table_guards(AnalysisContext& context);

// Value propagation.
std::map<std::uint32_t, std::vector<std::uint32_t>>
propagate_register_values(const Xbe& image, const TargetKnowledge& knowledge, const RecoveredFunction& function,
                          const std::set<std::uint32_t>& restrict, const std::set<std::uint32_t>& zero_sites,
                          std::set<std::uint32_t>* reached, std::set<std::uint32_t>* decided);

// Slot loads.
void trace_slot_loads(AnalysisContext& context, bool second_mode);

// Register preservation and register calls.
bool callee_preserves_register(const Xbe& image, const TargetKnowledge& knowledge, std::uint32_t callee,
                               int reg, std::uint32_t call_site);
bool call_preserves_register(const Xbe& image, const TargetKnowledge& knowledge,
                             const DecodedInstruction& call, int reg);
struct RegisterLiterals {
    std::vector<std::uint32_t> literals;
    bool complete = true;
};
RegisterLiterals resolve_register_literals(const Xbe& image, const TargetKnowledge& knowledge,
                                           const RecoveredFunction& function, std::uint32_t call,
                                           const ZydisDecodedOperand& operand);
void resolve_register_calls(AnalysisContext& context);

// Table pointers.
void prove_table_pointers(AnalysisContext& context);

// Zero sources and guarded entries.
void check_zero_source_proof(const Xbe& image, const TargetKnowledge& knowledge, const ZeroSourceProof& row);
void prove_zero_guarded_transfers(AnalysisContext& context);
void prove_scoped_zero_flow(AnalysisContext& context);
void prove_immutable_zero_dispatch(AnalysisContext& context);
void prove_guarded_entries(AnalysisContext& context);

// Late passes.
void finalise_edges(RecoveredFunction& function);
void prove_callback_registrations(AnalysisContext& context);
void record_pointer_slots(AnalysisContext& context);
void prove_callback_object_factories(AnalysisContext& context);

} // namespace qorn::recovery
