#include <stdexcept>

#include <Zydis/Zydis.h>

#include "batch/batch_state.h"
#include "io/text.h"

namespace qorn::batch {

const recovery::DecodedInstruction& instruction_at(const recovery::RecoveredFunction& function, std::uint32_t address)
{
    const recovery::DecodedInstruction* instruction = function.find(address);
    if (instruction == nullptr)
        throw std::runtime_error("invalid map<K, T> key");
    return *instruction;
}

bool in_image(const Xbe& executable, std::uint32_t address)
{
    return address >= executable.base_address &&
           static_cast<std::uint64_t>(address) < static_cast<std::uint64_t>(executable.base_address) + executable.image_size;
}

ZydisRegister enclosing_register(ZydisRegister reg)
{
    return ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg);
}

std::string register_name(ZydisRegister reg)
{
    const char* name = ZydisRegisterGetString(reg);
    return name != nullptr ? name : "none";
}

std::string mnemonic_name(const recovery::DecodedInstruction& instruction)
{
    const char* name = ZydisMnemonicGetString(instruction.mnemonic());
    return name != nullptr ? name : "invalid";
}

bool operand_read(const ZydisDecodedOperand& operand)
{
    return (operand.actions & ZYDIS_OPERAND_ACTION_MASK_READ) != 0;
}

std::string quoted_address(std::uint32_t address)
{
    return "\"" + hex32(address) + "\"";
}

std::string open_object(const std::string& object)
{
    return object.empty() ? object : object.substr(0, object.size() - 1);
}

} // namespace qorn::batch
