// Instructions that run on the host unit itself through one-instruction helper procedures:
// the x87 instructions and the SSE compares.
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "emitter/emitter.h"
#include "emitter/flow.h"
#include "runtime/thunk_text.h"

namespace qorn::emitter {

namespace {

const ZydisDecodedOperand& operand(const DecodedInstruction& instruction, unsigned index)
{
    return instruction.operands.at(index);
}

// This is text for the emitted function, not a pointer the emitter holds: register 3 becomes
// `cpu.floating.xmm[3].data()`. The emitted call therefore works directly on the guest record's
// storage.
std::string xmm_pointer(unsigned n)
{
    return fmt::format("cpu.floating.xmm[{}].data()", n);
}

// Registers the helper's name, procedure and declaration but writes no call. The caller writes
// that itself with `thunk_name(form)`, so it must use the same form here and there.
void add_thunk(EmitterState& state, const ThunkForm& form)
{
    add_helper(state, thunk_name(form), thunk_procedure(form), thunk_declaration(form));
    state.uses_helpers = true;
}

// Source of a compare: an XMM register's storage or the guest bytes.
std::string compare_source(EmitterState& state, const ZydisDecodedOperand& source, std::uint32_t bytes)
{
    if (source.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        return xmm_pointer(xmm_index(source.reg.value));
    }
    return fmt::format("memory.access({},{},{})", address_text(state, source), bytes, fault_site(state));
}

std::string destination_register(const DecodedInstruction& instruction)
{
    const ZydisDecodedOperand& destination = operand(instruction, 0);
    if (destination.type != ZYDIS_OPERAND_TYPE_REGISTER) {
        throw std::runtime_error("Expected an Xbox XMM register");
    }
    return xmm_pointer(xmm_index(destination.reg.value));
}

// The target's row for `address` among `sites`, or null.
const GuardedInstruction* guarded_site(const std::vector<GuardedInstruction>& sites, std::uint32_t address)
{
    // The first row with the address wins. The result points into `sites`, so it holds good while
    // that vector is left unchanged. A match on the address says nothing about the bytes; the
    // callers that use the row compare those themselves.
    const auto found = std::find_if(sites.begin(), sites.end(),
                                    [address](const GuardedInstruction& row) { return row.address == address; });
    return found != sites.end() ? &*found : nullptr;
}

// Null means either that there are no tables or that the address has no row. `flag_compare` treats
// both as an ordinary compare.
const GuardedInstruction* upright_snap_site(const EmitterState& state, std::uint32_t address)
{
    return state.tables != nullptr ? guarded_site(state.tables->upright_snap_sites, address) : nullptr;
}

const GuardedInstruction* blend_snap_site(const EmitterState& state, std::uint32_t address)
{
    return state.tables != nullptr ? guarded_site(state.tables->blend_snap_sites, address) : nullptr;
}

} // namespace

void predicate_compare(EmitterState& state, const DecodedInstruction& instruction)
{
    const bool scalar = instruction.mnemonic() == ZYDIS_MNEMONIC_CMPSS;
    const std::string destination = destination_register(instruction);
    const ZydisDecodedOperand& source = operand(instruction, 1);
    if (!scalar && source.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        // The host instruction takes a 16-byte memory operand only when it is aligned.
        state.body << packed_compare_alignment_check(address_text(state, source), fault_record(state));
    }
    const std::string source_text = compare_source(state, source, scalar ? 4 : 16);
    // The legacy SSE compares define eight predicates, 0 to 7, so the low three bits of the
    // immediate are kept. An immediate of 0x0A gives 2, which is less-or-equal.
    const auto predicate = static_cast<std::uint8_t>(operand(instruction, 2).imm.value.u & 7U);
    const ThunkForm form = packed_compare_thunk(scalar, predicate);
    add_thunk(state, form);
    // The destination's pointer is passed twice because the instruction both reads that register
    // as its left side and overwrites it with the result mask.
    state.body << "    " << thunk_name(form) << "(" << destination << "," << source_text << "," << destination
               << ");\n";
}

namespace {

// A compare that sets CF, PF and ZF, as the call `flags_call` gives them: into the guest flags
// where they are live; while it is fused with its one reader, into `fp_flags`, with the
// reader's condition from the host flags through `condition_head` + the condition's name + ">"
// + `condition_tail`.
void write_flag_compare(EmitterState& state, const std::string& flags_call, std::string_view condition_head,
                        std::string_view condition_tail)
{
    auto& body = state.body;
    if (state.fusing) {
        // `fused_setters` maps the compare's address to its reader, and `compare_condition` names
        // the condition that reader tests. Without a name there is nothing to take from the host
        // flags, so emission stops.
        const std::optional<std::string> condition = compare_condition(state.fused_setters.at(state.address));
        if (!condition) {
            throw std::logic_error("A fused float compare has a reader it does not decide");
        }
        // A reader whose condition is the constant true or false needs nothing from the host
        // flags, so no `fp_condition` is declared. The compare still runs and leaves its result in
        // `fp_flags`.
        if (*condition == "true" || *condition == "false") {
            body << "    const std::uint32_t fp_flags=" << flags_call << ";\n";
        } else {
            // `fp_flags` is declared without a value because the condition call takes it as an
            // argument and fills it in. It has to be declared ahead of the `fp_condition` line
            // that names it.
            body << "    std::uint32_t fp_flags;\n    const bool fp_condition=" << condition_head
                 << "qorn::CompareCondition::" << *condition << ">" << condition_tail << ";\n";
        }
        // `emit_instruction` throws when a fused setter ends with `state.fused` empty, so the flag
        // update has to be written on this path before returning.
        emit_flag_update(state, {.kind = FlagUpdate::Kind::compare});
        return;
    }
    // With no flag live the compare still runs: it pops the x87 stack and raises the guest's
    // exception flags.
    if ((state.live & status_flags) == 0) {
        body << "    " << flags_call << ";\n";
        return;
    }
    state.mark_flags();
    // The whole `arithmetic_flags` group is cleared before the result is merged, so a flag that
    // the compare does not return ends as zero and not as a leftover of an earlier instruction.
    body << "    flags=(flags&~qorn::arithmetic_flags)|" << flags_call << ";\n";
}

} // namespace

void flag_compare(EmitterState& state, const DecodedInstruction& instruction)
{
    // COMISS and UCOMISS give the same flags but differ on a quiet NaN: COMISS raises the invalid
    // exception for it and UCOMISS does not. The choice travels as the first template argument of
    // both compare calls.
    const bool unordered = instruction.mnemonic() == ZYDIS_MNEMONIC_UCOMISS;
    const ZydisDecodedOperand& destination = operand(instruction, 0);
    if (destination.type != ZYDIS_OPERAND_TYPE_REGISTER) {
        throw std::runtime_error("Expected an Xbox XMM register");
    }
    const std::string left = simd_source(state, destination, true);
    std::string right;
    if (const GuardedInstruction* site = upright_snap_site(state, instruction.address)) {
        // The upright snap threshold follows the frame step instead of the guest constant.
        if (instruction_hex(instruction) != site->bytes) {
            throw std::runtime_error("Original character upright snap threshold differs");
        }
        // Keyed by the helper's name, so several snap sites in one function still lead to one
        // declaration.
        state.helper_declarations["frame_rotation_snap"] = "float frame_rotation_snap(FloatingState&,Memory&,float);\n";
        state.read_register(6);
        state.body << "    const float frame_snap=frame_rotation_snap(cpu.floating,memory,qorn::frame_step.delta);\n";
        right = "_mm_set_ss(frame_snap)";
    } else {
        right = simd_source(state, operand(instruction, 1), true);
    }
    state.uses_helpers = true;
    const std::string order = unordered ? "true" : "false";
    // The same operands serve both shapes. For UCOMISS the plain call is
    // `qorn::scalar_compare_flags<true>(left,right)`, while the fused one becomes
    // `qorn::scalar_compare<true,` + the condition + `>(left,right,fp_flags)`. The head must end
    // in a comma and the tail must pass `fp_flags`, because `write_flag_compare` just joins the
    // pieces.
    write_flag_compare(state, fmt::format("qorn::scalar_compare_flags<{}>({},{})", order, left, right),
                       "qorn::scalar_compare<" + order + ",", "(" + left + "," + right + ",fp_flags)");
}

namespace {

// Instructions that do not count as the unit's last instruction, so none of them gets the address,
// opcode and operand fields written for it. Those that load or reset these fields as a whole are
// handled apart, in `plan_x87_pointers` and `x87_instruction`.
constexpr std::array x87_control{ZYDIS_MNEMONIC_FWAIT,  ZYDIS_MNEMONIC_FNOP,   ZYDIS_MNEMONIC_FLDCW,
                                 ZYDIS_MNEMONIC_FNSTSW, ZYDIS_MNEMONIC_FNSTCW, ZYDIS_MNEMONIC_FNSAVE,
                                 ZYDIS_MNEMONIC_FRSTOR, ZYDIS_MNEMONIC_FLDENV, ZYDIS_MNEMONIC_FNCLEX,
                                 ZYDIS_MNEMONIC_FNINIT, ZYDIS_MNEMONIC_FNSTENV};

bool is_x87_control(ZydisMnemonic m)
{
    return std::find(x87_control.begin(), x87_control.end(), m) != x87_control.end();
}

// An x87 instruction has at most one memory operand. Null marks the register and no-operand forms,
// and callers use it as that test. Hidden operands are not looked at.
const ZydisDecodedOperand* x87_memory_operand(const DecodedInstruction& instruction)
{
    const ZydisDecodedOperand* memory_operand = nullptr;
    for (unsigned i = 0; i < instruction.instruction.operand_count_visible; ++i) {
        if (operand(instruction, i).type == ZYDIS_OPERAND_TYPE_MEMORY) {
            memory_operand = &operand(instruction, i);
        }
    }
    return memory_operand;
}

ThunkForm x87_form(const DecodedInstruction& instruction)
{
    const auto& modrm = instruction.instruction.raw.modrm;
    // FWAIT is the single byte 0x9B with no ModRM byte, so it has a form of its own. For the
    // others, the last argument tells a memory form from a register form, since `mod` itself is
    // not passed on.
    return instruction.mnemonic() == ZYDIS_MNEMONIC_FWAIT
        ? fwait_thunk()
        : x87_thunk(instruction.instruction.opcode, modrm.reg, modrm.rm, x87_memory_operand(instruction) != nullptr);
}

} // namespace

bool is_x87_compare(const DecodedInstruction& instruction)
{
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_FCOM: case ZYDIS_MNEMONIC_FCOMP: case ZYDIS_MNEMONIC_FCOMPP: case ZYDIS_MNEMONIC_FUCOM:
    case ZYDIS_MNEMONIC_FUCOMP: case ZYDIS_MNEMONIC_FUCOMPP: case ZYDIS_MNEMONIC_FTST: case ZYDIS_MNEMONIC_FICOM:
    case ZYDIS_MNEMONIC_FICOMP: case ZYDIS_MNEMONIC_FCOMI: case ZYDIS_MNEMONIC_FCOMIP: case ZYDIS_MNEMONIC_FUCOMI:
    case ZYDIS_MNEMONIC_FUCOMIP:
        return true;
    case ZYDIS_MNEMONIC_FNSTSW:
        // Storing the status word in AX is the register form, `mod` 3, and is treated as a compare
        // because it is how older code reads a compare's outcome. The form that stores to memory
        // gives false and goes through a helper.
        return instruction.instruction.raw.modrm.mod == 3;
    default:
        return false;
    }
}

bool is_x87_load(const DecodedInstruction& instruction)
{
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_FLD: case ZYDIS_MNEMONIC_FILD: case ZYDIS_MNEMONIC_FLD1: case ZYDIS_MNEMONIC_FLDZ:
        return true;
    default:
        return false;
    }
}

namespace {

// fp_address and fp_memory of the instruction's memory operand.
void write_x87_memory(EmitterState& state, const DecodedInstruction& instruction,
                      const ZydisDecodedOperand& memory_operand)
{
    // The operand size is in bits and the guest access takes bytes: an 80-bit operand gives 10. A
    // zero size, or one that is not a whole number of bytes, is refused before any text is
    // written.
    if (memory_operand.size == 0 || memory_operand.size % 8 != 0) {
        throw std::runtime_error("Unsupported x87 memory width");
    }
    const std::string address = address_text(state, memory_operand);
    // The address is kept in a local because `write_x87_pointers` later stores it as the guest's
    // operand pointer. This function must therefore be called before that one.
    state.body << "    const auto fp_address=" << address << ";\n";
    state.body << "    auto* fp_memory=" << emit_guest_access(state, address, "fp_address", memory_operand.size / 8)
               << ";\n";
    if (const GuardedInstruction* site = blend_snap_site(state, instruction.address)) {
        if (instruction_hex(instruction) != site->bytes) {
            throw std::runtime_error("Original character blend snap limit differs");
        }
        // The limit is declared outside the emitted `if` because `fp_memory` may point to it until
        // the x87 call has run. With a frame step of 1, `fp_memory` keeps pointing to the guest's
        // own constant. Otherwise the adjusted copy is used and guest memory stays as it was. The
        // constant is loaded as 32 bits.
        state.body << "    float frame_blend_limit;\n    if(qorn::frame_step.delta!=1) {\n"
                      "        frame_blend_limit=_mm_cvtss_f32(qorn::frame_increment(qorn::scalar_vector(memory.load<std::uint32_t>(fp_address))));\n"
                      "        fp_memory=reinterpret_cast<std::uint8_t*>(&frame_blend_limit);\n    }\n";
    }
}

// The guest's last-instruction fields, which the host unit cannot know, where a later
// instruction may read them.
void write_x87_pointers(EmitterState& state, const DecodedInstruction& instruction,
                        const ZydisDecodedOperand* memory_operand)
{
    // An address with no liveness entry counts as having both field groups live. That may write a
    // field nobody reads, but it does not lose one that is needed.
    const auto found = state.x87_pointers_live.find(instruction.address);
    const unsigned live = found != state.x87_pointers_live.end() ? found->second
                                                                 : x87_instruction_fields | x87_operand_fields;
    const auto& modrm = instruction.instruction.raw.modrm;
    // The x87 opcode field has 11 bits: the low three bits of the first byte, then the ModRM byte.
    // For the bytes D9 45 this is 1 << 8, plus 1 << 6, plus 0, plus 5, which is 325 or 0x145.
    const unsigned opcode = ((instruction.instruction.opcode & 7U) << 8) | (modrm.mod << 6) | (modrm.reg << 3) | modrm.rm;
    if ((live & x87_instruction_fields) != 0) {
        state.body << "    cpu.floating.instruction=" << hex_literal(instruction.address) << ";\n";
        state.body << "    cpu.floating.opcode=" << opcode << "U;\n";
        state.body << "    cpu.floating.code_selector=cpu.cs_selector;\n";
    }
    if (memory_operand != nullptr && (live & x87_operand_fields) != 0) {
        const char* segment = "ds";
        switch (memory_operand->mem.segment) {
        case ZYDIS_REGISTER_SS: segment = "ss"; break;
        case ZYDIS_REGISTER_FS: segment = "fs"; break;
        case ZYDIS_REGISTER_GS: segment = "gs"; break;
        default: break;
        }
        state.body << "    cpu.floating.data=fp_address;\n    cpu.floating.data_selector=cpu." << segment
                   << "_selector;\n";
    }
}

// The call and what its value goes to.
void write_x87_call(EmitterState& state, const std::string& name, ThunkResult result, bool pointer,
                    const DecodedInstruction& last)
{
    // A helper without a result cannot initialise a variable, so its call stands alone. The
    // result, where there is one, belongs to `last`, which is the final instruction when the call
    // covers a whole run.
    state.body << (result == ThunkResult::none ? "    " : "    const auto fp_value=") << name << "("
               << (pointer ? "fp_memory" : "") << ");\n";
    if (result == ThunkResult::status_word) {
        write_operand(state, operand(last, 0), "fp_value");
    } else if (result == ThunkResult::flags) {
        state.mark_flags();
        state.body << "    flags=(flags&~qorn::arithmetic_flags)|(fp_value&(qorn::carry|qorn::parity|qorn::zero));\n";
    }
}

} // namespace

// Works out, going backwards through the function, which last-instruction fields may still be read
// after each instruction. `write_x87_pointers` uses the answer to leave out dead writes, so this
// has to run before emission. `state.patches` and `state.tables` must both be set, as they are
// dereferenced without a check.
void plan_x87_pointers(const RecoveredFunction& function, const CalleeLookup& callees, EmitterState& state)
{
    constexpr unsigned all = x87_instruction_fields | x87_operand_fields;
    std::vector<LivenessNode> nodes;
    for (const auto& [address, instruction] : function.instructions) {
        const ZydisMnemonic m = instruction.mnemonic();
        const bool x87 = instruction.instruction.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT
            && instruction.instruction.opcode >= 0xD8 && instruction.instruction.opcode <= 0xDF;
        LivenessNode node{address, instruction.end(), successors_of(instruction, callees), 0, 0, 0};
        if (x87 && !is_x87_control(m)) {
            // A register form leaves the operand fields as they were, so it ends the life of the
            // instruction fields alone. When a memory load is followed directly by a memory add,
            // the add replaces both groups and the load need not write either.
            node.kills = x87_instruction_fields | (x87_memory_operand(instruction) != nullptr ? x87_operand_fields : 0U);
        } else if (m == ZYDIS_MNEMONIC_FNINIT || m == ZYDIS_MNEMONIC_FRSTOR || m == ZYDIS_MNEMONIC_FLDENV) {
            node.kills = all;
        }
        // Readers: the environment stores, and everything that leaves the function or runs
        // other code (calls, refusals, traps), whose code may store the environment; and
        // whatever a patch or a checked block writes. A checkpoint is none: a thread switch
        // keeps the fields in the record, and no report shows them.
        const bool leaves = !node.next.falls_through && node.next.targets.empty();
        if (m == ZYDIS_MNEMONIC_FNSTENV || m == ZYDIS_MNEMONIC_FNSAVE || m == ZYDIS_MNEMONIC_CALL || leaves
            || node.next.leaving != 0 || state.patches->site_labels(function.entry, instruction)
            || in_checked_simd_block(*state.tables, function.entry, address)) {
            node.reads = all;
        }
        nodes.push_back(std::move(node));
    }
    state.x87_pointers_live = backward_liveness(nodes, all).live_out;
}

// Tells whether an instruction may be part of a run that shares one helper. Compares stay out
// because they are emitted inline, the environment instructions because they need extra work on
// the guest record, and a blend snap site because its operand may be swapped.
bool joins_x87_run(const EmitterState& state, const DecodedInstruction& instruction, bool first)
{
    const ZydisMnemonic m = instruction.mnemonic();
    const bool x87 = (instruction.instruction.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && instruction.instruction.opcode >= 0xD8
                      && instruction.instruction.opcode <= 0xDF)
        || m == ZYDIS_MNEMONIC_FWAIT;
    if (!x87 || is_x87_compare(instruction) || starts_with(mnemonic_text(instruction), "fcmov") || m == ZYDIS_MNEMONIC_FNSAVE
        || m == ZYDIS_MNEMONIC_FRSTOR || m == ZYDIS_MNEMONIC_FLDENV || m == ZYDIS_MNEMONIC_FNSTENV
        || m == ZYDIS_MNEMONIC_FNINIT || blend_snap_site(state, instruction.address) != nullptr) {
        return false;
    }
    // The run's helper takes a single `fp_memory`, so a memory form can only open a run. In a load
    // from memory, a register multiply and an add from memory, the first two may share a helper
    // and the add has to start anew.
    return first || x87_memory_operand(instruction) == nullptr;
}

// A run's helper returns one value, which `emit_x87_run` takes from the last form. An instruction
// that gives a result must therefore be the last of its run, or its result would be lost.
bool ends_x87_run(const DecodedInstruction& instruction)
{
    return thunk_result(x87_form(instruction)) != ThunkResult::none;
}

void emit_x87_run(EmitterState& state, const std::vector<const DecodedInstruction*>& run)
{
    std::vector<ThunkForm> forms;
    for (const DecodedInstruction* instruction : run) {
        forms.push_back(x87_form(*instruction));
    }
    const std::string name = x87_run_name(forms);
    add_helper(state, name, x87_run_procedure(forms), x87_run_declaration(forms));
    state.uses_helpers = true;
    const ZydisDecodedOperand* memory_operand = x87_memory_operand(*run.front());
    if (memory_operand != nullptr) {
        write_x87_memory(state, *run.front(), *memory_operand);
    }
    // Each field is left by the last instruction that sets it, so only that one writes it: the
    // instruction fields by the run's last non-control instruction, the operand fields by its
    // memory form, which only the run's first instruction can be, since the register forms after
    // it keep them.
    const auto last = std::find_if(run.rbegin(), run.rend(),
                                   [](const DecodedInstruction* at) { return !is_x87_control(at->mnemonic()); });
    if (last != run.rend()) {
        // A control instruction such as FLDCW may open the run with a memory operand, but it does
        // not set the operand pointer. For FLDCW followed by FLD1, the instruction fields are
        // written for FLD1 and the operand fields are left alone.
        const bool operand = memory_operand != nullptr && !is_x87_control(run.front()->mnemonic());
        write_x87_pointers(state, **last, operand ? memory_operand : nullptr);
    }
    write_x87_call(state, name, thunk_result(forms.back()), memory_operand != nullptr, *run.back());
}

void x87_instruction(EmitterState& state, const DecodedInstruction& instruction)
{
    const std::string mnemonic = mnemonic_text(instruction);
    if (starts_with(mnemonic, "fcmov")) {
        throw std::runtime_error("Floating conditional move needs guest flags");
    }
    const ZydisDecodedOperand* memory_operand = x87_memory_operand(instruction);
    const ZydisMnemonic m = instruction.mnemonic();
    const bool environment_store = m == ZYDIS_MNEMONIC_FNSAVE || m == ZYDIS_MNEMONIC_FNSTENV;
    const bool environment_load = m == ZYDIS_MNEMONIC_FRSTOR || m == ZYDIS_MNEMONIC_FLDENV;
    // The 16-bit form stores a 14-byte environment and the 32-bit form a 28-byte one with other
    // offsets. The record's environment calls below are used for the 32-bit layout alone.
    if ((environment_store || environment_load) && instruction.instruction.operand_width != 32) {
        throw std::runtime_error("Only 32-bit x87 environments are supported");
    }
    const ThunkForm form = x87_form(instruction);
    // Compares and the planned loads are written inline, with the opcode and ModRM bytes as
    // template arguments, and register no helper procedure. FLD1, for example, gives `0xD9,0xE8`.
    if (is_x87_compare(instruction) || state.x87_inline_loads.contains(instruction.address)) {
        state.uses_helpers = true;
        const std::string bytes = fmt::format("0x{:02X},0x{:02X}", form.opcode, form.modrm);
        if (m == ZYDIS_MNEMONIC_FNSTSW) {
            state.body << "    const auto fp_value=qorn::x87_status_word();\n";
            write_operand(state, operand(instruction, 0), "fp_value");
            return;
        }
        if (memory_operand != nullptr) {
            write_x87_memory(state, instruction, *memory_operand);
        }
        write_x87_pointers(state, instruction, memory_operand);
        if (thunk_result(form) == ThunkResult::flags) {
            write_flag_compare(state, "qorn::x87_compare_flags<" + bytes + ">()", "qorn::x87_compare<" + bytes + ",",
                               "(fp_flags)");
        } else {
            if (memory_operand != nullptr) {
                state.body << "    qorn::x87<" << bytes << "," << memory_operand->size / 8 << ">(fp_memory);\n";
            } else {
                state.body << "    qorn::x87<" << bytes << ">();\n";
            }
        }
        return;
    }
    add_thunk(state, form);
    if (memory_operand != nullptr) {
        write_x87_memory(state, instruction, *memory_operand);
    }
    if (!is_x87_control(m)) {
        write_x87_pointers(state, instruction, memory_operand);
    }
    write_x87_call(state, thunk_name(form), thunk_result(form), memory_operand != nullptr, instruction);
    // These calls come after the helper: a store must first have put its image at `fp_memory`. The
    // last-instruction fields in that image belong to the guest record and not to the host unit,
    // so the record has to take part in both directions.
    if (environment_store) {
        state.body << "    cpu.floating.environment(fp_memory);\n";
    } else if (environment_load) {
        state.body << "    cpu.floating.restore_environment(fp_memory);\n";
    }
    // FNSAVE resets the unit after storing it, so the fields are cleared after the environment has
    // been written. Clearing them sooner would put zeros in the saved image.
    if (m == ZYDIS_MNEMONIC_FNSAVE || m == ZYDIS_MNEMONIC_FNINIT) {
        state.body << "    cpu.floating.instruction=cpu.floating.data=0;\n"
                      "    cpu.floating.opcode=cpu.floating.code_selector=cpu.floating.data_selector=0;\n";
    }
}

} // namespace qorn::emitter
