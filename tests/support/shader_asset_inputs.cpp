/*
 * Builds small vertex programs as asset bytes and checks the asset reader on arbitrary ones. An
 * asset is a 16-bit version, a 16-bit slot count and four 32-bit words per slot. An accepted input
 * is checked twice: the program must match the header's count, and it must then translate to
 * source with an entry point or be refused with a known translator message. Both kinds of refusal
 * are returned as text.
 */
#include "support/shader_asset_inputs.h"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "io/text.h"
#include "shaders/compile_shaders/shader_asset.h"
#include "shaders/vertex_program_translator.h"
#include "support/parser_inputs.h"
#include "support/temp_directory.h"
#include "support/vertex_unit_model.h"

namespace qorn::test {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Low byte first, and bits above the sixteenth are dropped.
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::vector<std::uint8_t> shader_asset_bytes(const shaders::OfflineProgram& program, std::uint32_t slot_count,
                                             std::uint16_t version)
{
    std::vector<std::uint8_t> bytes;
    put_u16(bytes, version);
    put_u16(bytes, slot_count);
    // The header keeps the count as given, but at most 136 slots are written. A larger count thus
    // yields an asset whose length and header disagree, without reading beyond the program memory.
    for (std::uint32_t slot = 0; slot < slot_count && slot < 136; ++slot)
        for (std::uint32_t word : program.tokens[slot]) {
            // Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
            put_u16(bytes, word & 0xFFFF);
            put_u16(bytes, word >> 16);
        }
    return bytes;
}

shaders::OfflineProgram moving_program(const std::vector<std::uint32_t>& inputs, std::uint32_t position)
{
    shaders::OfflineProgram program;
    // Each input goes to the same temporary, so a later one overwrites an earlier one; what counts
    // is that every listed input is read. One slot per input plus the closing one makes three for
    // {1, 2}.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        program.tokens.at(i) =
            encode_slot(Slot().mac(1).a(input_operand()).input(inputs[i]).to_temporary(1, mask_xyzw));
    program.tokens.at(inputs.size()) =
        encode_slot(Slot().mac(1).a(input_operand()).input(position).to_output(0, mask_xyzw).final());
    return program;
}

std::vector<std::vector<std::uint8_t>> seed_shader_assets()
{
    // Two programs one after the other: the asset holds both, and the first is the program.
    const shaders::OfflineProgram first = moving_program({2}), second = moving_program({3}, 1);
    // Each program takes two slots, so the second lands in slots 2 and 3. Slot 1 keeps its final
    // marker in the middle, and the header counts 4.
    shaders::OfflineProgram both = first;
    both.tokens[2] = second.tokens[0];
    both.tokens[3] = second.tokens[1];
    return {shader_asset_bytes(moving_program({1, 2}), 3), shader_asset_bytes(both, 4)};
}

std::string check_shader_asset_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    constexpr std::string_view refusals[] = {
        "Shader asset exceeds its format bound",
        "Invalid original shader length",
        "Original shader length differs from its header",
        "Original shader lacks its final marker",
    };
    write_file(file, bytes);
    shaders::OfflineProgram program;
    try {
        program = shaders::read_shader_asset(file);
    } catch (const std::runtime_error& error) {
        const std::string_view message = error.what();
        for (std::string_view refusal : refusals)
            if (message == refusal)
                return error.what();
        // This message contains the path, so it cannot stand in the constant list.
        if (message == "Unsupported shader asset version: " + path_to_utf8(file))
            return error.what();
        throw ParserInputFault(fmt::format("unexpected refusal: {}", message));
    }
    // The program fills the slots the header counts, ends in a final slot, and leaves the
    // rest of the program memory empty.
    const std::uint32_t slots = bytes[2] | bytes[3] << 8;
    // The range is tested before the index, so a count of 0 never reaches slots - 1. Bit 0 of a
    // slot's fourth word is the final marker.
    if (program.start != 0 || slots < 1 || slots > 136 || !(program.tokens[slots - 1][3] & 1))
        throw ParserInputFault(fmt::format("accepted {} slots without their final slot", slots));
    for (std::uint32_t slot = slots; slot < 136; ++slot)
        if (program.tokens[slot] != std::array<std::uint32_t, 4>{})
            throw ParserInputFault(fmt::format("accepted with slot {} beyond the header's {} set", slot, slots));
    try {
        const std::string source = shaders::translate_vertex_program(program, false);
        if (source.find(" main(") == std::string::npos)
            throw ParserInputFault("translated without an entry point");
    } catch (const std::runtime_error& error) {
        const std::string_view message = error.what();
        if (starts_with(message, "NV2A ") || message == "A context-writing program requires the transform launch path")
            return error.what();
        throw ParserInputFault(fmt::format("unexpected translator refusal: {}", message));
    }
    return "";
}

} // namespace qorn::test
