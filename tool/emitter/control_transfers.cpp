// Calls, jumps, conditional branches, returns and software traps.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <set>
#include <stdexcept>

#include "emitter/flow.h"
#include "emitter/lowering.h"
#include "io/text.h"

namespace qorn::emitter {

namespace {

std::string guest_name(std::uint32_t address)
{
    return fmt::format("guest_{:08X}", address);
}

std::set<std::uint32_t> distinct(const std::vector<std::uint32_t>& targets)
{
    return {targets.begin(), targets.end()};
}

// The commit and restore around a transfer to a translated function whose facts are known: only
// the registers that it reads or changes are written back, only those it changes and does not
// give back are reloaded, and where the bytes its returns release are known, the stack pointer
// moves by them instead of being reloaded.
struct TransferCommit {
    std::string commit = "commit()";
    std::string restore = "restore()";
    std::uint32_t released = 0;
    // The registers that the commit leaves out: the callee does not touch them, so where it
    // fails, the function's own values of them are the guest's.
    std::uint32_t untouched = 0;

    // The statements after the callee's return, joined by `separator`.
    std::string after(std::string_view separator) const
    {
        return released == 0 ? restore : fmt::format("{}{}esp += {}U", restore, separator, released);
    }
};

TransferCommit transfer_commit(EmitterState& state, const DecodedInstruction& instruction,
                               std::optional<std::uint32_t> target)
{
    // A patch may call something else at its site.
    if (state.patches->site_labels(state.entry, instruction)) {
        return {};
    }
    const CalleeFacts* facts = target && state.callees ? state.callees(*target) : nullptr;
    if (facts == nullptr) {
        return {};
    }
    const std::uint32_t written = facts->registers_read | facts->registers_written;
    std::uint32_t reloaded = facts->registers_written & ~facts->registers_kept;
    if (facts->stack_released != 0) {
        reloaded &= ~(1U << 4);
    }
    if (written == 0xFF && reloaded == 0xFF) {
        return {};
    }
    state.needs_partial_commit = true;
    return {"commit(" + hex_literal(written) + ")", "restore(" + hex_literal(reloaded) + ")",
            facts->stack_released, ~written & 0xFFU};
}

// The call statement of a transfer (without its line break), and where the commit left
// registers out, the write-back of those of them that the function changes when the callee
// fails; the function emitter writes it once it knows them.
std::string guarded_call(const TransferCommit& around, const std::string& call)
{
    if (around.untouched == 0) {
        return call;
    }
    return untouched_guard(around.untouched, call);
}

// The facts of the callee whose direct entry the call takes: a direct call of a callee that has
// one, after which no flag is read before it is written.
const CalleeFacts* direct_callee(const EmitterState& state, const DecodedInstruction& instruction)
{
    if (state.flow == nullptr) {
        return nullptr;
    }
    const std::optional<std::uint32_t> target =
        direct_entry_taken(instruction, state.entry, *state.patches, state.callees, *state.flow);
    return target ? state.callees(*target) : nullptr;
}

// A call of a callee's direct entry: the registers that the callee touches go in as arguments and
// those it hands back come out as its result, so the commit before it writes none of them back;
// where the return check fails, every register goes into the record before the error leaves.
void lower_direct_call(const Lowering& l, std::uint32_t target, const CalleeFacts& facts)
{
    EmitterState& state = l.state;
    state.needs_partial_commit = true;
    // The callee gives back the registers it keeps and leaves those it only reads, but the record
    // may hold other values of them that it wrote there on its way: the function writes them back
    // itself wherever it writes back its own.
    std::string arguments;
    for (const std::uint32_t n : passed_list(facts)) {
        state.write_register(n);
        arguments += fmt::format(", {}", register_name(n));
    }
    std::vector<std::string> results;
    for (const std::uint32_t n : register_list(facts.returned())) {
        results.emplace_back(register_name(n));
    }
    state.helper_declarations[fmt::format("direct_{:08X}", target)] = direct_declaration(target, facts);
    const std::string call =
        direct_call_statement(results, fmt::format("{}(cpu, memory{})", direct_name(target, facts), arguments));
    state.body << emit_guest_store(state, "std::uint32_t", "esp - 4U", hex_literal(l.next()), "esp")
               << "    esp -= 4U;\n    commit(0x00000000U);\n    cpu.eip = " << hex_literal(target) << ";\n    "
               << guarded_call({.untouched = ~facts.passed() & 0xFFU}, call) << "\n    restore("
               << hex_literal(facts.recorded()) << ");\n";
    if (facts.stack_released != 0) {
        state.body << "    esp += " << facts.stack_released << "U;\n";
    }
    state.body << "    if (cpu.eip != " << hex_literal(l.next())
               << ") { commit(); throw std::runtime_error(\"Unexpected return from call at " << hex32(l.address())
               << "\"); }\n";
}

std::uint32_t callee_entry_flags(const EmitterState& state, std::uint32_t target)
{
    const CalleeFacts* facts = state.callees ? state.callees(target) : nullptr;
    return facts != nullptr ? facts->flags_read : status_flags;
}

bool is_far(const Lowering& l)
{
    return l.instruction.instruction.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR
        || l.op(0).type == ZYDIS_OPERAND_TYPE_POINTER;
}

bool lower_call(const Lowering& l)
{
    EmitterState& state = l.state;
    const DecodedInstruction& insn = l.instruction;
    if (insn.instruction.operand_width != 32 || is_far(l)) {
        throw std::runtime_error("Only 32-bit near native calls are supported");
    }
    state.mark_commit();
    l.insert(PatchPoint::before_call);
    const std::optional<std::uint32_t> target = recovery::direct_target(insn);
    state.write_register(4);
    if (const CalleeFacts* facts = direct_callee(state, insn)) {
        lower_direct_call(l, *target, *facts);
        l.insert(PatchPoint::after_call);
        return true;
    }
    if (!target && !insn.kernel_ordinal) {
        state.body << "    const auto target=" << read_operand(state, l.op(0)) << ";\n";
    }
    const TransferCommit around = transfer_commit(state, insn, insn.kernel_ordinal ? std::nullopt : target);
    // The stack pointer moves once the return address is written, as for a push.
    state.body << emit_guest_store(state, "std::uint32_t", "esp - 4U", hex_literal(l.next()), "esp")
               << "    esp -= 4U;\n    " << around.commit << ";\n    cpu.eip = " << hex_literal(target ? *target : l.address())
               << ";\n    ";
    std::string call;
    if (insn.kernel_ordinal) {
        call = fmt::format("qorn::call_kernel<{}>(cpu,memory);\n", *insn.kernel_ordinal);
    } else if (target) {
        call = guest_name(*target) + "(cpu, memory);\n";
    } else if (insn.zero_guard) {
        call = "throw qorn::NativeBoundary(target,\"callback was proved unreachable\");\n";
    } else if (insn.fault_target) {
        call = "throw qorn::NativeBoundary(target,\"invalid transfer through an immutable zero slot\");\n";
    } else if (insn.jump_targets.empty()) {
        call = "qorn::invoke_native(cpu,memory,target);\n";
    } else {
        call = "switch(target) {\n";
        for (std::uint32_t t : distinct(insn.jump_targets)) {
            call += "    case " + hex_literal(t) + ": " + guest_name(t) + "(cpu,memory); break;\n";
        }
        if (!insn.fault_literals.empty()) {
            call += "    case 0U: throw qorn::NativeBoundary(target,\"null callback from a verified table\");\n";
        }
        call += "    default: throw qorn::NativeBoundary(target,\"call target is outside its verified table\");\n    }\n";
    }
    call = l.rewrite(PatchPoint::call, call);
    const std::string check = "if (cpu.eip != " + hex_literal(l.next())
        + ") throw std::runtime_error(\"Unexpected return from call at " + hex32(l.address()) + "\");";
    if (target && !insn.kernel_ordinal && call == guest_name(*target) + "(cpu, memory);\n") {
        // The return check fails like the callee, with the registers the commit left out
        // written back.
        state.body << guarded_call(around, call.substr(0, call.size() - 1) + "\n    " + check) << "\n";
    } else {
        state.body << call << "    " << check << "\n";
    }
    state.body << "    " << around.after(";\n    ") << ";\n";
    l.insert(PatchPoint::after_call);
    return true;
}

void leave_through_tail(const Lowering& l, std::uint32_t target)
{
    l.state.needs_done_label = true;
    l.state.mark_commit();
    const TransferCommit around = transfer_commit(l.state, l.instruction, target);
    l.state.body << "    " << around.commit << ";\n    " << guarded_call(around, guest_name(target) + "(cpu,memory);")
                 << "\n    " << around.after(";\n    ") << ";\n    goto done;\n";
}

bool lower_jump(const Lowering& l)
{
    EmitterState& state = l.state;
    const DecodedInstruction& insn = l.instruction;
    const ZydisDecodedOperand& operand = l.op(0);
    const std::string site = hex_literal(l.address());
    if (operand.type == ZYDIS_OPERAND_TYPE_POINTER) {
        state.needs_commit = true;
        state.body << "    commit();\n    cpu.eip=" << site << ";\n    qorn::load_code_selector(cpu,memory,"
                   << operand.ptr.segment << "," << hex_literal(operand.ptr.offset) << ");\n    goto "
                   << label_text(operand.ptr.offset) << ";\n";
        return false;
    }
    if (insn.kernel_ordinal) {
        state.needs_done_label = true;
        state.mark_commit();
        state.body << "    commit();\n    cpu.eip=" << site << ";\n    qorn::call_kernel<" << *insn.kernel_ordinal
                   << ">(cpu,memory);\n    restore();\n    goto done;\n";
        return false;
    }
    if (insn.zero_guard || insn.fault_target) {
        state.needs_commit = true;
        state.body << "    const auto target=" << read_operand(state, operand) << ";\n    commit();\n    cpu.eip="
                   << site << ";\n    throw qorn::NativeBoundary(target,\""
                   << (insn.zero_guard ? "callback was proved unreachable"
                                       : "invalid transfer through an immutable zero slot")
                   << "\");\n";
        return false;
    }
    if (insn.tail_dispatch) {
        state.needs_done_label = true;
        state.mark_commit();
        state.body << "    const auto target=" << read_operand(state, operand)
                   << ";\n    commit();\n    switch(target) {\n";
        for (std::uint32_t t : distinct(insn.jump_targets)) {
            state.body << "    case " << hex_literal(t) << ": " << guest_name(t) << "(cpu,memory); break;\n";
        }
        if (!insn.fault_literals.empty()) {
            state.body << "    case 0U: cpu.eip=" << site
                       << "; throw qorn::NativeBoundary(target,\"null callback from a verified table\");\n";
        }
        state.body << "    default: throw qorn::NativeBoundary(target,\"tail-call target is outside its verified "
                      "table\");\n    }\n    restore();\n    goto done;\n";
        return false;
    }
    if (!insn.jump_targets.empty()) {
        state.needs_commit = true;
        state.body << "    switch(" << read_operand(state, operand) << ") {\n";
        for (std::uint32_t t : distinct(insn.jump_targets)) {
            state.body << "    case " << hex_literal(t) << ": goto " << label_text(t) << ";\n";
        }
        state.body << "    default: commit(); cpu.eip=" << site
                   << "; throw std::runtime_error(\"Guest jump table target is outside its recovered set\");\n    }\n";
        return false;
    }
    if (insn.tail_target) {
        leave_through_tail(l, *insn.tail_target);
        return false;
    }
    if (const auto target = recovery::direct_target(insn)) {
        state.body << "    goto " << label_text(*target) << ";\n";
        return false;
    }
    state.needs_done_label = true;
    state.mark_commit();
    state.body << "    const auto target=" << read_operand(state, operand) << ";\n    commit();\n    cpu.eip="
               << site << ";\n    qorn::invoke_native(cpu,memory,target);\n    restore();\n    goto done;\n";
    return false;
}

bool lower_return(const Lowering& l)
{
    EmitterState& state = l.state;
    state.needs_done_label = true;
    if (l.instruction.instruction.operand_width != 32) {
        throw std::runtime_error("Unsupported return width");
    }
    l.insert(PatchPoint::before_return);
    std::uint32_t popped = 4;
    if (l.visible() > 0 && l.op(0).type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        popped += static_cast<std::uint32_t>(l.op(0).imm.value.u & 0xFFFFU);
    }
    state.write_register(4);
    state.body << "    const auto return_address = " << emit_guest_load(state, "std::uint32_t", "esp") << ";\n    esp += "
               << popped
               << "U;\n    cpu.eip = return_address;\n    goto done;\n";
    return false;
}

bool lower_trap(const Lowering& l)
{
    l.state.needs_commit = true;
    const std::uint32_t vector =
        l.mnemonic() == ZYDIS_MNEMONIC_INT3 ? 3U : static_cast<std::uint32_t>(l.op(0).imm.value.u & 0xFFU);
    l.state.body << "    commit();\n    cpu.eip=" << hex_literal(l.next()) << ";\n    throw qorn::GuestTrap("
                 << vector << "," << hex_literal(l.address()) << "," << hex_literal(l.next()) << ");\n";
    return false;
}

} // namespace

namespace {

// The registers that a callee changes and its caller cannot keep: those it does not give back,
// and the stack pointer where the bytes that its returns release are not known.
std::uint8_t handed_back(const CalleeFacts& facts)
{
    std::uint8_t changed = facts.registers_written & ~facts.registers_kept;
    if (facts.stack_released != 0) {
        changed &= ~(1U << 4);
    }
    return changed;
}

} // namespace

std::uint8_t CalleeFacts::returned() const
{
    std::uint8_t first = 0;
    for (const std::uint32_t n : register_list(handed_back(*this))) {
        if (std::popcount(first) < 4) {
            first |= static_cast<std::uint8_t>(1U << n);
        }
    }
    return first;
}

std::uint8_t CalleeFacts::recorded() const
{
    return handed_back(*this) & ~returned();
}

std::vector<std::uint32_t> register_list(std::uint8_t mask)
{
    std::vector<std::uint32_t> list;
    for (std::uint32_t n = 0; n < 8; ++n) {
        if ((mask & (1U << n)) != 0) {
            list.push_back(n);
        }
    }
    return list;
}

std::vector<std::uint32_t> passed_list(const CalleeFacts& facts)
{
    std::vector<std::uint32_t> list = register_list(facts.passed() & ~(1U << 4));
    if ((facts.passed() & (1U << 4)) != 0) {
        list.insert(list.begin(), 4);
    }
    return list;
}

std::string direct_return_type(const CalleeFacts& facts)
{
    const auto count = std::popcount(facts.returned());
    return count == 0 ? "void" : count == 1 ? "std::uint32_t" : fmt::format("qorn::Returned<{}>", count);
}

namespace {

std::string direct_parameter_types(const CalleeFacts& facts)
{
    std::string parameters;
    for ([[maybe_unused]] const std::uint32_t n : passed_list(facts)) {
        parameters += ",std::uint32_t";
    }
    return parameters;
}

} // namespace

std::string direct_name(std::uint32_t entry, const CalleeFacts& facts)
{
    return fmt::format("direct_{:08X}{}", entry, facts.direct_flags_differ ? "<false>" : "");
}

std::string direct_declaration(std::uint32_t entry, const CalleeFacts& facts)
{
    return fmt::format("{}{} direct_{:08X}(Cpu&,Memory&{});\n", facts.direct_flags_differ ? "template <bool> " : "",
                       direct_return_type(facts), entry, direct_parameter_types(facts));
}

std::string direct_instantiation(std::uint32_t entry, const CalleeFacts& facts)
{
    return fmt::format("template {} {}(Cpu&,Memory&{});\n", direct_return_type(facts), direct_name(entry, facts),
                       direct_parameter_types(facts));
}

std::string refusing_direct_entry(std::uint32_t entry, const CalleeFacts& facts)
{
    std::string parameters;
    std::string stores;
    for (const std::uint32_t n : passed_list(facts)) {
        parameters += fmt::format(", std::uint32_t {}", register_name(n));
        stores += fmt::format("cpu.registers[{}] = {}; ", n, register_name(n));
    }
    const std::string text =
        fmt::format("{}{} direct_{:08X}(Cpu& cpu,[[maybe_unused]] Memory& memory{}) {{ {}cpu.eip=0x{:08X}U; "
                    "throw NativeBoundary(cpu.eip,\"direct callee was not compiled\"); }}\n",
                    facts.direct_flags_differ ? "template <bool exit_flags> " : "", direct_return_type(facts), entry,
                    parameters, stores, entry);
    return facts.direct_flags_differ ? text + direct_instantiation(entry, facts) : text;
}

std::string direct_call_statement(const std::vector<std::string>& places, const std::string& call)
{
    if (places.empty()) {
        return call + ";";
    }
    if (places.size() == 1) {
        return places.front() + " = " + call + ";";
    }
    std::string joined;
    for (const std::string& place : places) {
        joined += ", " + place;
    }
    return "qorn::take(" + call + joined + ");";
}

bool is_control_transfer(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_CALL:
    case ZYDIS_MNEMONIC_JMP:
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_INT:
    case ZYDIS_MNEMONIC_INT3:
        return true;
    default:
        return false;
    }
}

bool lower_control_transfer(const Lowering& l)
{
    switch (l.mnemonic()) {
    case ZYDIS_MNEMONIC_CALL:
        return lower_call(l);
    case ZYDIS_MNEMONIC_JMP:
        return lower_jump(l);
    case ZYDIS_MNEMONIC_RET:
        return lower_return(l);
    default:
        return lower_trap(l);
    }
}

bool lower_conditional_branch(const Lowering& l)
{
    EmitterState& state = l.state;
    const std::string condition = condition_text(state, mnemonic_text(l.instruction));
    // Every conditional branch that leaves the function for a translated routine takes the
    // tail-call form; a goto would name a label that only the callee's translation has.
    if (const auto tail = l.instruction.tail_target) {
        state.needs_done_label = true;
        state.mark_commit();
        const std::string update = fused_edge_update(state, callee_entry_flags(state, *tail));
        const TransferCommit around = transfer_commit(state, l.instruction, *tail);
        state.body << "    if (" << condition << ") { " << (update.empty() ? "" : update + " ") << around.commit
                   << "; " << guarded_call(around, guest_name(*tail) + "(cpu,memory);") << " " << around.after("; ")
                   << "; goto done; }\n";
        return true;
    }
    const auto target = recovery::direct_target(l.instruction);
    if (!target) {
        throw std::runtime_error("Instruction has no native lowering yet");
    }
    // A fused reader writes the setter's flags on the taken edge only where they are live.
    const std::string update = state.flow ? fused_edge_update(state, state.flow->live_before(*target)) : std::string();
    if (update.empty()) {
        state.body << "    if (" << condition << ") goto " << label_text(*target) << ";\n";
    } else {
        state.body << "    if (" << condition << ") { " << update << " goto " << label_text(*target) << "; }\n";
    }
    return true;
}

} // namespace qorn::emitter
