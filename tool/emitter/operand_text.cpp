// Text primitives, integer operand texts, condition texts and SIMD operand texts.
#include <fmt/format.h>

#include <stdexcept>

#include "emitter/emitter.h"
#include "emitter/flow.h"
#include "io/text.h"

namespace qorn::emitter {

namespace {

// Builds the C++ text for operands, addresses, memory accesses and conditions, and notes on
// EmitterState what that text depends on. Integer operands pass through read_operand and
// write_operand, which rest on register_view for registers and on address_text plus the guest load
// and store helpers for memory. Some functions return text for the caller to place, while the
// register, operand and SIMD stores append to state.body themselves. SIMD operands have two forms:
// direct access to guest state, or checked_ locals while state.in_fast_path() holds.
struct RegisterView {
    std::uint32_t number = 0;
    unsigned width = 32;
    bool high = false;
};

// Subtracting the first register of a range relies on Zydis numbering each range consecutively in
// hardware order. CH is one past AH, so it gives number 1, width 8 and high, that is, bits 8 to 15
// of ECX. Registers outside these four ranges throw.
RegisterView register_view(ZydisRegister reg)
{
    if (reg >= ZYDIS_REGISTER_AL && reg <= ZYDIS_REGISTER_BL) {
        return {static_cast<std::uint32_t>(reg - ZYDIS_REGISTER_AL), 8, false};
    }
    if (reg >= ZYDIS_REGISTER_AH && reg <= ZYDIS_REGISTER_BH) {
        return {static_cast<std::uint32_t>(reg - ZYDIS_REGISTER_AH), 8, true};
    }
    if (reg >= ZYDIS_REGISTER_AX && reg <= ZYDIS_REGISTER_DI) {
        return {static_cast<std::uint32_t>(reg - ZYDIS_REGISTER_AX), 16, false};
    }
    if (reg >= ZYDIS_REGISTER_EAX && reg <= ZYDIS_REGISTER_EDI) {
        return {static_cast<std::uint32_t>(reg - ZYDIS_REGISTER_EAX), 32, false};
    }
    throw std::runtime_error("Unsupported CPU register");
}

std::uint32_t width_mask(unsigned width)
{
    // Width 32 is handled apart because shifting a 32-bit one by 32 is undefined. Width 8 gives
    // 0xFF.
    return width >= 32 ? 0xFFFFFFFFU : (1U << width) - 1U;
}

} // namespace

// The letter prefix makes the address a valid identifier, and the fixed eight digits give each
// address one spelling: 0x1234 becomes i_00001234.
std::string label_text(std::uint32_t address)
{
    return fmt::format("i_{:08X}", address);
}

// The U suffix keeps arithmetic on the literal unsigned, so address and operand sums wrap instead
// of overflowing.
std::string hex_literal(std::uint32_t value)
{
    return fmt::format("0x{:08X}U", value);
}

// Doubles as the width check of the integer lowerings, some of which drop the returned text.
std::string width_type(unsigned bits)
{
    if (bits != 8 && bits != 16 && bits != 32) {
        throw std::runtime_error("Unsupported operand width");
    }
    return fmt::format("std::uint{}_t", bits);
}

unsigned xmm_index(ZydisRegister reg)
{
    if (reg < ZYDIS_REGISTER_XMM0 || reg > ZYDIS_REGISTER_XMM7) {
        throw std::runtime_error("Expected an Xbox XMM register");
    }
    return static_cast<unsigned>(reg - ZYDIS_REGISTER_XMM0);
}

// substr shortens the prefix length to what the text has, so a text shorter than the prefix
// compares unequal and does not throw.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool is_scalar_single(std::string_view mnemonic)
{
    return mnemonic.size() >= 2 && mnemonic.substr(mnemonic.size() - 2) == "ss";
}

// Turns addps into add_ps. A text of fewer than two characters comes back unchanged.
std::string split_suffix(std::string_view mnemonic)
{
    if (mnemonic.size() < 2) {
        return std::string(mnemonic);
    }
    std::string text(mnemonic.substr(0, mnemonic.size() - 2));
    text += '_';
    text += mnemonic.substr(mnemonic.size() - 2);
    return text;
}

std::string prepend_comma(std::string_view text)
{
    return "," + std::string(text);
}

// Zydis returns null for a mnemonic it does not know; that becomes an empty string, as building a
// std::string from null is undefined.
std::string mnemonic_text(const DecodedInstruction& instruction)
{
    const char* text = ZydisMnemonicGetString(instruction.instruction.mnemonic);
    return text != nullptr ? text : "";
}

std::string instruction_hex(const DecodedInstruction& instruction)
{
    return format_hex_bytes(std::span(instruction.bytes.data(), instruction.length()));
}

// Both maps are keyed by name, so adding the same helper again leaves one entry, and a different
// body under the same name replaces the earlier one.
void add_helper(EmitterState& state, const std::string& name, const std::string& procedure,
                const std::string& declaration)
{
    state.helper_procedures[name] = procedure;
    state.helper_declarations[name] = declaration;
}

std::string_view register_name(std::uint32_t number)
{
    // The order matches the numbers from register_view, and at() throws for a number above 7.
    static constexpr std::array<std::string_view, 8> names{"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    return names.at(number);
}

// Records a read of the whole 32-bit register even for a partial view. AH becomes ((eax >> 8) &
// 0x000000FFU); the outer parentheses let callers join the text to other operators.
std::string register_text(EmitterState& state, ZydisRegister reg)
{
    const RegisterView view = register_view(reg);
    state.read_register(view.number);
    std::string text(register_name(view.number));
    if (view.high) {
        text = "(" + text + " >> 8)";
    }
    if (view.width < 32) {
        text = "(" + text + " & " + hex_literal(width_mask(view.width)) + ")";
    }
    return text;
}

// Builds displacement + base + index * scale, wrapped to 32 bits. [ebp-8] becomes
// std::uint32_t(0xFFFFFFF8U + ebp), where the unsigned sum wraps to the lower address. The exact
// text also serves as a key in the span plan, so a change of format here has to reach whatever
// fills that plan.
std::string address_text(EmitterState& state, const ZydisDecodedOperand& operand, bool address_generation)
{
    if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY) {
        throw std::runtime_error("Expected a memory operand");
    }
    // An address-generation operand, as LEA has, is accepted only when the caller asks for the
    // address alone.
    if (operand.mem.type != ZYDIS_MEMOP_TYPE_MEM && !(address_generation && operand.mem.type == ZYDIS_MEMOP_TYPE_AGEN)) {
        throw std::runtime_error("Special memory operand is unsupported");
    }
    const std::uint32_t displacement =
        operand.mem.disp.has_displacement ? static_cast<std::uint32_t>(operand.mem.disp.value) : 0U;
    std::string text = hex_literal(displacement);
    if (operand.mem.base != ZYDIS_REGISTER_NONE) {
        text += " + " + register_text(state, operand.mem.base);
    }
    if (operand.mem.index != ZYDIS_REGISTER_NONE) {
        text += " + " + register_text(state, operand.mem.index) + fmt::format(" * {}U", operand.mem.scale);
    }
    // Only FS and GS contribute a base, and LEA ignores even those, because it computes an offset
    // and does not touch memory.
    if (!address_generation) {
        if (operand.mem.segment == ZYDIS_REGISTER_FS) {
            text += " + cpu.fs_base";
        } else if (operand.mem.segment == ZYDIS_REGISTER_GS) {
            text += " + cpu.gs_base";
        }
    }
    return "std::uint32_t(" + text + ")";
}

// Immediates are cut to their low 32 bits, so a sign-extended -1 becomes 0xFFFFFFFFU. Registers
// and loads yield their value without sign extension; a lowering that wants the sign adds it
// itself.
std::string read_operand(EmitterState& state, const ZydisDecodedOperand& operand)
{
    switch (operand.type) {
    case ZYDIS_OPERAND_TYPE_IMMEDIATE:
        return hex_literal(static_cast<std::uint32_t>(operand.imm.value.u));
    case ZYDIS_OPERAND_TYPE_REGISTER:
        return register_text(state, operand.reg.value);
    case ZYDIS_OPERAND_TYPE_MEMORY: {
        const std::string type = width_type(operand.size);
        return emit_guest_load(state, type, address_text(state, operand));
    }
    default:
        throw std::runtime_error("Unsupported operand type");
    }
}

// A 32-bit store replaces the register; a narrower one merges into it. For AH the shift is 8 and
// the mask 0xFF00, so writing 0xAB over 0x11223344 gives 0x1122AB44. Masking after the shift lets
// callers pass a value wider than the register, such as a + b with its carry out.
void emit_register_store(EmitterState& state, ZydisRegister reg, std::string_view value)
{
    const RegisterView view = register_view(reg);
    state.write_register(view.number);
    const std::string_view name = register_name(view.number);
    if (view.width == 32) {
        state.body << "    " << name << " = " << value << ";\n";
        return;
    }
    const unsigned shift = view.high ? 8 : 0;
    const std::uint32_t mask = width_mask(view.width) << shift;
    state.body << "    " << name << " = (" << name << " & " << hex_literal(~mask) << ") | (((" << value
               << ") << " << shift << ") & " << hex_literal(mask) << ");\n";
}

// The cast narrows the value to the operand's width before it reaches memory. emit_guest_store
// returns its statement, so it is appended here, whereas emit_register_store has already written
// its own.
void write_operand(EmitterState& state, const ZydisDecodedOperand& operand, std::string_view value)
{
    if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        emit_register_store(state, operand.reg.value, value);
        return;
    }
    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        const std::string type = width_type(operand.size);
        const std::string address = address_text(state, operand);
        state.body << emit_guest_store(state, type, address, "static_cast<" + type + ">(" + std::string(value) + ")");
        return;
    }
    throw std::runtime_error("Unsupported destination operand");
}

namespace {

// The key pairs the current instruction's address with the address text, so two operands of one
// instruction stay apart. Null means that the access takes the ordinary route: no plan exists, the
// fast path is being written, or the plan does not hold this access. The pointer refers into the
// plan's map.
const SpanPlan::Use* span_use(const EmitterState& state, const std::string& address)
{
    if (state.spans == nullptr || state.in_fast_path()) {
        return nullptr;
    }
    const auto found = state.spans->uses.find({state.address, address});
    return found != state.spans->uses.end() ? &found->second : nullptr;
}

// The offset of the access at `address` in its span: planned, or in a stepped span, the
// access's distance from the span's first byte on this turn.
std::string span_offset(const SpanPlan::Use& use, const std::string& address)
{
    if (use.stepped) {
        return fmt::format("std::uint32_t({} - span_{}_start)", address, use.span);
    }
    return fmt::format("{}U", use.offset);
}

} // namespace

// Returns two call arguments in one string, the fault object and the instruction's address.
// Setting needs_fault here ties the request for that object to each text that names it.
std::string fault_site(EmitterState& state)
{
    state.needs_fault = true;
    return "fault," + hex_literal(state.address);
}

std::string fault_record(EmitterState& state)
{
    state.needs_fault = true;
    return "fault(" + hex_literal(state.address) + "); ";
}

// Returns an expression and appends nothing. The span form still passes the full address next to
// the offset.
std::string emit_guest_load(EmitterState& state, std::string_view type, const std::string& address)
{
    if (const SpanPlan::Use* use = span_use(state, address)) {
        return fmt::format("memory.load<{}>(span_{},{},{},{})", type, use->span, span_offset(*use, address), address,
                           fault_site(state));
    }
    return fmt::format("memory.load<{}>({},{})", type, address, fault_site(state));
}

// The planned text is only the lookup key; the address that is accessed may be written
// differently, for instance through a local.
std::string emit_guest_access(EmitterState& state, const std::string& planned, const std::string& address,
                              unsigned size)
{
    if (const SpanPlan::Use* use = span_use(state, planned)) {
        return fmt::format("memory.access(span_{},{},{},{},{})", use->span, span_offset(*use, address), address, size,
                           fault_site(state));
    }
    return fmt::format("memory.access({},{},{})", address, size, fault_site(state));
}

// An empty planned text means that the address itself is the key, which is how write_operand calls
// it.
std::string emit_guest_store(EmitterState& state, std::string_view type, const std::string& address,
                             std::string_view value, const std::string& planned)
{
    if (const SpanPlan::Use* use = span_use(state, planned.empty() ? address : planned)) {
        return fmt::format("    memory.store<{}>(span_{},{},{}, {},{});\n", type, use->span, span_offset(*use, address),
                           address, value, fault_site(state));
    }
    return fmt::format("    memory.store<{}>({}, {},{});\n", type, address, value, fault_site(state));
}

// cmovnbe gives nbe, setz gives z and jecxz gives ecxz. The result is a view into the argument, so
// it must not outlive it.
std::string_view condition_suffix(std::string_view mnemonic)
{
    std::string_view rest = mnemonic;
    if (rest.size() >= 4 && starts_with(rest, "cmov")) {
        rest.remove_prefix(4);
    } else if (starts_with(rest, "set")) {
        rest.remove_prefix(3);
    } else if (starts_with(rest, "j")) {
        rest.remove_prefix(1);
    }
    return rest;
}

// Callers should wrap the returned text in parentheses, since several conditions are bare & or ||
// expressions.
std::string condition_text(EmitterState& state, std::string_view mnemonic)
{
    if (state.fused) {
        if (std::optional<std::string> comparison = fused_condition(*state.fused, mnemonic)) {
            return *comparison;
        }
        // There is no falling back to the flags text here: a fused reader has to be decided by its
        // setter's operands, so a missing comparison stops the emitter.
        throw std::logic_error("A fused flag reader tests a flag that its setter does not decide");
    }
    const std::string_view rest = condition_suffix(mnemonic);
    // This condition tests ECX and no flag, so it returns before flags_read is set.
    if (rest == "ecxz") {
        state.read_register(1);
        return "ecx == 0";
    }
    if (!rest.empty()) {
        state.flags_read = true;
    }
    // The signed orders compare SF with OF by moving bits 7 and 11 down to bit 0. Flags of 0x80
    // give 1 ^ 0 = 1, less; flags of 0x880 give 0x11 ^ 1 = 0x10, whose bit 0 is clear, so not
    // less.
    static const std::map<std::string_view, std::string_view> conditions{
        {"o", "(flags & qorn::overflow) != 0"},
        {"no", "(flags & qorn::overflow) == 0"},
        {"b", "(flags & qorn::carry) != 0"},
        {"nb", "(flags & qorn::carry) == 0"},
        {"z", "(flags & qorn::zero) != 0"},
        {"nz", "(flags & qorn::zero) == 0"},
        {"be", "(flags & (qorn::carry | qorn::zero)) != 0"},
        {"nbe", "(flags & (qorn::carry | qorn::zero)) == 0"},
        {"s", "(flags & qorn::sign) != 0"},
        {"ns", "(flags & qorn::sign) == 0"},
        {"p", "(flags & qorn::parity) != 0"},
        {"np", "(flags & qorn::parity) == 0"},
        {"l", "((flags >> 7) ^ (flags >> 11)) & 1U"},
        {"nl", "(((flags >> 7) ^ (flags >> 11)) & 1U) == 0"},
        {"le", "(flags & qorn::zero) || (((flags >> 7) ^ (flags >> 11)) & 1U)"},
        {"nle", "!(flags & qorn::zero) && !(((flags >> 7) ^ (flags >> 11)) & 1U)"},
    };
    const auto found = conditions.find(rest);
    if (found == conditions.end()) {
        throw std::runtime_error("Unsupported condition code");
    }
    return std::string(found->second);
}

// Finds the checked range with the same base, index and scale, and addresses it by the operand's
// own displacement. The first match decides; later ranges are not tried.
std::string checked_text(const EmitterState& state, const ZydisDecodedOperand& operand, std::uint32_t size)
{
    const std::int64_t displacement = operand.mem.disp.has_displacement ? operand.mem.disp.value : 0;
    for (std::size_t k = 0; k < state.checked_ranges.size(); ++k) {
        const ZydisDecodedOperand& range = state.checked_ranges[k].operand;
        if (range.mem.base != operand.mem.base || range.mem.index != operand.mem.index
            || range.mem.scale != operand.mem.scale) {
            continue;
        }
        // The access has to lie wholly inside the range. With an extent of 32, a 16-byte access at
        // 16 ends at 32 and passes, while one at 20 would end at 36 and throws.
        if (displacement < 0 || state.checked_ranges[k].extent < displacement + size) {
            throw std::runtime_error("SIMD access leaves its checked range");
        }
        return fmt::format("checked_{}+{}U", k, displacement);
    }
    throw std::runtime_error("SIMD access leaves its checked range");
}

// scalar matters for memory sources alone, where it chooses 4 bytes over 16; a register source is
// returned whole either way.
std::string simd_source(EmitterState& state, const ZydisDecodedOperand& operand, bool scalar)
{
    if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        const unsigned n = xmm_index(operand.reg.value);
        if (state.in_fast_path()) {
            // A register counts as read only if the fast path has not written it before, as a
            // later use takes the value already in the local. Source texts therefore have to be
            // built before simd_store marks the destination, or a register that is both would lose
            // its read.
            if (!state.checked_xmm_written[n]) {
                state.checked_xmm_read[n] = true;
            }
            return fmt::format("checked_xmm_{}", n);
        }
        return fmt::format("qorn::xmm(cpu.floating,{})", n);
    }
    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        if (state.in_fast_path()) {
            return scalar ? "qorn::load_scalar_vector(" + checked_text(state, operand, 4) + ")"
                          : "qorn::load_vector(" + checked_text(state, operand, 16) + ")";
        }
        const std::string address = address_text(state, operand);
        return scalar ? "qorn::scalar_vector(memory.load<std::uint32_t>(" + address + "," + fault_site(state) + "))"
                      : "qorn::load_vector(memory," + address + "," + fault_site(state) + ")";
    }
    throw std::runtime_error("Expected SIMD register or memory");
}

// The value is handed to a register whole, whatever scalar says; the flag matters for memory,
// where it is passed on to store_vector and, in the fast path, sets the size checked to 4 bytes or
// 16.
void simd_store(EmitterState& state, const ZydisDecodedOperand& operand, std::string_view value, bool scalar)
{
    const char* flag = scalar ? "true" : "false";
    if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        const unsigned n = xmm_index(operand.reg.value);
        if (state.in_fast_path()) {
            state.checked_xmm_written[n] = true;
            state.body << "    checked_xmm_" << n << " = " << value << ";\n";
        } else {
            state.body << "    qorn::set_xmm(cpu.floating," << n << "," << value << ");\n";
        }
        return;
    }
    if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        if (state.in_fast_path()) {
            const std::string name = checked_text(state, operand, scalar ? 4 : 16);
            state.body << "    qorn::store_vector(" << name << "," << value << "," << flag << ");\n";
        } else {
            const std::string address = address_text(state, operand);
            state.body << "    qorn::store_vector(memory," << address << "," << value << "," << flag << ","
                       << fault_site(state) << ");\n";
        }
        return;
    }
    throw std::runtime_error("Unsupported SIMD destination");
}

} // namespace qorn::emitter
