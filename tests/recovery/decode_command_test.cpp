/*
 * Checks the JSON written for single decoded instructions and the command that lists a range of
 * them. The first test decodes a real instruction, sets annotation fields by hand and compares the
 * complete text, so key order and omitted keys matter. The remaining tests run the command on
 * synthetic images, covering both ranges it lists and ranges it refuses, with limits tested at
 * their exact edge.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "fixture.h"
#include "golden.h"
#include "recovery/commands.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

using recovery::DecodedInstruction;
using recovery::run_decode_command;
using recovery::write_instruction_json;


// The image, its directory and the decoder are gone when this returns, so the returned instruction
// must hold its own data and not refer to any of them.
DecodedInstruction decoded(std::uint32_t address) {
    TempDirectory directory;
    const Xbe image = functions_image(directory);
    recovery::InstructionDecoder decoder;
    return recovery::decode_instruction(decoder, image, address);
}

TEST(InstructionJson, AnnotationsAppearInTheirOrderAndOnlyUnderTheirConditions) {
    const DecodedInstruction call = decoded(calls + 2); // call straight
    // A jump through a register has no target in its bytes, so whatever follows its text in the
    // JSON comes from the annotations.
    const DecodedInstruction indirect = decoded(unresolved + 4); // jmp eax

    struct Case {
        const char* name;
        std::function<void(DecodedInstruction&)> annotate;
        std::string expected;
    };
    // The closing brace is left out so that each case can append its own keys and then close the
    // object.
    const std::string jump_head = R"({"address":"0x000111C4","bytes":"FFE0","text":"jmp eax")";
    const std::vector<Case> cases = {
        {"plain call", [](DecodedInstruction&) {},
         R"({"address":"0x00011082","bytes":"E879FFFFFF","text":"call 0x00011000","target":"0x00011000"})"},
        {"kernel ordinal and tail target",
         [](DecodedInstruction& i) {
             // The ordinal is written as a decimal number, while addresses are written as quoted
             // hex strings of eight digits.
             i.kernel_ordinal = 255;
             i.tail_target = 0x00012000;
             i.tail_dispatch = true;
         },
         jump_head + R"(,"kernel_ordinal":255,"tail_target":"0x00012000","tail_dispatch":true})"},
        {"fault literals",
         [](DecodedInstruction& i) { i.fault_literals = {0x00040000, 0x00040004}; },
         jump_head + R"(,"fault_targets":["0x00000000"],"fault_literals":["0x00040000","0x00040004"]})"},
        {"proven fault without source",
         [](DecodedInstruction& i) { i.fault_target = 0; },
         jump_head + R"(,"proven_fault":true,"fault_target":"0x00000000","source_slot":"0x00000000"})"},
        {"proven fault with slot",
         [](DecodedInstruction& i) {
             // The fault target is optional, so a value of zero still counts as set. The slot is
             // printed along with it, as 0x00000000 in the case above where none was set.
             i.fault_target = 0;
             i.source_slot = 0x00040100;
         },
         jump_head + R"(,"proven_fault":true,"fault_target":"0x00000000","source_slot":"0x00040100"})"},
        {"unreachable block",
         [](DecodedInstruction& i) {
             // Setting zero_guard brings out the whole group of keys. The source_slot set here
             // does not appear, because in the other cases it is printed with a proven fault.
             i.zero_guard = 0x000111C2;
             i.zero_source = 0x00040100;
             i.source_slot = 0x00040104;
             i.zero_contract = true;
             i.guard_owner = 0x00011000;
             i.zero_sources = {0x00040100, 0x00040108};
             i.jump_targets = {0x00011000};
         },
         jump_head + R"(,"proven_unreachable":true,"zero_guard":"0x000111C2","zero_source":"0x00040100",)"
                     R"("zero_contract":"empty-thread-callback-record","guard_owner":"0x00011000",)"
                     R"("zero_sources":["0x00040100","0x00040108"],"jump_targets":["0x00011000"]})"},
        {"unreachable members without a guard",
         [](DecodedInstruction& i) {
             // The same members without zero_guard produce nothing, so the guard alone decides
             // whether the group is written.
             i.zero_contract = true;
             i.guard_owner = 0x00011000;
             i.zero_sources = {0x00040100};
             i.zero_source = 0x00040100;
         },
         jump_head + "}"},
    };
    for (const Case& c : cases) {
        // The case is picked by its name; renaming "plain call" would make it use the jump and
        // fail.
        DecodedInstruction instruction = std::string(c.name) == "plain call" ? call : indirect;
        c.annotate(instruction);
        EXPECT_EQ(write_instruction_json(instruction), c.expected) << c.name;
    }
}

TEST(DecodeCommand, ListsTheInstructionsOfARange) {
    TempDirectory directory;
    const Xbe image = functions_image(directory);
    expect_golden("decode_straight.json", run_decode_command(image, straight, 13), image.sha256);
    // One instruction's length gives one object.
    const std::string one = run_decode_command(image, calls + 2, 5);
    // The relative target counts from the end of the instruction: 0x00011082 + 5 - 0x87 =
    // 0x00011000.
    EXPECT_EQ(one, "{\"format\":\"qorn-decode-v1\",\"sha256\":\"" + image.sha256 +
                       R"(","instructions":[{"address":"0x00011082","bytes":"E879FFFFFF","text":"call 0x00011000","target":"0x00011000"}]})");
    // The range may end at the last initialised byte of the section; refills of the window
    // on the way do not change what is listed.
    const std::string tail = run_decode_command(image, long_run, 0x5003 - 0x4800 - 3);
    EXPECT_NE(tail.find(R"("address":"0x00015FFB","bytes":"B878563412")"), std::string::npos);
}

TEST(DecodeCommand, RefusesRangesOutsideTheSectionOrInsideInstructions) {
    TempDirectory directory;
    const Xbe image = functions_image(directory);
    struct Case {
        std::uint32_t address;
        std::uint32_t count;
        std::string message;
    };
    // The first two addresses are not code, so their message shows that the count is checked
    // first. The last range stays within the section, but its instruction needs more than the
    // three bytes left.
    const std::vector<Case> cases = {
        {0xFFFFFFF0u, 0, "Decode range must be 1..65536 bytes"},
        {0xFFFFFFF0u, 65537, "Decode range must be 1..65536 bytes"},
        {kernel_slots, 4, "Address is not executable code: 0x00040000"},
        {section_tail, 9, "Decode range leaves the code section"},
        {straight, 12, "Range ends inside an instruction at 0x0001100A"},
        {cut_instruction, 3, "Invalid or truncated x86 instruction at 0x00016000 [B80102]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of([&] { run_decode_command(image, c.address, c.count); }), c.message) << c.message;
    }
    const Xbe exact = functions_image(directory, 0x5000, "exact.xbe");
    // Five bytes from section_tail end exactly at the end of this section, and a sixth is refused.
    EXPECT_NO_THROW(run_decode_command(exact, section_tail, 5));
    EXPECT_EQ(error_of([&] { run_decode_command(exact, section_tail, 6); }), "Decode range leaves the code section");

    CodeImageLayout layout;
    // 0x90 is the one-byte NOP, so the largest allowed count gives 65536 instructions, the last at
    // 0x00011000 + 0xFFFF = 0x00020FFF.
    layout.sections.push_back(CodeImageSection{xbe_section_executable, code_base, std::vector<std::uint8_t>(65536, 0x90)});
    const Xbe nops = make_code_image(directory / "nops.xbe", layout);
    const std::string all = run_decode_command(nops, code_base, 65536);
    EXPECT_NE(all.find(R"("address":"0x00020FFF")"), std::string::npos);
}

} // namespace
} // namespace qorn::test
