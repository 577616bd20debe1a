#pragma once
// Guest instructions placed at chosen addresses of a synthetic executable and decoded back,
// and operand texts rendered the way the instruction emitter renders them, for the tests of
// the site patches.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/xbe.h"
#include "patches/site_patches.h"
#include "recovery/decoder.h"
#include "support/temp_directory.h"

namespace qorn::test {

struct PlacedCode {
    std::uint32_t address = 0;
    std::string bytes; // hexadecimal text
};

// The bytes of a direct call (opcode E8) or jump (E9) at `site` to `target`.
std::string direct_transfer(std::uint32_t site, std::uint32_t target, bool jump = false);

// The bytes of the instruction that a row expects at its site: its own bytes, or a direct call
// (a jump for the movie frame synchronisation) to its target, or a return.
std::string own_instruction(const SitePatchRow& row);

class SiteImage {
public:
    explicit SiteImage(const std::vector<PlacedCode>& code);
    recovery::DecodedInstruction at(std::uint32_t address);

private:
    TempDirectory directory_;
    Xbe image_;
    recovery::InstructionDecoder decoder_;
};

// The instruction that the hexadecimal text encodes, decoded at `address`.
recovery::DecodedInstruction decode_at(std::uint32_t address, std::string_view bytes);

class RenderedOperands : public patches::SiteOperandTexts {
public:
    explicit RenderedOperands(const recovery::DecodedInstruction& instruction) : instruction_(instruction) {}

    std::string operand_value(std::size_t index) override;
    std::string vector_operand(std::size_t index, bool scalar) override;
    // The instruction emitter's vector store statement.
    std::string vector_store(std::size_t index, std::string_view value, bool scalar);
    // The pieces of a replacement, with their stores into the first operand.
    std::string render(const std::vector<patches::PatchPiece>& pieces);

    int calls = 0;
    std::uint8_t registers = 0; // registers that the rendered texts name

private:
    std::string register_text(ZydisRegister reg);
    std::string address(const ZydisDecodedOperand& operand);
    const ZydisDecodedOperand& operand(std::size_t index);

    const recovery::DecodedInstruction& instruction_;
};

} // namespace qorn::test
