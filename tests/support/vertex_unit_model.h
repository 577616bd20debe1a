#pragma once
// The NV2A vertex unit on the CPU, for tests of translated vertex programs: instruction
// slots encoded from their fields, and a program run slot by slot on the unit's register
// files with the unit's arithmetic. It reads the slot words by itself, apart from the
// translator; what the vertex frame does around it is in fixed_function_model.h.
#include <array>
#include <cstdint>

#include "shaders/offline_compiler.h"
#include "support/fixed_function_model.h"

namespace qorn::test {

namespace operand_source {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t temporary = 1;
inline constexpr std::uint32_t input = 2;
inline constexpr std::uint32_t constant = 3;
} // namespace operand_source

// Swizzle selectors x in bits 6-7 down to w in bits 0-1.
inline constexpr std::uint32_t swizzle_xyzw = 0x1B;
// Write masks: x in bit 3 down to w in bit 0.
inline constexpr std::uint32_t mask_xyzw = 0xF;

struct SlotOperand {
    std::uint32_t source = operand_source::none;
    std::uint32_t temporary = 0; // 0 to 15
    std::uint32_t swizzle = swizzle_xyzw;
    bool negate = false;
};

// One instruction slot by its fields, every value within its field's width.
struct SlotFields {
    SlotOperand a, b, c;
    std::uint32_t input = 0;    // 4 bits, shared by the operands read from inputs
    std::uint32_t constant = 0; // 8 bits, shared by the operands read from constants
    std::uint32_t mac = 0;      // 4 bits
    std::uint32_t function = 0; // 3 bits
    bool final = false;
    bool relative = false; // constant reads offset by a0
    bool output_from_function = false;
    std::uint32_t output_address = 0; // 8 bits
    bool output_to_register = false;  // else to the constant file
    std::uint32_t output_mask = 0;
    std::uint32_t function_mask = 0;
    std::uint32_t temporary = 0; // 4 bits: the temporary register written
    std::uint32_t mac_mask = 0;
};

std::array<std::uint32_t, 4> encode_slot(const SlotFields& fields);

inline SlotOperand input_operand(std::uint32_t swizzle = swizzle_xyzw, bool negate = false)
{
    return {operand_source::input, 0, swizzle, negate};
}
inline SlotOperand temporary_operand(std::uint32_t index, std::uint32_t swizzle = swizzle_xyzw, bool negate = false)
{
    return {operand_source::temporary, index, swizzle, negate};
}
inline SlotOperand constant_operand(std::uint32_t swizzle = swizzle_xyzw, bool negate = false)
{
    return {operand_source::constant, 0, swizzle, negate};
}

// A slot field by field, for example
//   Slot().mac(2).a(input_operand()).input(3).b(temporary_operand(1)).to_temporary(4, 0xF).final()
class Slot {
public:
    Slot& mac(std::uint32_t opcode) { return set(f_.mac, opcode); }
    Slot& function(std::uint32_t opcode) { return set(f_.function, opcode); }
    Slot& a(const SlotOperand& x) { return set(f_.a, x); }
    Slot& b(const SlotOperand& x) { return set(f_.b, x); }
    Slot& c(const SlotOperand& x) { return set(f_.c, x); }
    Slot& input(std::uint32_t index) { return set(f_.input, index); }
    Slot& constant(std::uint32_t index) { return set(f_.constant, index); }
    Slot& relative() { return set(f_.relative, true); }
    // The register both units write, and each unit's mask.
    Slot& to_temporary(std::uint32_t index, std::uint32_t mac_mask, std::uint32_t function_mask = 0)
    {
        f_.temporary = index;
        f_.mac_mask = mac_mask;
        return set(f_.function_mask, function_mask);
    }
    Slot& to_output(std::uint32_t address, std::uint32_t mask) { return output(address, mask, true); }
    Slot& to_constant(std::uint32_t address, std::uint32_t mask) { return output(address, mask, false); }
    // The output write takes the function unit's result instead of the MAC's.
    Slot& from_function() { return set(f_.output_from_function, true); }
    Slot& final() { return set(f_.final, true); }

    operator SlotFields() const { return f_; }
    const SlotFields& fields() const { return f_; }

private:
    template <typename T, typename V>
    Slot& set(T& field, const V& value)
    {
        field = value;
        return *this;
    }
    Slot& output(std::uint32_t address, std::uint32_t mask, bool to_register)
    {
        f_.output_address = address;
        f_.output_mask = mask;
        return set(f_.output_to_register, to_register);
    }

    SlotFields f_;
};

// Slots placed from `start` on; the last one given must carry its own final bit.
shaders::OfflineProgram vertex_program(std::initializer_list<SlotFields> slots, std::uint32_t start = 0);

struct VertexUnit {
    VertexAttributes v{};
    std::array<Vec4, 192> k{};
    std::array<Vec4, 12> r{};
    OutputRegisters o{};
    int a0 = 0;
};

// Runs a program the translator accepts from its start slot through its first final slot,
// with temporaries cleared and the outputs at (0, 0, 0, 1) first.
void run_vertex_unit(const shaders::OfflineProgram& program, VertexUnit& unit);

} // namespace qorn::test
