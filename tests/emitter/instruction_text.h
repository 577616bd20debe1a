#pragma once
// Single guest instructions decoded from their bytes and the text the instruction emitter
// writes for them.
#include <cstdint>
#include <string>
#include <vector>

#include "emitter/emitter.h"

namespace qorn::test {

// Decodes the bytes as one guest instruction at `address`.
recovery::DecodedInstruction decode_bytes(const std::vector<std::uint8_t>& bytes, std::uint32_t address = 0x00011000);

struct Lowered {
    std::string text;  // the instruction's whole text
    std::string error; // the message of the failure, or empty
};

// Emits the instruction into `state` and returns what it appended.
Lowered lower(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction, bool checked = false);
Lowered lower(const std::vector<std::uint8_t>& bytes, std::uint32_t address = 0x00011000);

// The statements between the comment line and the closing jump of a normal instruction.
std::string statements(const std::string& text);

// An instruction's bytes and the statements it must lower to.
struct StatementCase {
    std::vector<std::uint8_t> bytes;
    const char* text;
};

// Checks each case's statements, failing where an instruction is refused.
void expect_statements(const std::vector<StatementCase>& cases);

} // namespace qorn::test
