// Stack, string, flag, atomic, port and system instructions.
#include <fmt/format.h>

#include <stdexcept>

#include "emitter/lowering.h"

namespace qorn::emitter {

namespace {

constexpr std::uint32_t eax_number = 0, ecx_number = 1, esp_number = 4, ebp_number = 5, esi_number = 6,
                        edi_number = 7;

unsigned stack_width(const Lowering& l, const char* message)
{
    const unsigned width = l.instruction.instruction.operand_width;
    if (width != 16 && width != 32) {
        throw std::runtime_error(message);
    }
    return width;
}

bool lower_stack(const Lowering& l)
{
    EmitterState& state = l.state;
    auto& body = state.body;
    state.write_register(esp_number);
    switch (l.mnemonic()) {
    case ZYDIS_MNEMONIC_PUSH: {
        const unsigned width = stack_width(l, "Unsupported push width");
        const std::string type = width_type(width);
        const std::string value = l.rewrite(PatchPoint::push_value, read_operand(state, l.op(0)));
        // The stack pointer moves once the slot is written: where the store faults, the record
        // holds the push's own registers.
        body << "    const auto value = " << value << ";\n"
             << emit_guest_store(state, type, fmt::format("esp - {}U", width / 8), "static_cast<" + type + ">(value)",
                                 "esp")
             << "    esp -= " << width / 8 << "U;\n";
        return true;
    }
    case ZYDIS_MNEMONIC_POP: {
        const unsigned width = stack_width(l, "Unsupported pop width");
        body << "    const auto value = " << emit_guest_load(state, width_type(width), "esp") << ";\n";
        ZydisDecodedOperand destination = l.op(0);
        if (destination.type != ZYDIS_OPERAND_TYPE_MEMORY) {
            body << "    esp += " << width / 8 << "U;\n";
            write_operand(state, destination, "value");
            return true;
        }
        // The guest addresses the destination with the stack pointer after the pop, but moves
        // the stack pointer only once the store succeeds.
        if (destination.mem.base == ZYDIS_REGISTER_ESP) {
            destination.mem.disp.has_displacement = ZYAN_TRUE;
            destination.mem.disp.value += width / 8;
        }
        write_operand(state, destination, "value");
        body << "    esp += " << width / 8 << "U;\n";
        return true;
    }
    case ZYDIS_MNEMONIC_PUSHF:
    case ZYDIS_MNEMONIC_PUSHFD: {
        const unsigned width = stack_width(l, "Unsupported flags stack width");
        const std::string type = width_type(width);
        state.flags_read = true;
        body << "    memory.store<" << type << ">(esp-" << width / 8 << "U,static_cast<" << type
             << ">((flags&~0x30000U)|2U)," << fault_site(state) << ");\n    esp-=" << width / 8 << "U;\n";
        return true;
    }
    case ZYDIS_MNEMONIC_POPF:
    case ZYDIS_MNEMONIC_POPFD: {
        const unsigned width = stack_width(l, "Unsupported flags stack width");
        state.mark_flags();
        body << "    const auto value=memory.load<" << width_type(width) << ">(esp," << fault_site(state)
             << ");\n    esp+=" << width / 8
             << "U;\n    flags=qorn::pop_flags(flags,value," << width << ",cpu.cs_selector&3U);\n";
        return true;
    }
    case ZYDIS_MNEMONIC_POPAD: {
        if (l.instruction.instruction.operand_width != 32) {
            throw std::runtime_error("POPAD needs 32-bit operands");
        }
        for (std::uint32_t n = 0; n < 8; ++n) {
            state.write_register(n);
        }
        static constexpr std::pair<std::uint32_t, unsigned> slots[] = {
            {edi_number, 0}, {esi_number, 4}, {ebp_number, 8}, {3, 16}, {2, 20}, {ecx_number, 24}, {eax_number, 28}};
        // Every slot is read before a register changes, so a fault leaves them all as they were.
        body << "    const std::uint32_t popped[]={";
        for (const auto& [number, offset] : slots) {
            body << (offset == 0 ? "" : ",") << "memory.load<std::uint32_t>(esp+" << offset << "U," << fault_site(state)
                 << ")";
        }
        body << "};\n";
        for (std::size_t i = 0; i < std::size(slots); ++i) {
            body << "    " << register_name(slots[i].first) << "=popped[" << i << "];\n";
        }
        body << "    esp+=32U;\n";
        return true;
    }
    default: { // leave
        if (l.instruction.instruction.operand_width != 32) {
            throw std::runtime_error("Unsupported leave width");
        }
        state.write_register(ebp_number);
        body << "    const auto value = memory.load<std::uint32_t>(ebp," << fault_site(state)
             << ");\n    esp = ebp + 4U;\n    ebp = value;\n";
        return true;
    }
    }
}

unsigned string_width(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_MOVSB:
    case ZYDIS_MNEMONIC_STOSB:
    case ZYDIS_MNEMONIC_CMPSB:
    case ZYDIS_MNEMONIC_SCASB:
        return 8;
    case ZYDIS_MNEMONIC_MOVSW:
    case ZYDIS_MNEMONIC_STOSW:
    case ZYDIS_MNEMONIC_CMPSW:
    case ZYDIS_MNEMONIC_SCASW:
        return 16;
    default:
        return 32;
    }
}

bool lower_string(const Lowering& l)
{
    EmitterState& state = l.state;
    auto& body = state.body;
    const ZydisMnemonic m = l.mnemonic();
    const unsigned width = string_width(m);
    const unsigned bytes = width / 8;
    const std::string type = width_type(width);
    const bool repeat = l.has(ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE);
    const bool move = m == ZYDIS_MNEMONIC_MOVSB || m == ZYDIS_MNEMONIC_MOVSW || m == ZYDIS_MNEMONIC_MOVSD;
    const bool fill = m == ZYDIS_MNEMONIC_STOSB || m == ZYDIS_MNEMONIC_STOSW || m == ZYDIS_MNEMONIC_STOSD;
    const bool compare = m == ZYDIS_MNEMONIC_CMPSB || m == ZYDIS_MNEMONIC_CMPSW || m == ZYDIS_MNEMONIC_CMPSD;
    state.write_register(edi_number);
    if (repeat) {
        state.write_register(ecx_number);
    }
    if (move || fill) {
        state.flags_read = true;
        if (move) {
            state.write_register(esi_number);
        } else {
            state.read_register(eax_number);
        }
        body << "    const auto count = " << (repeat ? "ecx" : "1U") << ";\n";
        body << "    const bool descending = (flags & qorn::direction) != 0;\n";
        if (move) {
            body << "    memory.move_elements<" << type << ">(edi, esi, count, descending," << fault_site(state)
                 << ");\n";
        } else {
            body << "    memory.fill_elements<" << type << ">(edi, static_cast<" << type << ">(eax), count, descending,"
                 << fault_site(state) << ");\n";
        }
        body << "    const auto step = descending ? 0U - count * " << bytes << "U : count * " << bytes << "U;\n";
        body << "    edi += step;\n";
        if (move) {
            body << "    esi += step;\n";
        }
        if (repeat) {
            body << "    ecx = 0;\n";
        }
        return true;
    }
    state.mark_flags();
    if (compare) {
        state.write_register(esi_number);
    } else {
        state.read_register(eax_number);
    }
    if (repeat) {
        body << "    while (ecx != 0) {\n";
    }
    body << "    const auto a = " << (compare ? "memory.load<" + type + ">(esi," + fault_site(state) + ")" : std::string("eax"))
         << ";\n    const auto b = memory.load<" << type << ">(edi," << fault_site(state) << ");\n";
    body << "    flags = qorn::sub_flags<" << width << ">(flags, a, b);\n";
    body << "    const auto step = (flags & qorn::direction) ? 0U-" << bytes << "U : " << bytes << "U;\n";
    if (compare) {
        body << "    esi += step;\n";
    }
    body << "    edi += step;\n";
    if (repeat) {
        body << "    --ecx;\n    if ((flags & qorn::zero) " << (l.has(ZYDIS_ATTRIB_HAS_REPNE) ? "!= 0" : "== 0")
             << ") break;\n    }\n";
    }
    return true;
}

ZydisRegister accumulator(unsigned width)
{
    return width == 8 ? ZYDIS_REGISTER_AL : width == 16 ? ZYDIS_REGISTER_AX : ZYDIS_REGISTER_EAX;
}

bool lower_atomic(const Lowering& l)
{
    EmitterState& state = l.state;
    auto& body = state.body;
    const bool locked = l.has(ZYDIS_ATTRIB_HAS_LOCK);
    const ZydisDecodedOperand& first = l.op(0);
    const ZydisDecodedOperand& second = l.op(1);
    switch (l.mnemonic()) {
    case ZYDIS_MNEMONIC_CMPXCHG: {
        const unsigned width = first.size;
        const std::string type = width_type(width);
        state.mark_flags();
        const ZydisRegister acc = accumulator(width);
        body << "    const auto expected=" << register_text(state, acc) << ";\n";
        body << "    const auto desired=" << read_operand(state, second) << ";\n";
        if (locked && first.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            body << "    const auto prior=memory.compare_exchange<" << type << ">(" << address_text(state, first)
                 << ",static_cast<" << type << ">(expected),static_cast<" << type << ">(desired),"
                 << fault_site(state) << ");\n";
        } else {
            body << "    const auto prior=" << read_operand(state, first) << ";\n";
        }
        body << "    flags=qorn::sub_flags<" << width << ">(flags,expected,prior);\n    if(expected==prior) {\n";
        if (!locked) {
            write_operand(state, first, "desired");
        }
        body << "    } else {\n";
        emit_register_store(state, acc, "prior");
        body << "    }\n";
        return true;
    }
    case ZYDIS_MNEMONIC_XADD: {
        const unsigned width = first.size;
        const std::string type = width_type(width);
        state.mark_flags();
        body << "    const auto b=" << read_operand(state, second) << ";\n";
        const bool in_memory = first.type == ZYDIS_OPERAND_TYPE_MEMORY;
        if (in_memory) {
            body << "    const auto location=" << address_text(state, first) << ";\n    const auto a=memory."
                 << (locked ? "fetch_add" : "load") << "<" << type << ">(location";
            if (locked) {
                body << ",static_cast<" << type << ">(b)";
            }
            body << "," << fault_site(state) << ");\n";
        } else {
            body << "    const auto a=" << read_operand(state, first) << ";\n";
        }
        body << "    flags=qorn::add_flags<" << width << ">(flags,a,b);\n";
        // The sum is stored before the register takes the old value, so a fault leaves it.
        if (in_memory && !locked) {
            body << "    memory.store<" << type << ">(location,static_cast<" << type << ">(a+b)," << fault_site(state)
                 << ");\n";
        }
        write_operand(state, second, "a");
        if (!in_memory) {
            write_operand(state, first, "a+b");
        }
        return true;
    }
    default: { // xchg
        if (first.type == ZYDIS_OPERAND_TYPE_MEMORY || second.type == ZYDIS_OPERAND_TYPE_MEMORY) {
            const bool memory_first = first.type == ZYDIS_OPERAND_TYPE_MEMORY;
            const ZydisDecodedOperand& m = memory_first ? first : second;
            const ZydisDecodedOperand& r = memory_first ? second : first;
            const std::string type = width_type(m.size);
            body << "    const auto location=" << address_text(state, m) << ";\n";
            body << "    const auto value=memory.exchange<" << type << ">(location,static_cast<" << type << ">("
                 << read_operand(state, r) << ")," << fault_site(state) << ");\n";
            write_operand(state, r, "value");
        } else {
            body << "    const auto a=" << read_operand(state, first) << ";\n    const auto b="
                 << read_operand(state, second) << ";\n";
            write_operand(state, first, "b");
            write_operand(state, second, "a");
        }
        return true;
    }
    }
}

bool lower_port(const Lowering& l)
{
    EmitterState& state = l.state;
    auto& body = state.body;
    state.mark_commit();
    const bool input = l.mnemonic() == ZYDIS_MNEMONIC_IN;
    const ZydisDecodedOperand& port = input ? l.op(1) : l.op(0);
    const ZydisDecodedOperand& data = input ? l.op(0) : l.op(1);
    body << "    const auto port=static_cast<std::uint16_t>(" << read_operand(state, port) << ");\n";
    if (!input) {
        body << "    const auto value=" << read_operand(state, data) << ";\n";
    }
    body << "    commit();\n    cpu.eip=" << hex_literal(l.address()) << ";\n";
    if (input) {
        body << "    const auto value=qorn::read_port(cpu,port," << data.size << ");\n    restore();\n";
        write_operand(state, data, "value");
    } else {
        body << "    qorn::write_port(cpu,port," << data.size << ",value);\n    restore();\n";
    }
    return true;
}

} // namespace

bool is_system(const DecodedInstruction& instruction)
{
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_PUSH:
    case ZYDIS_MNEMONIC_POP:
    case ZYDIS_MNEMONIC_PUSHF:
    case ZYDIS_MNEMONIC_PUSHFD:
    case ZYDIS_MNEMONIC_POPF:
    case ZYDIS_MNEMONIC_POPFD:
    case ZYDIS_MNEMONIC_POPAD:
    case ZYDIS_MNEMONIC_LEAVE:
    case ZYDIS_MNEMONIC_CLD:
    case ZYDIS_MNEMONIC_STD:
    case ZYDIS_MNEMONIC_CLI:
    case ZYDIS_MNEMONIC_STI:
    case ZYDIS_MNEMONIC_CMPXCHG:
    case ZYDIS_MNEMONIC_XADD:
    case ZYDIS_MNEMONIC_XCHG:
    case ZYDIS_MNEMONIC_IN:
    case ZYDIS_MNEMONIC_OUT:
    case ZYDIS_MNEMONIC_RDTSC:
    case ZYDIS_MNEMONIC_SGDT:
    case ZYDIS_MNEMONIC_WBINVD:
        return true;
    default:
        return is_string_instruction(instruction);
    }
}

bool lower_system(const Lowering& l)
{
    EmitterState& state = l.state;
    auto& body = state.body;
    if (is_string_instruction(l.instruction)) {
        return lower_string(l);
    }
    switch (l.mnemonic()) {
    case ZYDIS_MNEMONIC_CLD:
    case ZYDIS_MNEMONIC_STD:
    case ZYDIS_MNEMONIC_CLI:
    case ZYDIS_MNEMONIC_STI: {
        const ZydisMnemonic m = l.mnemonic();
        state.mark_flags();
        const bool clear = m == ZYDIS_MNEMONIC_CLD || m == ZYDIS_MNEMONIC_CLI;
        const bool direction = m == ZYDIS_MNEMONIC_CLD || m == ZYDIS_MNEMONIC_STD;
        body << "    flags " << (clear ? "&= ~" : "|= ") << (direction ? "qorn::direction;\n" : "0x200U;\n");
        return true;
    }
    case ZYDIS_MNEMONIC_CMPXCHG:
    case ZYDIS_MNEMONIC_XADD:
    case ZYDIS_MNEMONIC_XCHG:
        return lower_atomic(l);
    case ZYDIS_MNEMONIC_IN:
    case ZYDIS_MNEMONIC_OUT:
        return lower_port(l);
    case ZYDIS_MNEMONIC_RDTSC:
        state.needs_commit = true;
        body << "    commit();\n    cpu.eip=" << hex_literal(l.address())
             << ";\n    const auto timestamp=qorn::read_timestamp(cpu);\n";
        emit_register_store(state, ZYDIS_REGISTER_EAX, "static_cast<std::uint32_t>(timestamp)");
        emit_register_store(state, ZYDIS_REGISTER_EDX, "static_cast<std::uint32_t>(timestamp>>32)");
        return true;
    case ZYDIS_MNEMONIC_SGDT:
        body << "    const auto location=" << address_text(state, l.op(0))
             << ";\n    memory.access(location,6," << fault_site(state)
             << ");\n    memory.store<std::uint16_t>(location,cpu.gdt_limit);\n"
                "    memory.store<std::uint32_t>(location+2,cpu.gdt_base);\n";
        return true;
    case ZYDIS_MNEMONIC_WBINVD:
        state.needs_commit = true;
        body << "    commit();\n    memory.publish_writes();\n"
                "    if(!cpu.kernel || !cpu.kernel->publish_memory) throw qorn::NativeBoundary("
             << hex_literal(l.address())
             << ",\"native memory publication service is unbound\");\n"
                "    { qorn::HostFloatingScope host(cpu.floating); cpu.kernel->publish_memory(cpu.kernel->context); }\n";
        return true;
    default:
        return lower_stack(l);
    }
}

} // namespace qorn::emitter
