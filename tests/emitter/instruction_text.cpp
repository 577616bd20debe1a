/*
 * Turns raw instruction bytes into emitter output that tests can compare as strings. The bytes are
 * wrapped in a small executable image and decoded from it, then emitted into a state whose body
 * stream collects the text. A failure comes back as a message beside the partial text instead of
 * escaping to the test. The statement checks build on this by cutting the frame away and comparing
 * what is left.
 */
#include "instruction_text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/code_image.h"
#include "support/temp_directory.h"

namespace qorn::test {

recovery::DecodedInstruction decode_bytes(const std::vector<std::uint8_t>& bytes, std::uint32_t address)
{
    TempDirectory directory;
    CodeImageLayout layout;
    CodeImageSection code;
    code.flags = xbe_section_executable | xbe_section_preload;
    // The section starts on a 4 KiB boundary and nops fill the gap: address 0x11005 gives base
    // 0x11000 and five nops.
    code.virtual_address = address & ~0xFFFU;
    code.bytes.assign(address - code.virtual_address, 0x90);
    code.bytes.insert(code.bytes.end(), bytes.begin(), bytes.end());
    // Leaves readable bytes after the instruction, more than the 15 an x86 instruction can have.
    code.bytes.resize(code.bytes.size() + 16, 0x90);
    layout.sections = {code};
    const Xbe image = make_code_image(directory / "one.xbe", layout);
    recovery::InstructionDecoder decoder;
    return recovery::decode_instruction(decoder, image, address);
}

Lowered lower(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction, bool checked)
{
    // The state may already hold earlier instructions, so only text from this position on is
    // returned.
    const auto before = static_cast<std::size_t>(state.body.tellp());
    Lowered result;
    try {
        emitter::emit_instruction(state, instruction, {}, checked);
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    result.text = std::string(state.body.view().substr(before));
    return result;
}

Lowered lower(const std::vector<std::uint8_t>& bytes, std::uint32_t address)
{
    emitter::EmitterState state;
    return lower(state, decode_bytes(bytes, address));
}

std::string statements(const std::string& text)
{
    // With no newline, npos + 1 wraps to 0 and the cut starts at the beginning.
    const std::size_t start = text.find('\n') + 1;
    // Searching from the back keeps earlier jumps that belong to the statements. For a lone nop,
    // start and end coincide and the result is empty. Text without a closing jump is cut at its
    // last brace instead.
    std::size_t end = text.rfind("    goto i_");
    if (end == std::string::npos || end < start) {
        end = text.rfind("}\n");
    }
    return text.substr(start, end - start);
}

void expect_statements(const std::vector<StatementCase>& cases)
{
    for (const StatementCase& c : cases) {
        const Lowered lowered = lower(c.bytes);
        EXPECT_EQ(lowered.error, "") << c.text;
        EXPECT_EQ(statements(lowered.text), c.text);
    }
}

} // namespace qorn::test
