#pragma once
// The families of the instruction emitter. Each lowering writes the statements of one
// instruction into the state's body and returns whether control falls through to the next
// instruction.
#include <string>

#include "emitter/emitter.h"

namespace qorn::emitter {

struct Lowering {
    EmitterState& state;
    const DecodedInstruction& instruction;
    bool checked = false;

    const ZydisDecodedOperand& op(unsigned index) const { return instruction.operands.at(index); }
    unsigned visible() const { return instruction.instruction.operand_count_visible; }
    std::uint32_t address() const { return instruction.address; }
    std::uint32_t next() const { return instruction.end(); }
    ZydisMnemonic mnemonic() const { return instruction.mnemonic(); }
    bool has(std::uint64_t attribute) const { return (instruction.instruction.attributes & attribute) != 0; }

    // Value and store texts with the site patches' rewrites applied.
    std::string value(unsigned index) const;
    void store(const ZydisDecodedOperand& destination, std::string value) const;
    std::string rewrite(PatchPoint point, std::string text, unsigned index = 0) const;
    void insert(PatchPoint point) const;
};

bool lower_control_transfer(const Lowering& lowering);
bool lower_conditional_branch(const Lowering& lowering);
bool lower_system(const Lowering& lowering);
bool lower_integer(const Lowering& lowering);
bool lower_mmx(const Lowering& lowering);
bool lower_sse(const Lowering& lowering);

bool is_control_transfer(ZydisMnemonic mnemonic);
bool is_system(const DecodedInstruction& instruction);
bool is_integer(ZydisMnemonic mnemonic);
bool is_mmx(ZydisMnemonic mnemonic);
bool is_sse(ZydisMnemonic mnemonic);
bool is_string_instruction(const DecodedInstruction& instruction);

} // namespace qorn::emitter
