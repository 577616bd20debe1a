#include "recovery/decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "io/file_reader.h"
#include "io/text.h"

namespace qorn::recovery {
namespace {

constexpr std::uint32_t window_size = 16384;

std::atomic<std::uint64_t> decoded_in_process{0};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

} // namespace

std::uint32_t initialised_size(const XbeSection& section) {
    return std::min(section.raw_size, section.virtual_size);
}

const XbeSection& find_code_section(const Xbe& image, std::uint32_t address) {
    for (const XbeSection& section : image.sections) {
        if ((section.flags & xbe_section_executable) != 0 && section.virtual_address <= address &&
            address - section.virtual_address < initialised_size(section)) {
            return section;
        }
    }
    fail("Address is not executable code: " + hex32(address));
}

std::vector<std::uint8_t> read_executable_data(const Xbe& image, std::uint32_t address,
                                               std::uint32_t count) {
    if (count < 1 || count > 65536) {
        fail("Executable data read must be 1..65536 bytes");
    }
    const std::uint64_t offset = xbe_section_for_address(image, address, count);
    std::vector<std::uint8_t> bytes(count);
    read_file_into(image.file, offset, bytes);
    return bytes;
}

const ZydisDecodedOperand& DecodedOperands::at(std::size_t index) const {
    if (index >= ZYDIS_MAX_OPERAND_COUNT) {
        throw std::out_of_range("Operand index past the decoder's largest operand count");
    }
    return (*this)[index];
}

InstructionDecoder::InstructionDecoder() : window_(std::make_unique<std::array<std::uint8_t, window_size>>()) {
    if (!ZYAN_SUCCESS(ZydisDecoderInit(&decoder_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32)) ||
        !ZYAN_SUCCESS(ZydisFormatterInit(&formatter_, ZYDIS_FORMATTER_STYLE_INTEL))) {
        fail("Cannot initialise the x86 decoder");
    }
}

void InstructionDecoder::decode(const Xbe& image, std::uint32_t address, DecodedInstruction& out) {
    out = DecodedInstruction{};
    out.address = address;

    const bool served = window_image_ == &image && address >= window_start_ &&
                        std::uint64_t{address - window_start_} + ZYDIS_MAX_INSTRUCTION_LENGTH <= window_length_;
    if (!served) {
        window_length_ = 0;
        window_image_ = nullptr;
        const XbeSection& section = find_code_section(image, address);
        const std::uint32_t available = section.virtual_address + initialised_size(section) - address;
        const std::uint32_t length = std::min(available, window_size);
        const std::uint64_t offset = xbe_section_for_address(image, address, length);
        read_file_into(image.file, offset, std::span<std::uint8_t>(window_->data(), length));
        window_start_ = address;
        window_length_ = length;
        window_image_ = &image;
    }

    const std::uint64_t at = address - window_start_;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(window_length_ - at, ZYDIS_MAX_INSTRUCTION_LENGTH));
    std::memcpy(out.bytes.data(), window_->data() + at, n);

    if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder_, out.bytes.data(), n, &out.instruction,
                                             operands_.data()))) {
        fail("Invalid or truncated x86 instruction at " + hex32(address) + " [" +
             format_hex_bytes(std::span<const std::uint8_t>(out.bytes.data(), n)) + "]");
    }
    decoded_in_process.fetch_add(1, std::memory_order_relaxed);
    char buffer[256] = {};
    out.operands.assign(std::span<const ZydisDecodedOperand>(operands_.data(), out.instruction.operand_count));
    if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&formatter_, &out.instruction, operands_.data(),
                                                      out.instruction.operand_count_visible, buffer,
                                                      sizeof buffer, address, nullptr))) {
        fail("Cannot format instruction at " + hex32(address));
    }
    out.text = buffer;
}

std::uint64_t instructions_decoded() {
    return decoded_in_process.load(std::memory_order_relaxed);
}

DecodedInstruction decode_instruction(InstructionDecoder& decoder, const Xbe& image,
                                      std::uint32_t address) {
    DecodedInstruction out;
    decoder.decode(image, address, out);
    return out;
}

std::optional<std::uint32_t> direct_target(const DecodedInstruction& instruction) {
    for (std::size_t i = 0; i < instruction.instruction.operand_count_visible; ++i) {
        const ZydisDecodedOperand& operand = instruction.operands[i];
        if (operand.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && operand.imm.is_relative) {
            ZyanU64 target = 0;
            if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction.instruction, &operand,
                                                      instruction.address, &target))) {
                return static_cast<std::uint32_t>(target);
            }
        } else if (operand.type == ZYDIS_OPERAND_TYPE_POINTER) {
            return operand.ptr.offset;
        }
    }
    return std::nullopt;
}

int register_number(ZydisRegister reg) {
    switch (ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg)) {
    case ZYDIS_REGISTER_EAX: return 0;
    case ZYDIS_REGISTER_ECX: return 1;
    case ZYDIS_REGISTER_EDX: return 2;
    case ZYDIS_REGISTER_EBX: return 3;
    case ZYDIS_REGISTER_ESP: return 4;
    case ZYDIS_REGISTER_EBP: return 5;
    case ZYDIS_REGISTER_ESI: return 6;
    case ZYDIS_REGISTER_EDI: return 7;
    default: return -1;
    }
}

ZydisRegister register_of_number(int number) {
    static constexpr ZydisRegister registers[] = {ZYDIS_REGISTER_EAX, ZYDIS_REGISTER_ECX, ZYDIS_REGISTER_EDX,
                                                  ZYDIS_REGISTER_EBX, ZYDIS_REGISTER_ESP, ZYDIS_REGISTER_EBP,
                                                  ZYDIS_REGISTER_ESI, ZYDIS_REGISTER_EDI};
    return number >= 0 && number < 8 ? registers[number] : ZYDIS_REGISTER_NONE;
}

bool operand_written(const ZydisDecodedOperand& operand) {
    return (operand.actions & (ZYDIS_OPERAND_ACTION_WRITE | ZYDIS_OPERAND_ACTION_CONDWRITE)) != 0;
}

} // namespace qorn::recovery
