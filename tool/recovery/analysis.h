#pragma once
// Recovery of one guest function: a breadth-first walk from its entry that records every
// control transfer, followed by the proof passes for its indirect transfers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "knowledge/target_knowledge.h"
#include "recovery/decoder.h"

namespace qorn::recovery {

struct ControlEdge {
    std::uint32_t from = 0;
    std::string kind; // "call", "kernel-call", "kernel-jump", "jump", "conditional",
                      // "tail-call", "table-jump", "return", "trap", "fault", "unreachable"
    std::optional<std::uint32_t> to;
    bool operator==(const ControlEdge&) const = default;
};

struct RecoveredFunction {
    std::uint32_t entry = 0;
    std::map<std::uint32_t, DecodedInstruction> instructions;
    std::vector<ControlEdge> edges;
    std::vector<std::uint32_t> static_callbacks;
    std::vector<std::uint32_t> indirect_pointer_slots;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> callback_installations;
    bool budget_exhausted = false;
    bool unresolved_control_flow = false;
    // Proof passes that did not run because the knowledge holds no facts for them, or
    // because the image is not the supported executable; in the order of the passes.
    std::vector<std::string> inapplicable_proofs;

    const DecodedInstruction* find(std::uint32_t address) const;
    DecodedInstruction* find(std::uint32_t address);
    // The instruction with the greatest address below `address` that ends exactly there.
    const DecodedInstruction* predecessor(std::uint32_t address) const;
};

// Budget 1..8192 instructions, else "Analysis budget must be 1..8192 instructions".
RecoveredFunction analyse_function(const Xbe& image, std::uint32_t entry, std::uint32_t budget,
                                   InstructionDecoder& decoder, const TargetKnowledge& knowledge);

// First row of the native platform routines with the address, or none.
const NativePlatformApi* find_native_platform_api(const TargetKnowledge& knowledge,
                                                  std::uint32_t address);

// Backward trace of one operand over straight-line code (literal mode, or the 32-bit
// slot the register was loaded from in load-slot mode).
std::optional<std::uint32_t> trace_register_value(const RecoveredFunction& function, std::uint32_t address,
                                                  const ZydisDecodedOperand& operand, bool load_slot);

// The 32-bit pushes that provide stack argument `index` of the call at `call`.
std::vector<const DecodedInstruction*> find_argument_pushes(const RecoveredFunction& function,
                                                            std::uint32_t call, std::uint32_t index,
                                                            bool* origins_complete = nullptr);

} // namespace qorn::recovery
