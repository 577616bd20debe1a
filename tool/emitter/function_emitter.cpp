// One recovered function as host source: declarations, head, prologue, register and flag
// locals, the commit and restore lambdas, the body of every instruction and the epilogue.
#include <fmt/format.h>

#include <cstdio>

#include <stdexcept>

#include "emitter/emitter.h"
#include "emitter/flow.h"
#include "emitter/hand_written.h"
#include "io/text.h"

namespace qorn::emitter {

namespace {

std::optional<EmittedFunction> native_platform_wrapper(const RecoveredFunction& function,
                                                       const TargetKnowledge& knowledge)
{
    const NativePlatformApi* api = recovery::find_native_platform_api(knowledge, function.entry);
    if (api == nullptr) {
        return std::nullopt;
    }
    // Every code text begins with the empty one, so a row without bytes would vouch for any code.
    if (api->signature.empty()) {
        throw std::runtime_error("Native API lacks a signature at " + hex32(function.entry));
    }
    std::string collected;
    std::uint32_t address = function.entry;
    while (collected.size() < api->signature.size()) {
        const DecodedInstruction* instruction = function.find(address);
        if (instruction == nullptr) {
            throw std::runtime_error("Native API signature differs at " + hex32(function.entry));
        }
        collected += instruction_hex(*instruction);
        address = instruction->end();
    }
    if (collected.compare(0, api->signature.size(), api->signature) != 0) {
        throw std::runtime_error("Native API signature differs at " + hex32(function.entry));
    }
    bool has_return = false;
    for (const auto& [at, instruction] : function.instructions) {
        if (instruction.mnemonic() != ZYDIS_MNEMONIC_RET) {
            continue;
        }
        has_return = true;
        const std::uint32_t popped = instruction.instruction.operand_count_visible > 0
            ? static_cast<std::uint32_t>(instruction.operands[0].imm.value.u & 0xFFFFU)
            : 0U;
        if (popped != api->argument_bytes) {
            throw std::runtime_error("Native API return ABI differs at " + hex32(at));
        }
    }
    if (!has_return) {
        throw std::runtime_error("Native API lacks a verified return ABI");
    }
    EmittedFunction result;
    result.native_api = api->name;
    result.text = fmt::format("void native_platform(Cpu&,Memory&,std::uint32_t);\nvoid guest_{0:08X}(Cpu& cpu,Memory& "
                              "memory) {{\n    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu,0x{0:08X}U);\n    "
                              "native_platform(cpu,memory,0x{0:08X}U);\n}}\n",
                              function.entry);
    return result;
}

// The fast path of a checked SIMD block that starts at `block.start`.
std::string checked_fast_path(const RecoveredFunction& function, const EmitterState& outer,
                              const CheckedSimdBlock& block)
{
    if (function.find(block.start) == nullptr || function.find(block.end) == nullptr) {
        throw std::runtime_error("Missing checked SIMD block boundary");
    }
    EmitterState checked;
    checked.entry = outer.entry;
    checked.patches = outer.patches;
    checked.tables = outer.tables;
    std::set<std::string> alignments;
    std::uint32_t expected = block.start;
    std::vector<const DecodedInstruction*> run;
    for (auto it = function.instructions.lower_bound(block.start);
         it != function.instructions.end() && it->first < block.end; ++it) {
        const DecodedInstruction& instruction = it->second;
        const std::string unexpected = "Unexpected instruction in checked SIMD block at " + hex32(instruction.address);
        if (instruction.address != expected || outer.checkpoint_sites.contains(instruction.address)) {
            throw std::runtime_error(unexpected);
        }
        switch (instruction.mnemonic()) {
        case ZYDIS_MNEMONIC_MOVSS: case ZYDIS_MNEMONIC_ADDSS: case ZYDIS_MNEMONIC_MULSS: case ZYDIS_MNEMONIC_MOVAPS:
        case ZYDIS_MNEMONIC_MOVUPS: case ZYDIS_MNEMONIC_MOVLPS: case ZYDIS_MNEMONIC_MOVLHPS:
        case ZYDIS_MNEMONIC_SHUFPS: case ZYDIS_MNEMONIC_MULPS: case ZYDIS_MNEMONIC_ADDPS:
            break;
        default:
            throw std::runtime_error(unexpected);
        }
        expected += instruction.length();
        for (unsigned i = 0; i < instruction.instruction.operand_count_visible; ++i) {
            const ZydisDecodedOperand& operand = instruction.operands[i];
            if (operand.type == ZYDIS_OPERAND_TYPE_REGISTER) {
                xmm_index(operand.reg.value);
                continue;
            }
            if (operand.type != ZYDIS_OPERAND_TYPE_MEMORY) {
                continue;
            }
            const std::int64_t displacement = operand.mem.disp.has_displacement ? operand.mem.disp.value : 0;
            if (operand.mem.type != ZYDIS_MEMOP_TYPE_MEM
                || (operand.mem.segment != ZYDIS_REGISTER_DS && operand.mem.segment != ZYDIS_REGISTER_SS)
                || displacement < 0 || displacement > 64 || operand.size < 8 || operand.size > 128
                || operand.size % 8 != 0) {
                throw std::runtime_error("Unexpected operand in checked SIMD block at " + hex32(instruction.address));
            }
            const auto reach = static_cast<std::uint32_t>(displacement) + operand.size / 8U;
            bool found = false;
            for (CheckedRange& access : checked.checked_ranges) {
                if (access.operand.mem.base == operand.mem.base && access.operand.mem.index == operand.mem.index
                    && access.operand.mem.scale == operand.mem.scale) {
                    access.extent = std::max(access.extent, reach);
                    found = true;
                    break;
                }
            }
            if (!found) {
                CheckedRange access{operand, reach};
                access.operand.mem.disp.has_displacement = ZYAN_FALSE;
                access.operand.mem.disp.value = 0;
                checked.checked_ranges.push_back(access);
            }
            if (instruction.mnemonic() == ZYDIS_MNEMONIC_MOVAPS) {
                ZydisDecodedOperand aligned = operand;
                aligned.mem.disp.value = displacement % 16;
                aligned.mem.disp.has_displacement = aligned.mem.disp.value != 0 ? ZYAN_TRUE : ZYAN_FALSE;
                EmitterState scratch;
                alignments.insert(address_text(scratch, aligned));
            }
        }
        run.push_back(&instruction);
    }
    if (expected != block.end || checked.checked_ranges.empty()) {
        throw std::runtime_error("Incomplete checked SIMD block");
    }
    std::ostringstream guard;
    for (std::size_t i = 0; i < checked.checked_ranges.size(); ++i) {
        EmitterState scratch;
        guard << "    auto* checked_" << i << "=memory.try_access("
              << address_text(scratch, checked.checked_ranges[i].operand) << ","
              << checked.checked_ranges[i].extent << ");\n";
    }
    guard << "    if(checked_0";
    for (std::size_t i = 1; i < checked.checked_ranges.size(); ++i) {
        guard << " && checked_" << i;
    }
    for (const std::string& alignment : alignments) {
        guard << " && (" << alignment << " &15U)==0";
    }
    guard << " && (cpu.floating.mxcsr & 0x1F80U)==0x1F80U) {\n";
    for (const DecodedInstruction* instruction : run) {
        emit_instruction(checked, *instruction, {}, true);
    }
    if (checked.needs_commit || checked.needs_done_label || !checked.helper_declarations.empty()) {
        throw std::runtime_error("Checked SIMD block calls a runtime service");
    }
    for (unsigned n = 0; n < 8; ++n) {
        if (checked.checked_xmm_read[n] || checked.checked_xmm_written[n]) {
            guard << "    __m128 checked_xmm_" << n;
            if (checked.checked_xmm_read[n]) {
                guard << " = qorn::xmm(cpu.floating," << n << ")";
            }
            guard << ";\n";
        }
    }
    guard << checked.body.str();
    for (unsigned n = 0; n < 8; ++n) {
        if (checked.checked_xmm_written[n]) {
            guard << "    qorn::set_xmm(cpu.floating," << n << ",checked_xmm_" << n << ");\n";
        }
    }
    guard << "    goto " << label_text(block.end) << ";\n    }\n";
    return guard.str();
}

// The shape of the flag statement that the lowering of `instruction` writes, for the
// instructions whose reader can test their operands instead of the flags.
std::optional<FlagUpdate> fusable_setter(const DecodedInstruction& instruction)
{
    FlagUpdate shape;
    switch (instruction.mnemonic()) {
    case ZYDIS_MNEMONIC_ADD: shape.kind = FlagUpdate::Kind::add; break;
    case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_CMP: shape.kind = FlagUpdate::Kind::sub; break;
    case ZYDIS_MNEMONIC_INC: shape = {.kind = FlagUpdate::Kind::add, .right = "1U", .keeps_carry = true}; break;
    case ZYDIS_MNEMONIC_DEC: shape = {.kind = FlagUpdate::Kind::sub, .right = "1U", .keeps_carry = true}; break;
    case ZYDIS_MNEMONIC_NEG: shape = {.kind = FlagUpdate::Kind::sub, .left = "0U", .right = "a"}; break;
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_TEST: shape = {.kind = FlagUpdate::Kind::logic}; break;
    case ZYDIS_MNEMONIC_OR: shape = {.kind = FlagUpdate::Kind::logic, .logic_operator = '|'}; break;
    case ZYDIS_MNEMONIC_XOR: shape = {.kind = FlagUpdate::Kind::logic, .logic_operator = '^'}; break;
    case ZYDIS_MNEMONIC_COMISS: case ZYDIS_MNEMONIC_UCOMISS: case ZYDIS_MNEMONIC_FCOMI: case ZYDIS_MNEMONIC_FCOMIP:
    case ZYDIS_MNEMONIC_FUCOMI: case ZYDIS_MNEMONIC_FUCOMIP:
        return FlagUpdate{.kind = FlagUpdate::Kind::compare};
    case ZYDIS_MNEMONIC_SAHF:
        return FlagUpdate{.kind = FlagUpdate::Kind::bits};
    default: return std::nullopt;
    }
    if (instruction.instruction.operand_count_visible == 0) {
        return std::nullopt;
    }
    shape.width = instruction.operands[0].size;
    if (shape.width != 8 && shape.width != 16 && shape.width != 32) {
        return std::nullopt;
    }
    return shape;
}

bool is_flag_reader(const DecodedInstruction& instruction)
{
    switch (instruction.category()) {
    case ZYDIS_CATEGORY_COND_BR:
        return instruction.tail_target || recovery::direct_target(instruction);
    case ZYDIS_CATEGORY_CMOV:
    case ZYDIS_CATEGORY_SETCC:
        return true;
    default:
        return false;
    }
}

// The setters whose next instruction is the only one that reaches it and reads only flags
// that the setter decides: the pair becomes one comparison of the setter's operands.
void plan_fusions(const RecoveredFunction& function, const FlagFlow& flow, EmitterState& state)
{
    for (const auto& [address, setter] : function.instructions) {
        const std::optional<FlagUpdate> shape = fusable_setter(setter);
        const DecodedInstruction* reader = function.find(setter.end());
        if (!shape || reader == nullptr || !is_flag_reader(*reader) || flow.joined.contains(reader->address)
            || in_checked_simd_block(*state.tables, function.entry, address)
            || in_checked_simd_block(*state.tables, function.entry, reader->address)
            || state.patches->site_labels(function.entry, setter) || state.patches->site_labels(function.entry, *reader)) {
            continue;
        }
        const std::string mnemonic = mnemonic_text(*reader);
        if ((condition_flags(mnemonic) & ~shape->writes()) == 0 && fused_condition(*shape, mnemonic)) {
            state.fused_setters.emplace(address, mnemonic);
        }
    }
}

// Straight runs of x87 instructions that nothing enters but at their first instruction become
// one helper call each.
void plan_x87_runs(const RecoveredFunction& function, const FlagFlow& flow, EmitterState& state)
{
    constexpr std::size_t longest_run = 32;
    std::vector<const DecodedInstruction*> run;
    const auto close = [&] {
        if (run.size() >= 2) {
            for (std::size_t i = 1; i < run.size(); ++i) {
                state.x87_followers.insert(run[i]->address);
            }
            state.x87_runs[run.front()->address] = run;
        }
        run.clear();
    };
    for (const auto& [address, instruction] : function.instructions) {
        const bool plain = !in_checked_simd_block(*state.tables, function.entry, address)
            && !state.patches->site_labels(function.entry, instruction);
        const bool continues = !run.empty() && run.back()->end() == address && !ends_x87_run(*run.back())
            && run.size() < longest_run && !flow.joined.contains(address) && plain
            && joins_x87_run(state, instruction, false);
        if (continues) {
            run.push_back(&instruction);
            continue;
        }
        close();
        if (plain && joins_x87_run(state, instruction, true)) {
            run.push_back(&instruction);
        }
    }
    close();
    // A load that no run takes and that a compare follows runs inline with it: the pair is the
    // compiled form of a float compare.
    for (const auto& [address, instruction] : function.instructions) {
        const DecodedInstruction* next = function.find(instruction.end());
        if (is_x87_load(instruction) && !state.x87_runs.contains(address) && !state.x87_followers.contains(address)
            && next != nullptr && is_x87_compare(*next) && !in_checked_simd_block(*state.tables, function.entry, address)
            && !state.patches->site_labels(function.entry, instruction)) {
            state.x87_inline_loads.insert(address);
        }
    }
}

bool names_timing_routine(const std::string& text)
{
    return text.find("frame_") != std::string::npos || text.find("native_stage_") != std::string::npos
        || text.find("native_menu_layout") != std::string::npos;
}

// The marks of `untouched_guard` in a body: the mask, the call, the end.
constexpr char guard_open = '\x02', guard_call = '\x03', guard_close = '\x04';

// A function's text without the jumps that only reach the label standing next: a block that
// falls through ends, and the label follows it (the next instruction's, or the epilogue's).
std::string without_fallthrough_jumps(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end);
        if (line.starts_with("    goto ") && line.ends_with(";\n")) {
            const std::string_view label = line.substr(9, line.size() - 11);
            std::string_view following = text;
            while (following.starts_with("}\n")) {
                following.remove_prefix(2);
            }
            if (following.starts_with(label) && following.substr(label.size()).starts_with(":")) {
                continue;
            }
        }
        out += line;
    }
    return out;
}

// The body with every guarded call resolved over the registers that the function holds apart
// from the record.
std::string resolve_guards(const std::string& body, const std::set<std::uint32_t>& held)
{
    std::string out;
    out.reserve(body.size());
    std::size_t at = 0;
    for (std::size_t open; (open = body.find(guard_open, at)) != std::string::npos;) {
        const std::size_t call = body.find(guard_call, open);
        const std::size_t close = body.find(guard_close, call);
        out.append(body, at, open - at);
        const auto untouched = static_cast<std::uint32_t>(std::stoul(body.substr(open + 1, call - open - 1), nullptr, 16));
        std::string stores;
        for (const std::uint32_t n : held) {
            if ((untouched & (1U << n)) != 0) {
                stores += fmt::format("cpu.registers[{}] = {}; ", n, register_name(n));
            }
        }
        std::string statement = body.substr(call + 1, close - call - 1);
        if (stores.empty()) {
            out += statement;
        } else {
            // A guarded call and its return check stand on one line.
            for (std::size_t line; (line = statement.find("\n    ")) != std::string::npos;) {
                statement.replace(line, 5, " ");
            }
            out += fmt::format("try {{ {} }} catch (...) {{ {}throw; }}", statement, stores);
        }
        at = close + 1;
    }
    out.append(body, at, std::string::npos);
    return out;
}

// The guest's XMM registers that a body names only through `qorn::xmm` and `qorn::set_xmm`
// become locals, as the general registers are; a body that hands the unit's state to anything
// else (a helper's pointer into the registers, a frame routine) keeps them in the record.
struct XmmLocals {
    std::set<unsigned> used;
    std::set<unsigned> written;
};

std::optional<XmmLocals> localize_xmm(std::string& body)
{
    // The fields of the unit's state besides the XMM registers that translated code names.
    static constexpr std::string_view other_fields[] = {".instruction", ".opcode", ".code_selector", ".data",
                                                        ".mxcsr", ".environment(", ".restore_environment("};
    const std::string_view whole(body);
    for (std::size_t at = 0; (at = whole.find("cpu.floating", at)) != std::string_view::npos; ++at) {
        const std::string_view before = whole.substr(0, at);
        const std::string_view after = whole.substr(at + 12);
        const bool accessor = before.ends_with("qorn::xmm(") || before.ends_with("qorn::set_xmm(");
        const bool field = std::any_of(std::begin(other_fields), std::end(other_fields),
                                       [&](std::string_view name) { return after.starts_with(name); });
        if (!accessor && !field) {
            return std::nullopt;
        }
    }
    XmmLocals locals;
    std::string out;
    out.reserve(body.size());
    std::size_t at = 0;
    for (std::size_t found; (found = body.find("qorn::", at)) != std::string::npos;) {
        out.append(body, at, found - at);
        const std::string_view rest = std::string_view(body).substr(found);
        unsigned n = 0;
        if (rest.starts_with("qorn::xmm(cpu.floating,") && std::sscanf(rest.data() + 23, "%u)", &n) == 1) {
            locals.used.insert(n);
            out += fmt::format("xmm_{}", n);
            at = body.find(')', found) + 1;
        } else if (rest.starts_with("qorn::set_xmm(cpu.floating,") && std::sscanf(rest.data() + 27, "%u,", &n) == 1) {
            // "qorn::set_xmm(cpu.floating,N,value);" becomes "xmm_N = (value);".
            locals.used.insert(n);
            locals.written.insert(n);
            out += fmt::format("xmm_{} = (", n);
            at = body.find(',', found + 27) + 1;
        } else {
            out += "qorn::";
            at = found + 6;
        }
    }
    out.append(body, at, std::string::npos);
    if (locals.used.empty()) {
        return std::nullopt;
    }
    body = std::move(out);
    return locals;
}

} // namespace

std::string untouched_guard(std::uint32_t untouched, const std::string& call)
{
    return fmt::format("{}{:X}{}{}{}", guard_open, untouched, guard_call, call, guard_close);
}

bool in_checked_simd_block(const EmitterTables& tables, std::uint32_t entry, std::uint32_t address)
{
    for (const CheckedSimdBlock& block : tables.checked_simd_blocks) {
        if (block.entry == entry && address >= block.start && address < block.end) {
            return true;
        }
    }
    return false;
}

namespace {

// One pass of the instruction emitter over the function, for the entry whose returns leave the
// flags of `returned` to its callers: the body with the record of what it names, and where each
// of its units begins (an instruction, or a fused pair, whose reader stands in its setter's block).
struct BodyPass {
    EmitterState state;
    FlagFlow flow;
    SpanPlan spans;
    std::vector<std::size_t> units;
    EmittedFunction result; // the issues and timing sites
};

void emit_pass(const RecoveredFunction& function, const TargetKnowledge& knowledge, const SitePatches& patches,
               const CalleeLookup& callees, std::uint32_t returned, BodyPass& pass)
{
    const EmitterTables& tables = knowledge.emitter;
    EmitterState& state = pass.state;
    state.entry = function.entry;
    state.patches = &patches;
    state.tables = &tables;
    check_tennis_fade(function, tables, state);
    state.checkpoint_sites = loop_checkpoint_sites(function, tables, patches, callees);
    if (!state.checkpoint_sites.empty()) {
        state.needs_commit = true;
    }
    pass.flow = flag_flow(function, knowledge, patches, callees, returned);
    state.flow = &pass.flow;
    state.callees = callees;
    plan_fusions(function, pass.flow, state);
    plan_x87_runs(function, pass.flow, state);
    plan_x87_pointers(function, callees, state);
    pass.spans = plan_window_spans(function, knowledge, pass.flow, patches);
    state.spans = &pass.spans;

    for (const auto& [address, instruction] : function.instructions) {
        try {
            bool checked = false;
            std::string prefix;
            for (const CheckedSimdBlock& block : tables.checked_simd_blocks) {
                if (block.entry != function.entry || address < block.start || address >= block.end) {
                    continue;
                }
                checked = true;
                if (address == block.start) {
                    prefix = checked_fast_path(function, state, block);
                }
            }
            const auto before = static_cast<std::size_t>(state.body.tellp());
            if (!state.fused) {
                pass.units.push_back(before);
            }
            emit_instruction(state, instruction, prefix, checked);
            const std::string text(state.body.view().substr(before));
            if (names_timing_routine(text)) {
                pass.result.timing_sites.push_back({address, text});
            }
        } catch (const std::exception& error) {
            pass.result.issues.push_back({address, instruction_hex(instruction), instruction.text, error.what()});
        }
    }
}

// The lines of a unit's text, each with its line break; a guarded call (see `untouched_guard`)
// stays within one, whatever breaks it holds.
std::vector<std::string_view> unit_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    bool guarded = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == guard_open || text[at] == guard_close) {
            guarded = text[at] == guard_open;
        } else if (text[at] == '\n' && !guarded) {
            lines.push_back(text.substr(begin, at + 1 - begin));
            begin = at + 1;
        }
    }
    if (begin < text.size()) {
        lines.push_back(text.substr(begin));
    }
    return lines;
}

bool is_label_line(std::string_view line)
{
    return line.size() > 11 && line.starts_with("i_") && line.substr(10, 2) == ": ";
}

// Whether the lines may stand in a branch of their own inside their instruction's block: no
// label, blocks closed where they open, and outside blocks only statements that declare nothing
// (an assignment, a call, a transfer), so that the lines after them name nothing they declare.
bool stands_apart(const std::vector<std::string_view>& lines)
{
    static constexpr std::string_view statements[] = {"if (", "if(", "goto ", "return", "throw ", "try ", "{"};
    static constexpr std::string_view assignments[] = {" = ", " += ", " -= ", " |= ", " &= ", " ^= ", "("};
    int depth = 0;
    for (std::string_view line : lines) {
        if (is_label_line(line)) {
            return false;
        }
        std::string_view statement = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (statement.starts_with(guard_open)) {
            statement.remove_prefix(std::min(statement.find(guard_call) + 1, statement.size()));
        }
        if (depth == 0 && !statement.starts_with('}')) {
            const bool plain = std::any_of(std::begin(statements), std::end(statements),
                                           [&](std::string_view start) { return statement.starts_with(start); });
            const std::size_t name = statement.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_:.[]<>");
            const bool assigned = name != 0 && name != std::string_view::npos
                && std::any_of(std::begin(assignments), std::end(assignments),
                               [&](std::string_view tail) { return statement.substr(name).starts_with(tail); });
            if (!plain && !assigned) {
                return false;
            }
        }
        for (const char c : statement) {
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            if (depth < 0) {
                return false;
            }
        }
    }
    return depth == 0;
}

void append_lines(std::string& out, const std::vector<std::string_view>& lines, std::size_t from, std::size_t to,
                  bool labels)
{
    for (std::size_t i = from; i < to; ++i) {
        // Nothing but its setter reaches a fused reader, so its label, which would stand twice,
        // goes where the pair's whole text is in each branch.
        out += labels || !is_label_line(lines[i]) ? lines[i] : lines[i].substr(12);
    }
}

// One unit as the two passes wrote it: the lines that differ, as a branch on the template's
// `exit_flags`, between the lines they share.
void merge_unit(std::string& out, std::string_view table, std::string_view flagless)
{
    if (table == flagless) {
        out += table;
        return;
    }
    const std::vector<std::string_view> a = unit_lines(table);
    const std::vector<std::string_view> b = unit_lines(flagless);
    if (a.size() < 2 || b.size() < 2 || a.front() != b.front() || a.back() != b.back()) {
        throw std::logic_error("The entries of a function differ in the shape of an instruction's text");
    }
    std::size_t shared = 0;
    while (shared < a.size() && shared < b.size() && a[shared] == b[shared]) {
        ++shared;
    }
    std::size_t tail = 0;
    while (tail < a.size() - shared && tail < b.size() - shared && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        ++tail;
    }
    const auto part = [](const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
        return std::vector<std::string_view>(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                             lines.begin() + static_cast<std::ptrdiff_t>(to));
    };
    bool labels = true;
    if (!stands_apart(part(a, shared, a.size() - tail)) || !stands_apart(part(b, shared, b.size() - tail))) {
        // The whole block of the instruction in each branch.
        shared = tail = 1;
        labels = false;
    }
    append_lines(out, a, 0, shared, true);
    const std::size_t a_lines = a.size() - tail - shared;
    const std::size_t b_lines = b.size() - tail - shared;
    // A branch of one statement stands on the line of its condition.
    const auto branch = [&](const std::vector<std::string_view>& lines, std::size_t count) {
        if (count == 1 && labels) {
            std::string_view line = lines[shared];
            line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
            line.remove_suffix(line.ends_with('\n') ? 1 : 0);
            return fmt::format(" {{ {} }}", line);
        }
        std::string block = " {\n";
        append_lines(block, lines, shared, shared + count, labels);
        return block + "    }";
    };
    if (a_lines == 0) {
        out += "    if constexpr (!exit_flags)" + branch(b, b_lines) + "\n";
    } else {
        out += "    if constexpr (exit_flags)" + branch(a, a_lines) + (b_lines == 0 ? "\n" : " else" + branch(b, b_lines) + "\n");
    }
    append_lines(out, a, a.size() - tail, a.size(), true);
}

// The body of a function whose two entries differ: the units as the table's entry's pass wrote
// them where both passes did so, else both.
std::string merged_body(const BodyPass& table, const BodyPass& flagless)
{
    if (table.units.size() != flagless.units.size() || table.flow.joined != flagless.flow.joined) {
        throw std::logic_error("The entries of a function differ in the shape of its text");
    }
    const std::string a = table.state.body.str();
    const std::string b = flagless.state.body.str();
    std::string out;
    out.reserve(a.size() + a.size() / 8);
    for (std::size_t i = 0; i < table.units.size(); ++i) {
        const std::size_t a_end = i + 1 < table.units.size() ? table.units[i + 1] : a.size();
        const std::size_t b_end = i + 1 < flagless.units.size() ? flagless.units[i + 1] : b.size();
        merge_unit(out, std::string_view(a).substr(table.units[i], a_end - table.units[i]),
                   std::string_view(b).substr(flagless.units[i], b_end - flagless.units[i]));
    }
    return out;
}

// The call of a runtime routine that moves the registers of `registers` between the record and
// their locals: "qorn::NAME<0x13>(cpu,EXTRA,eax,ecx,esp);", or nothing for none.
std::string registers_call(std::string_view name, std::string_view extra, const std::set<std::uint32_t>& registers)
{
    if (registers.empty()) {
        return {};
    }
    std::uint32_t mask = 0;
    std::string locals;
    for (const std::uint32_t n : registers) {
        mask |= 1U << n;
        locals += fmt::format(",{}", register_name(n));
    }
    return fmt::format("qorn::{}<{:#04x}>(cpu{}{});", name, mask, extra, locals);
}

// The function under the name of its entry. `table` and `flagless` are its passes for returns
// that leave every flag and none that only a caller could read: one and the same for a function
// with a single body (the table's entry, or a direct entry that computes the same flags), two
// for the template of a direct entry on whether its returns compute the exit flags.
EmittedFunction emit_entry(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                           const CalleeFacts* own, const BodyPass& table, const BodyPass& flagless)
{
    const EmitterTables& tables = knowledge.emitter;
    const EmitterState& a = table.state;
    const EmitterState& b = flagless.state;
    const bool templated = &table != &flagless;
    const SpanPlan& spans = table.spans;
    EmittedFunction result;
    result.timing_sites = table.result.timing_sites;
    // A statement that one entry only makes stands under the template's branch.
    const auto only = [&](bool in_table, bool in_flagless, std::string_view indent, const std::string& statement) {
        if (!in_table && !in_flagless) {
            return std::string();
        }
        const char* condition = in_flagless == in_table ? "" : in_table ? "if constexpr (exit_flags) " : "if constexpr (!exit_flags) ";
        return fmt::format("{}{}{}\n", indent, condition, statement);
    };
    const bool flags_read = a.flags_read || b.flags_read;

    std::ostringstream text;
    std::map<std::string, std::string> declarations = a.helper_declarations;
    declarations.insert(b.helper_declarations.begin(), b.helper_declarations.end());
    if (presentation_hook_at_entry(tables, function.entry)) {
        declarations["menu_layout"] = "void native_menu_layout(Cpu&,Memory&,std::uint32_t,bool);\n";
    }
    for (const auto& [key, declaration] : declarations) {
        text << declaration;
    }
    text << hand_written_declarations(function, tables);
    result.declared = static_cast<std::size_t>(text.tellp());
    // A direct entry takes the registers that it touches as arguments, so its locals of them
    // hold what the record may not until it writes them back.
    std::set<std::uint32_t> passed;
    std::set<std::uint32_t> held = a.written_registers;
    held.insert(b.written_registers.begin(), b.written_registers.end());
    std::set<std::uint32_t> locals = a.used_registers;
    locals.insert(b.used_registers.begin(), b.used_registers.end());
    const std::set<std::uint32_t> used = locals;
    std::string parameters;
    if (own != nullptr) {
        for (const std::uint32_t n : passed_list(*own)) {
            passed.insert(n);
            held.insert(n);
            locals.insert(n);
            parameters += fmt::format(", std::uint32_t {}", register_name(n));
        }
        text << (templated ? "template <bool exit_flags>\n" : "") << direct_return_type(*own) << " direct_";
    } else {
        text << "void guest_";
    }
    text << fmt::format("{:08X}", function.entry) << body_name_suffix(tables, function.entry)
         << "(Cpu& cpu, Memory& address_space" << parameters << extra_parameters(tables, function.entry) << ") {\n";
    // The function's own copy of the flat window, which no guest store or call makes stale.
    text << "    [[maybe_unused]] const qorn::FunctionMemory memory(address_space);\n";
    if (tables.dispatcher == function.entry) {
        text << "    if(cpu.dispatcher_entered) *cpu.dispatcher_entered=true;\n";
    }
    if (passed.empty()) {
        text << "    if(qorn::checkpoint_due(cpu)) qorn::checkpoint(cpu," << hex_literal(function.entry) << ");\n";
    } else {
        // The checkpoint may end the run or let other code see the record.
        text << "    if(qorn::checkpoint_due(cpu)) { " << registers_call("write_registers", ",0xFFU", passed)
             << " qorn::checkpoint(cpu," << hex_literal(function.entry) << "); }\n";
    }
    const std::string prologue = prologue_lines(function, tables);
    text << prologue;
    if (prologue.find("frame_") != std::string::npos || prologue.find("native_goal_") != std::string::npos
        || prologue.find("native_sample_goals") != std::string::npos) {
        result.timing_entry = prologue;
    }
    for (std::uint32_t n : used) {
        if (!passed.contains(n)) {
            text << "    auto " << register_name(n) << " = cpu.registers[" << n << "];\n";
        }
    }
    if (flags_read) {
        text << "    auto flags = cpu.flags;\n";
    }
    for (unsigned n = 0; n < spans.count; ++n) {
        text << (n == 0 ? "    std::uint8_t " : ", ") << "*span_" << n << "{}" << (n + 1 == spans.count ? ";\n" : "");
    }
    for (const auto& [before, starts] : spans.entries) {
        for (const SpanPlan::Start& start : starts) {
            if (!start.turns.empty()) {
                text << "    std::uint32_t span_" << start.span << "_start = 0;\n";
            }
        }
    }
    if (a.needs_frame_force || b.needs_frame_force) {
        text << "    std::array<std::uint32_t,3> frame_force{};\n";
    }
    const bool counts_down = !a.checkpoint_sites.empty();
    if (counts_down) {
        text << "    auto countdown = qorn::take_countdown(cpu);\n";
    }
    std::string body = resolve_guards(templated ? merged_body(table, flagless) : a.body.str(), held);
    const std::optional<XmmLocals> xmm = localize_xmm(body);
    if (xmm) {
        for (const unsigned n : xmm->used) {
            text << "    __m128 xmm_" << n << " = qorn::xmm(cpu.floating," << n << ");\n";
        }
    }
    text << site_locals(function, tables);
    // Where a call writes back or reloads only part of the registers, the lambdas take the
    // registers as a mask, which their always-inline expansion resolves at the call.
    const bool partial = a.needs_partial_commit || b.needs_partial_commit;
    const char* parameter = partial ? " (std::uint32_t registers = 0xFFU)" : "";
    const char* mask = partial ? ",registers" : ",0xFFU";
    if (a.needs_commit || b.needs_commit) {
        text << "    const auto commit = [&] [[gnu::always_inline]]" << parameter << " {\n";
        if (!held.empty()) {
            text << "        " << registers_call("write_registers", mask, held) << "\n";
        }
        text << only(a.flags_written, b.flags_written, "        ", "cpu.flags = flags;");
        if (counts_down) {
            text << "        qorn::give_countdown(cpu, countdown);\n";
        }
        for (const unsigned n : xmm ? xmm->written : std::set<unsigned>{}) {
            text << "        qorn::set_xmm(cpu.floating," << n << ",xmm_" << n << ");\n";
        }
        text << "    };\n";
        if (a.needs_restore || b.needs_restore) {
            text << "    const auto restore = [&] [[gnu::always_inline]]" << parameter << " {\n";
            if (!locals.empty()) {
                text << "        " << registers_call("read_registers", mask, locals) << "\n";
            }
            text << only(a.flags_read, b.flags_read, "        ", "flags = cpu.flags;");
            if (counts_down) {
                text << "        countdown = qorn::take_countdown(cpu);\n";
            }
            for (const unsigned n : xmm ? xmm->used : std::set<unsigned>{}) {
                text << "        xmm_" << n << " = qorn::xmm(cpu.floating," << n << ");\n";
            }
            text << "    };\n";
        }
    }
    if (a.needs_fault || b.needs_fault) {
        // Where a guest access is about to raise the memory fault: the record as the guest
        // holds it at the faulting instruction. Only the access's path past the window calls it.
        text << "    const auto fault = [&] [[gnu::always_inline]] (std::uint32_t at) {\n";
        if (!held.empty()) {
            text << "        " << registers_call("fault_registers", "", held) << "\n";
        }
        text << only(a.flags_written, b.flags_written, "        ", "qorn::fault_word(cpu.flags) = flags;");
        for (const unsigned n : xmm ? xmm->written : std::set<unsigned>{}) {
            text << "        qorn::set_xmm(cpu.floating," << n << ",xmm_" << n << ");\n";
        }
        text << "        cpu.eip = at;\n    };\n";
    }
    text << "    goto " << label_text(function.entry) << ";\n";
    text << body;
    if (a.needs_done_label || b.needs_done_label) {
        // The record receives what the function changed; a direct entry's caller keeps the
        // registers given back and takes those the entry returns.
        std::set<std::uint32_t> recorded = held;
        if (own != nullptr) {
            recorded.clear();
            for (const std::uint32_t n : register_list(own->recorded())) {
                recorded.insert(n);
            }
        }
        // A label must stand before a statement, so an epilogue without stores gets an empty one.
        const bool stores = !recorded.empty() || a.flags_written || b.flags_written || counts_down
            || (xmm && !xmm->written.empty()) || (own != nullptr && own->returned() != 0);
        text << (stores ? "done:\n" : "done:;\n");
        if (!recorded.empty()) {
            text << "    " << registers_call("write_registers", ",0xFFU", recorded) << "\n";
        }
        text << only(a.flags_written, b.flags_written, "    ", "cpu.flags = flags;");
        if (counts_down) {
            text << "    qorn::give_countdown(cpu, countdown);\n";
        }
        for (const unsigned n : xmm ? xmm->written : std::set<unsigned>{}) {
            text << "    qorn::set_xmm(cpu.floating," << n << ",xmm_" << n << ");\n";
        }
        if (own != nullptr && own->returned() != 0) {
            std::string values;
            for (const std::uint32_t n : register_list(own->returned())) {
                values += (values.empty() ? "" : ", ") + std::string(register_name(n));
            }
            text << "    return {" << values << "};\n";
        }
    }
    text << "}\n";
    result.text = without_fallthrough_jumps(text.str());
    if (templated) {
        // The callers in other files take the entry without the exit flags from here.
        result.text += direct_instantiation(function.entry, *own);
    }
    result.text += wrapper_definitions(function, tables, result.timing_entry);
    result.uses_floating_point = a.uses_helpers || b.uses_helpers;
    result.helper_procedures = a.helper_procedures;
    result.helper_procedures.insert(b.helper_procedures.begin(), b.helper_procedures.end());
    return result;
}

// The function table's entry of a function with a direct entry: the registers from the record
// into the direct entry (its instance that computes the exit flags, where it is a template), and
// back. The direct entry writes back those it changes and hands back none of; the others are
// written here.
std::string table_entry_of_direct(std::uint32_t entry, const CalleeFacts& facts)
{
    std::string text = fmt::format("void guest_{:08X}(Cpu& cpu, Memory& memory) {{\n", entry);
    std::string arguments;
    for (const std::uint32_t n : passed_list(facts)) {
        text += fmt::format("{}{} = cpu.registers[{}]", arguments.empty() ? "    std::uint32_t " : ", ", register_name(n), n);
        arguments += fmt::format(", {}", register_name(n));
    }
    text += arguments.empty() ? "" : ";\n";
    std::vector<std::string> results;
    for (const std::uint32_t n : register_list(facts.returned())) {
        results.emplace_back(register_name(n));
    }
    const char* instance = facts.direct_flags_differ ? "<true>" : "";
    text += "    " +
            direct_call_statement(results, fmt::format("direct_{:08X}{}(cpu, memory{})", entry, instance, arguments)) +
            "\n";
    if (facts.stack_released != 0) {
        text += fmt::format("    esp += {}U;\n", facts.stack_released);
    }
    const std::vector<std::uint32_t> written = register_list(facts.passed() & ~facts.recorded());
    if (!written.empty()) {
        text += "    " + registers_call("write_registers", ",0xFFU", {written.begin(), written.end()}) + "\n";
    }
    return text + "}\n";
}

} // namespace

EmittedFunction emit_function(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                              const SitePatches& patches, const CalleeLookup& callees)
{
    const EmitterTables& tables = knowledge.emitter;
    if (std::optional<std::string> text = sprite_search_text(function, tables)) {
        EmittedFunction result;
        result.text = std::move(*text);
        return result;
    }
    if (std::optional<EmittedFunction> wrapper = native_platform_wrapper(function, knowledge)) {
        return std::move(*wrapper);
    }
    const CalleeFacts* own = callees ? callees(function.entry) : nullptr;
    if (own == nullptr || !own->direct_entry) {
        BodyPass pass;
        emit_pass(function, knowledge, patches, callees, status_flags, pass);
        return pass.result.issues.empty() ? emit_entry(function, knowledge, nullptr, pass, pass) : pass.result;
    }
    // The table's entry calls the direct entry with the record, so a direct entry of one body
    // computes the exit flags; where a second instance is worth it, the direct entry is a
    // template whose instance for the table computes them.
    BodyPass table;
    emit_pass(function, knowledge, patches, callees, status_flags, table);
    if (!table.result.issues.empty()) {
        return table.result;
    }
    std::optional<BodyPass> flagless;
    if (own->direct_flags_differ) {
        emit_pass(function, knowledge, patches, callees, 0, flagless.emplace());
        if (!flagless->result.issues.empty()) {
            return flagless->result;
        }
    }
    EmittedFunction result = emit_entry(function, knowledge, own, table, flagless ? *flagless : table);
    result.text += table_entry_of_direct(function.entry, *own);
    return result;
}

} // namespace qorn::emitter
