/*
 * Writes small synthetic executables to a temporary directory and decodes single instructions from
 * them at chosen addresses. The checks cover text, bytes, length, operands and direct targets, and
 * the errors for addresses that cannot be decoded. One decoder usually serves many requests in a
 * test, so a result must depend on the image and address of the request and not on what was
 * decoded before. Expected values are written out, taken from a direct call of the Zydis library,
 * or read through a second decoder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "fixture.h"
#include "recovery/decoder.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

using recovery::decode_instruction;
using recovery::DecodedInstruction;
using recovery::direct_target;
using recovery::InstructionDecoder;


// The image has one executable section, which starts at code_base and is given just these bytes.
// Callers choose a different name for each image they make in a directory, because the name
// becomes the file's path.
Xbe raw_code_image(const TempDirectory& directory, const std::string& name, std::vector<std::uint8_t> bytes) {
    CodeImageLayout layout;
    layout.sections.push_back(CodeImageSection{xbe_section_executable, code_base, std::move(bytes)});
    return make_code_image(directory / name, layout);
}

TEST(InstructionDecoder, DecodesFieldsTextAndDirectTargets) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
        std::optional<std::uint32_t> target;
    };
    // A relative target counts from the end of the instruction. E8 FB 0F 00 00 gives 0x11000 + 5 +
    // 0xFFB = 0x12000, F6 FF FF FF is -10 and gives 0x10FFB, and 75 FE jumps back over its own two
    // bytes. The far jump's target is its offset without the selector 0x0008. A return and
    // transfers through a register or memory have no direct target.
    const std::vector<Case> cases = {
        {{0xE8, 0xFB, 0x0F, 0x00, 0x00}, "call 0x00012000", code_base + 5 + 0x0FFB},
        {{0xE8, 0xF6, 0xFF, 0xFF, 0xFF}, "call 0x00010FFB", code_base + 5 - 10},
        {{0xEA, 0x78, 0x56, 0x34, 0x12, 0x08, 0x00}, "jmp far 0x0008:0x12345678", 0x12345678},
        {{0x75, 0xFE}, "jnz 0x00011000", code_base},
        {{0xC3}, "ret", std::nullopt},
        {{0xFF, 0xD0}, "call eax", std::nullopt},
        {{0xFF, 0x24, 0x85, 0x00, 0x20, 0x01, 0x00}, "jmp [eax*4+0x12000]", std::nullopt},
        {{0x9B, 0xDF, 0xE0}, "fwait", std::nullopt},
    };
    TempDirectory directory;
    // All cases share this decoder and the address code_base, so bytes kept from the previous
    // case's image would show up as a wrong text.
    InstructionDecoder decoder;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Xbe image = raw_code_image(directory, "case" + std::to_string(i), c.bytes);
        const DecodedInstruction decoded = decode_instruction(decoder, image, code_base);
        EXPECT_EQ(decoded.address, code_base);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(direct_target(decoded), c.target) << c.text;
        // 9B is a complete one-byte instruction. The DF E0 after it belongs to the next one, so
        // this case expects length 1 although three bytes are supplied.
        const std::size_t length = c.text == "fwait" ? 1 : c.bytes.size();
        EXPECT_EQ(decoded.length(), length) << c.text;
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.begin() + length, decoded.bytes.begin()));
    }
}

// The record keeps the operands that the decoder library gives, hidden ones included, and reads
// an unused operand past them, also where the decoder's last instruction had more.
TEST(InstructionDecoder, KeepsEveryOperandAndReadsNonePastThem) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // Order matters, since one decoder runs through the list: pushad, with its many hidden
    // operands, comes right before nop, so operands left over from it would be seen.
    const std::vector<Case> cases = {
        {{0x60}, "pushad"},
        {{0x90}, "nop"},
        {{0x01, 0xC8}, "add eax, ecx"},
        {{0xE8, 0xFB, 0x0F, 0x00, 0x00}, "call 0x00012000"},
        {{0xF3, 0xA5}, "rep movsd"},
        {{0x61}, "popad"},
        {{0x0F, 0xA2}, "cpuid"},
    };
    TempDirectory directory;
    InstructionDecoder decoder;
    // The reference result comes from the library itself, set to 32-bit mode as the guest code
    // needs.
    ZydisDecoder library;
    ASSERT_TRUE(ZYAN_SUCCESS(ZydisDecoderInit(&library, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)));
    const ZydisDecodedOperand unused{};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Xbe image = raw_code_image(directory, "operands" + std::to_string(i), c.bytes);
        const DecodedInstruction decoded = decode_instruction(decoder, image, code_base);
        ASSERT_EQ(decoded.text, c.text);
        ZydisDecodedInstruction instruction;
        // The comparison below is a memcmp over whole operands, which also sees padding and union
        // members that an operand does not use. Both the array and `unused` therefore start out
        // zeroed.
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT] = {};
        ASSERT_TRUE(ZYAN_SUCCESS(
            ZydisDecoderDecodeFull(&library, c.bytes.data(), c.bytes.size(), &instruction, operands)));
        ASSERT_EQ(decoded.instruction.operand_count, instruction.operand_count) << c.text;
        // Runs to the library's maximum and not to operand_count, so that the entries past the
        // last operand are compared with the zeroed one.
        for (std::size_t n = 0; n < ZYDIS_MAX_OPERAND_COUNT; ++n) {
            const ZydisDecodedOperand& want = n < instruction.operand_count ? operands[n] : unused;
            EXPECT_EQ(std::memcmp(&decoded.operands[n], &want, sizeof want), 0) << c.text << " operand " << n;
            // Compares addresses, not values: at() and the index operator must refer to the same
            // object, for unused operands too.
            EXPECT_EQ(&decoded.operands.at(n), &decoded.operands[n]) << c.text;
        }
        EXPECT_THROW(decoded.operands.at(ZYDIS_MAX_OPERAND_COUNT), std::out_of_range) << c.text;
    }
}

TEST(InstructionDecoder, SectionEndCutsInstructions) {
    TempDirectory directory;
    InstructionDecoder decoder;
    // The section ends right after the five bytes of mov eax, imm32: it still decodes.
    const Xbe exact = functions_image(directory, 0x5000, "exact.xbe");
    EXPECT_EQ(decode_instruction(decoder, exact, section_tail).text, "mov eax, 0x12345678");
    // The section covers 0x11000 up to, but not including, 0x11000 + 0x5000 = 0x16000, so this is
    // the first address behind it.
    EXPECT_EQ(error_of([&] { decode_instruction(decoder, exact, cut_instruction); }),
              "Address is not executable code: 0x00016000");
    // Three bytes of a five-byte instruction are left: the message lists only those.
    const Xbe cut = functions_image(directory, 0, "cut.xbe");
    EXPECT_EQ(error_of([&] { decode_instruction(decoder, cut, cut_instruction); }),
              "Invalid or truncated x86 instruction at 0x00016000 [B80102]");
    // This address does lie in a section of the image, but functions_image gives the data section
    // no executable flag.
    EXPECT_EQ(error_of([&] { decode_instruction(decoder, cut, kernel_slots); }),
              "Address is not executable code: 0x00040000");
    // A failed request leaves the decoder usable.
    EXPECT_EQ(decode_instruction(decoder, cut, straight).text, "push ebp");
}

TEST(InstructionDecoder, WindowRefillsAndImagesAreKeptApart) {
    TempDirectory directory;
    const Xbe image = functions_image(directory);
    InstructionDecoder shared;
    // Fill the window from the start of the section, then ask for places near and past
    // its usable end; a fresh decoder reads each of them on its own.
    decode_instruction(shared, image, code_base);
    // An x86 instruction has at most 15 bytes. Offset 0x3FF0 leaves 16 bytes before 0x4000 and
    // 0x3FF2 leaves 14, so the list has places on both sides of that limit, then some beyond it.
    for (std::uint32_t offset : {0x3FF0u, 0x3FF2u, 0x3FFEu, 0x4000u, 0x4800u, 0x4900u}) {
        InstructionDecoder fresh;
        const DecodedInstruction a = decode_instruction(shared, image, code_base + offset);
        const DecodedInstruction b = decode_instruction(fresh, image, code_base + offset);
        EXPECT_EQ(a.text, b.text) << offset;
        EXPECT_EQ(a.length(), b.length()) << offset;
        EXPECT_EQ(a.bytes, b.bytes) << offset;
    }
    // The same address twice gives the same record.
    const DecodedInstruction first = decode_instruction(shared, image, switch_bounded);
    const DecodedInstruction again = decode_instruction(shared, image, switch_bounded);
    EXPECT_EQ(first.text, again.text);
    EXPECT_EQ(first.bytes, again.bytes);
    // Another image at the same address is read from its own file.
    const Xbe other = raw_code_image(directory, "other.xbe", {0x90, 0xC3});
    EXPECT_EQ(decode_instruction(shared, other, code_base).text, "nop");
    // Going back to the first image checks the switch in the other direction as well: its 0x55
    // must not be replaced by the 0x90 just read at this address.
    EXPECT_EQ(decode_instruction(shared, image, code_base).text, "push ebp");
}

} // namespace
} // namespace qorn::test
