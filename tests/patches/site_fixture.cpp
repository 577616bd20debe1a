/*
 * Turns short hexadecimal texts into decoded instructions and writes their operands as C++ text,
 * so that patch tests need no real executable. The texts are parsed and placed as sections of a
 * small image, from which the decoder reads at the address asked for. RenderedOperands then works
 * on one such instruction: its operand methods fetch through a single counted accessor, and each
 * register it names is noted in a mask. Both records only grow, so a fresh object is needed for
 * each lookup that is to be measured.
 */
#include "site_fixture.h"

#include <fmt/format.h>

#include <stdexcept>

#include "support/code_image.h"

namespace qorn::test {
namespace {

// Odd lengths are refused before anything is converted; an empty text gives no bytes.
std::vector<std::uint8_t> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0) {
        throw std::invalid_argument("odd hexadecimal text");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// In the order of the x86 register numbers, because register_text uses the number as the index.
constexpr const char* names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

} // namespace

// The displacement counts from the end of the five-byte instruction. Unsigned wrap-around covers
// backward targets: from 0x0009932B to 0x00098B50 it is 0xFFFFF820, written low byte first as
// E820F8FFFF.
std::string direct_transfer(std::uint32_t site, std::uint32_t target, bool jump) {
    const std::uint32_t displacement = target - (site + 5);
    return fmt::format("{}{:02X}{:02X}{:02X}{:02X}", jump ? "E9" : "E8", displacement & 0xFF, (displacement >> 8) & 0xFF,
                       (displacement >> 16) & 0xFF, displacement >> 24);
}

// Makes an instruction to suit a row. Its bytes come first, then its target; a row with neither
// gets a plain return. Only movie_frame_sync is reached by a jump.
std::string own_instruction(const SitePatchRow& row) {
    if (!row.bytes.empty()) {
        return row.bytes;
    }
    if (!row.target) {
        return "C3";
    }
    return direct_transfer(row.site, *row.target, row.kind == SitePatchKind::movie_frame_sync);
}

SiteImage::SiteImage(const std::vector<PlacedCode>& code) {
    CodeImageLayout layout;
    // Fixed at 16 MiB, whatever the placed addresses are.
    layout.image_size = 0x01000000;
    for (const PlacedCode& placed : code) {
        CodeImageSection section;
        section.virtual_address = placed.address;
        section.bytes = parse_hex(placed.bytes);
        layout.sections.push_back(std::move(section));
    }
    image_ = make_code_image(directory_ / "sites.xbe", layout);
}

recovery::DecodedInstruction SiteImage::at(std::uint32_t address) {
    return recovery::decode_instruction(decoder_, image_, address);
}

// The image lives for this one call, so cases cannot see each other's bytes.
recovery::DecodedInstruction decode_at(std::uint32_t address, std::string_view bytes) {
    SiteImage image({{address, std::string(bytes)}});
    return image.at(address);
}

const ZydisDecodedOperand& RenderedOperands::operand(std::size_t index) {
    ++calls;
    // Hidden operands, which Zydis lists after the visible ones, are out of reach.
    if (index >= instruction_.instruction.operand_count_visible) {
        throw std::out_of_range("no such operand");
    }
    return instruction_.operands[index];
}

std::string RenderedOperands::register_text(ZydisRegister reg) {
    const int number = recovery::register_number(reg);
    // Must come before the shift and the array access, which a negative number would make
    // undefined.
    if (number < 0) {
        throw std::invalid_argument("not a general register");
    }
    registers |= static_cast<std::uint8_t>(1u << number);
    const std::string name = names[number];
    switch (ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LEGACY_32, reg)) {
    case 32: return name;
    case 16: return "(" + name + " & 0x0000FFFFU)";
    default: break;
    }
    // The high byte registers need a shift: ah becomes ((eax >> 8) & 0x000000FFU). This relies on
    // register_number giving ah the number of eax.
    if (reg == ZYDIS_REGISTER_AH || reg == ZYDIS_REGISTER_CH || reg == ZYDIS_REGISTER_DH || reg == ZYDIS_REGISTER_BH) {
        return "((" + name + " >> 8) & 0x000000FFU)";
    }
    return "(" + name + " & 0x000000FFU)";
}

// Joins displacement, base and scaled index, leaving out what is absent: 8B86B4000000 gives
// std::uint32_t(0x000000B4U + esi). A displacement of -4 is written 0xFFFFFFFCU and works by
// 32-bit wrap-around.
std::string RenderedOperands::address(const ZydisDecodedOperand& operand) {
    std::vector<std::string> parts;
    if (operand.mem.disp.value != 0) {
        parts.push_back(fmt::format("0x{:08X}U", static_cast<std::uint32_t>(operand.mem.disp.value)));
    }
    if (operand.mem.base != ZYDIS_REGISTER_NONE) {
        parts.push_back(register_text(operand.mem.base));
    }
    if (operand.mem.index != ZYDIS_REGISTER_NONE) {
        parts.push_back(register_text(operand.mem.index) + " * " + std::to_string(operand.mem.scale) + "U");
    }
    if (parts.empty()) {
        parts.push_back("0x00000000U");
    }
    std::string text = "std::uint32_t(";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : " + ") + parts[i];
    }
    return text + ")";
}

// Memory is loaded at the operand's own width in bits. Immediates are cut to 32 bits, so a push of
// -1 gives 0xFFFFFFFFU; for a relative branch this is the displacement, not the target.
std::string RenderedOperands::operand_value(std::size_t index) {
    const ZydisDecodedOperand& op = operand(index);
    switch (op.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER: return register_text(op.reg.value);
    case ZYDIS_OPERAND_TYPE_MEMORY: return fmt::format("memory.load<std::uint{}_t>({})", op.size, address(op));
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: return fmt::format("0x{:08X}U", static_cast<std::uint32_t>(op.imm.value.u));
    default: throw std::invalid_argument("unsupported operand");
    }
}

// The scalar flag matters only for memory, where it limits the load to 32 bits.
std::string RenderedOperands::vector_operand(std::size_t index, bool scalar) {
    const ZydisDecodedOperand& op = operand(index);
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        return fmt::format("qorn::xmm(cpu.floating,{})", op.reg.value - ZYDIS_REGISTER_XMM0);
    }
    if (scalar) {
        return "qorn::scalar_vector(memory.load<std::uint32_t>(" + address(op) + "))";
    }
    return "qorn::load_vector(memory," + address(op) + ")";
}

// Unlike the other methods this returns a whole statement, with indent and line end.
std::string RenderedOperands::vector_store(std::size_t index, std::string_view value, bool scalar) {
    const ZydisDecodedOperand& op = operand(index);
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        return fmt::format("    qorn::set_xmm(cpu.floating,{},{});\n", op.reg.value - ZYDIS_REGISTER_XMM0, value);
    }
    return fmt::format("    qorn::store_vector(memory,{},{},{});\n", address(op), value, scalar ? "true" : "false");
}

} // namespace qorn::test

namespace qorn::test {

// Stores go to operand 0, the destination, as full vectors. Each one passes through operand, so
// rendering also raises the call count.
std::string RenderedOperands::render(const std::vector<patches::PatchPiece>& pieces) {
    return patches::render_pieces(pieces, [this](std::string_view value) { return vector_store(0, value, false); });
}

} // namespace qorn::test
