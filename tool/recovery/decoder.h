#pragma once
// The one x86 decoder of a tool run: reads the executable's bytes through a window of the
// file, decodes them as 32-bit code and formats them as Intel text.
#include <Zydis/Zydis.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/xbe.h"

namespace qorn::recovery {

// The operands of one instruction, hidden ones included. A batch holds the analyses of every
// function at once, so only the operands that the instruction has are stored; an index past
// them reads an unused operand, all zero, as in the decoder's own full-size array.
class DecodedOperands {
public:
    const ZydisDecodedOperand& operator[](std::size_t index) const { return index < held_.size() ? held_[index] : none_; }
    // Fails past the decoder's largest operand count, as that array does.
    const ZydisDecodedOperand& at(std::size_t index) const;
    void assign(std::span<const ZydisDecodedOperand> operands) { held_.assign(operands.begin(), operands.end()); }

private:
    static constexpr ZydisDecodedOperand none_{};
    std::vector<ZydisDecodedOperand> held_;
};

// One guest instruction with the annotations that the function analysis attaches to it.
struct DecodedInstruction {
    std::uint32_t address = 0;
    ZydisDecodedInstruction instruction{};
    DecodedOperands operands;
    std::array<std::uint8_t, ZYDIS_MAX_INSTRUCTION_LENGTH> bytes{};
    std::string text;

    std::optional<std::uint32_t> kernel_ordinal;
    std::optional<std::uint32_t> source_slot;
    std::vector<std::uint32_t> jump_targets;
    std::vector<std::uint32_t> fault_literals;
    std::optional<std::uint32_t> tail_target;
    std::optional<std::uint32_t> zero_guard;
    std::optional<std::uint32_t> zero_source;
    std::vector<std::uint32_t> zero_sources;
    std::optional<std::uint32_t> fault_target;
    std::optional<std::uint32_t> guard_owner;
    bool zero_contract = false;
    bool tail_dispatch = false;

    ZydisInstructionCategory category() const { return instruction.meta.category; }
    ZydisMnemonic mnemonic() const { return instruction.mnemonic; }
    std::uint32_t length() const { return instruction.length; }
    std::uint32_t end() const { return address + instruction.length; }
};

struct TableSourceBinding {
    std::uint32_t site = 0;
    std::uint32_t interface = 0;
    std::uint8_t slot_source = 0;
    std::uint8_t indirect = 0;
    std::uint8_t returns_table = 0;
    std::uint8_t loads = 0;
};

// Per-executable records that the function analysis keeps for the decoder's whole life.
struct AnalysisCache {
    const Xbe* image = nullptr;
    const void* tables = nullptr; // the knowledge's table the bindings were built from
    bool has_bindings = false;
    std::vector<TableSourceBinding> bindings;
};

class InstructionDecoder {
public:
    // Fails with "Cannot initialise the x86 decoder".
    InstructionDecoder();
    InstructionDecoder(const InstructionDecoder&) = delete;
    InstructionDecoder& operator=(const InstructionDecoder&) = delete;

    // Decodes and formats the instruction at a guest address of the image into `out`,
    // resetting every field of it first.
    void decode(const Xbe& image, std::uint32_t address, DecodedInstruction& out);

    AnalysisCache& analysis_cache() { return cache_; }

private:
    ZydisDecoder decoder_{};
    ZydisFormatter formatter_{};
    std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> operands_{};
    std::unique_ptr<std::array<std::uint8_t, 16384>> window_;
    std::uint32_t window_start_ = 0;
    std::uint64_t window_length_ = 0;
    const Xbe* window_image_ = nullptr;
    AnalysisCache cache_;
};

// Instructions decoded in this process by every decoder, those of analyses that failed later
// among them: a bound on what one run decodes holds whatever decoder a pass makes for itself.
std::uint64_t instructions_decoded();

DecodedInstruction decode_instruction(InstructionDecoder& decoder, const Xbe& image,
                                      std::uint32_t address);

// The target of a direct branch or call.
std::optional<std::uint32_t> direct_target(const DecodedInstruction& instruction);

// Register number 0..7 (eax, ecx, edx, ebx, esp, ebp, esi, edi) of the 32-bit register that
// encloses `reg`, or -1.
int register_number(ZydisRegister reg);
ZydisRegister register_of_number(int number);

// The operand is written (write or conditional write).
bool operand_written(const ZydisDecodedOperand& operand);

// The first section with executable code that holds the address; fails with
// "Address is not executable code: ".
const XbeSection& find_code_section(const Xbe& image, std::uint32_t address);

// `count` (1..65536) bytes of the executable as stored for the guest range.
std::vector<std::uint8_t> read_executable_data(const Xbe& image, std::uint32_t address,
                                               std::uint32_t count);

// min(raw size, virtual size).
std::uint32_t initialised_size(const XbeSection& section);

} // namespace qorn::recovery
