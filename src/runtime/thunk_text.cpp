/*
 * Generates small assembler helpers that execute one x87, MMX or SSE instruction, or a run of x87
 * instructions, on the host, with the C++ declarations to call them. The form builders encode an
 * instruction as a ThunkForm, from which the name, declaration and procedure text are all derived.
 * The collection files both texts under the name, so equal forms share one helper. Its output
 * functions write what has been added so far, so they belong after the last add.
 */
#include "runtime/thunk_text.h"

#include <fmt/format.h>

namespace qorn {

namespace {

// "0D9h": a byte as the macro assembler reads it, with a leading digit.
std::string byte_text(std::uint8_t value) {
    return fmt::format("0{:02X}h", value);
}

// Memory forms made by thunk_modrm cannot match, as their ModRM byte is at most 0x39.
bool is_x87_flag_compare(const ThunkForm& form) {
    // DB E8..EF FUCOMI, DB F0..F7 FCOMI, DF E8..EF FUCOMIP, DF F0..F7 FCOMIP.
    return form.kind == ThunkKind::x87 && (form.opcode == 0xDB || form.opcode == 0xDF) &&
           form.modrm >= 0xE8 && form.modrm <= 0xF7;
}

// DF E0 is FNSTSW AX, the x87 form that leaves its result in a general register.
bool is_status_word_store(const ThunkForm& form) {
    return form.kind == ThunkKind::x87 && form.opcode == 0xDF && form.modrm == 0xE0;
}

} // namespace

// A memory operand is always encoded as [rcx], where the helper receives its pointer, so rm is
// ignored then. For reg 3 and rm 2 the memory form is 0x19 and the register form 0xDA.
std::uint8_t thunk_modrm(std::uint8_t reg, std::uint8_t rm, bool memory) {
    const auto r = static_cast<std::uint8_t>((reg & 7U) << 3);
    return memory ? static_cast<std::uint8_t>(r | 1U) : static_cast<std::uint8_t>(0xC0U | r | (rm & 7U));
}

ThunkForm x87_thunk(std::uint8_t opcode, std::uint8_t reg, std::uint8_t rm, bool memory) {
    return {ThunkKind::x87, opcode, thunk_modrm(reg, rm, memory), std::nullopt, memory};
}

ThunkForm fwait_thunk() {
    return {ThunkKind::fwait, 0x9B, 0, std::nullopt, false};
}

ThunkForm mmx_thunk(std::uint8_t opcode, std::uint8_t reg, std::uint8_t rm, bool memory,
                    std::optional<std::uint8_t> immediate) {
    return {ThunkKind::mmx, opcode, thunk_modrm(reg, rm, memory), immediate, memory};
}

ThunkForm emms_thunk() {
    return {ThunkKind::emms, 0x77, 0, std::nullopt, false};
}

// The register field stays 0, which makes eax the destination and so the helper's return value.
// Opcode D7 takes no immediate; forcing it to 0 keeps one name for each register.
ThunkForm mmx_result_thunk(std::uint8_t opcode, std::uint8_t mmx_register, std::uint8_t immediate) {
    return {ThunkKind::mmx_result, opcode, static_cast<std::uint8_t>(0xC0U | (mmx_register & 7U)),
            static_cast<std::uint8_t>(opcode == 0xD7 ? 0 : immediate), false};
}

ThunkForm packed_compare_thunk(bool scalar, std::uint8_t immediate) {
    return {scalar ? ThunkKind::cmpss : ThunkKind::cmpps, 0, 0, static_cast<std::uint8_t>(immediate & 7U),
            true};
}

ThunkForm flag_compare_thunk(bool unordered) {
    return {unordered ? ThunkKind::ucomiss : ThunkKind::comiss, 0, 0, std::nullopt, true};
}

// Decides the return type in the declarations. The procedure must leave a value in eax for every
// result other than none.
ThunkResult thunk_result(const ThunkForm& form) {
    switch (form.kind) {
    case ThunkKind::x87:
        if (is_x87_flag_compare(form)) return ThunkResult::flags;
        if (is_status_word_store(form)) return ThunkResult::status_word;
        return ThunkResult::none;
    case ThunkKind::comiss:
    case ThunkKind::ucomiss:
        return ThunkResult::flags;
    case ThunkKind::mmx_result:
        return ThunkResult::general_register;
    case ThunkKind::fwait:
    case ThunkKind::mmx:
    case ThunkKind::emms:
    case ThunkKind::cmpps:
    case ThunkKind::cmpss:
        break;
    }
    return ThunkResult::none;
}

// The name is the collection's key, so it has to carry everything that changes the procedure. MMX
// opcode 70 with ModRM C1 and immediate 1B gives qorn_mmx_70C1_1B.
std::string thunk_name(const ThunkForm& form) {
    switch (form.kind) {
    case ThunkKind::x87:
        return fmt::format("qorn_x87_{:02X}{:02X}", form.opcode, form.modrm);
    case ThunkKind::fwait:
        return "qorn_x87_9B";
    case ThunkKind::mmx: {
        std::string name = fmt::format("qorn_mmx_{:02X}{:02X}", form.opcode, form.modrm);
        if (form.immediate) name += fmt::format("_{:02X}", *form.immediate);
        return name;
    }
    case ThunkKind::emms:
        return "qorn_mmx_77";
    case ThunkKind::mmx_result:
        return fmt::format("qorn_mmx_result_{:02X}_{:02X}_{:02X}", form.opcode, form.modrm,
                           form.immediate.value_or(0));
    case ThunkKind::cmpps:
        return fmt::format("qorn_cmpps_{}", form.immediate.value_or(0) & 7U);
    case ThunkKind::cmpss:
        return fmt::format("qorn_cmpss_{}", form.immediate.value_or(0) & 7U);
    case ThunkKind::comiss:
        return "qorn_comiss";
    case ThunkKind::ucomiss:
        return "qorn_ucomiss";
    }
    return {};
}

std::string thunk_declaration(const ThunkForm& form) {
    std::string_view parameters;
    switch (form.kind) {
    case ThunkKind::cmpps:
    case ThunkKind::cmpss:
        parameters = "const void*,const void*,void*";
        break;
    case ThunkKind::comiss:
    case ThunkKind::ucomiss:
        parameters = "const void*,const void*";
        break;
    default:
        parameters = form.pointer ? "void*" : "";
        break;
    }
    const std::string_view result = thunk_result(form) == ThunkResult::none ? "void " : "std::uint32_t ";
    return fmt::format("extern \"C\" QORN_HELPER_ABI {}{}({});\n", result, thunk_name(form), parameters);
}

// x87_run_procedure cuts this text apart, so it relies on the PROC line coming first, the
// instruction bytes filling the first body line and the return being written with four spaces of
// indent.
std::string thunk_procedure(const ThunkForm& form) {
    std::string body;
    const auto line = [&body](std::string_view text) {
        body += "    ";
        body += text;
        body += '\n';
    };
    switch (form.kind) {
    case ThunkKind::x87:
        line(fmt::format("db {},{}", byte_text(form.opcode), byte_text(form.modrm)));
        if (is_x87_flag_compare(form)) {
            // The host flags must be taken straight after the compare. The caller receives the low
            // 32 bits of rax.
            line("pushfq");
            line("pop rax");
        } else if (is_status_word_store(form)) {
            // The instruction writes only ax; without this the upper half of the 32-bit result
            // would be stale.
            line("movzx eax,ax");
        }
        break;
    case ThunkKind::fwait:
        line("db 09Bh");
        break;
    case ThunkKind::mmx: {
        std::string bytes = fmt::format("db 00Fh,{},{}", byte_text(form.opcode), byte_text(form.modrm));
        if (form.immediate) bytes += "," + byte_text(*form.immediate);
        line(bytes);
        break;
    }
    case ThunkKind::emms:
        line("db 00Fh,077h");
        break;
    case ThunkKind::mmx_result: {
        std::string bytes = fmt::format("db 00Fh,{},{}", byte_text(form.opcode), byte_text(form.modrm));
        // Only C5 has an immediate byte. After any other opcode, an extra byte would be decoded as
        // the start of the next instruction.
        if (form.opcode == 0xC5) bytes += "," + byte_text(form.immediate.value_or(0));
        line(bytes);
        break;
    }
    case ThunkKind::cmpps:
    case ThunkKind::cmpss: {
        const unsigned predicate = form.immediate.value_or(0) & 7U;
        // The first operand and the result may be unaligned because they move with movups. The
        // memory operand of cmpps must be 16-byte aligned, while cmpss reads only four bytes there
        // and passes the upper three lanes of the first operand through.
        line("movups xmm0,xmmword ptr [rcx]");
        line(form.kind == ThunkKind::cmpps ? fmt::format("cmpps xmm0,xmmword ptr [rdx],{}", predicate)
                                           : fmt::format("cmpss xmm0,dword ptr [rdx],{}", predicate));
        line("movups xmmword ptr [r8],xmm0");
        break;
    }
    case ThunkKind::comiss:
    case ThunkKind::ucomiss:
        line("movss xmm0,dword ptr [rcx]");
        line(form.kind == ThunkKind::comiss ? "comiss xmm0,dword ptr [rdx]" : "ucomiss xmm0,dword ptr [rdx]");
        line("pushfq");
        line("pop rax");
        break;
    }
    line("ret");
    const std::string name = thunk_name(form);
    return name + " PROC\n" + body + name + " ENDP\n";
}

// A run of one form gets the same name as thunk_name gives it, and its texts match too, so both
// add overloads can share the entry.
std::string x87_run_name(const std::vector<ThunkForm>& forms) {
    std::string name = "qorn_x87";
    for (const ThunkForm& form : forms) {
        name += form.kind == ThunkKind::fwait ? "_9B" : fmt::format("_{:02X}{:02X}", form.opcode, form.modrm);
    }
    return name;
}

// The run must not be empty. The last form decides the result and the first alone decides whether
// there is a pointer parameter.
std::string x87_run_declaration(const std::vector<ThunkForm>& forms) {
    const std::string_view result = thunk_result(forms.back()) == ThunkResult::none ? "void " : "std::uint32_t ";
    return fmt::format("extern \"C\" QORN_HELPER_ABI {}{}({});\n", result, x87_run_name(forms),
                       forms.front().pointer ? "void*" : "");
}

std::string x87_run_procedure(const std::vector<ThunkForm>& forms) {
    // Each form's own body without its return, in order; the last one's result lines stay.
    std::string body;
    for (const ThunkForm& form : forms) {
        const std::string procedure = thunk_procedure(form);
        const std::size_t first = procedure.find('\n') + 1;
        const std::size_t last = procedure.rfind("    ret\n");
        std::string lines = procedure.substr(first, last - first);
        if (&form != &forms.back()) {
            // An earlier form keeps only its instruction line, since its result lines would cost
            // time and overwrite rax for nothing. For D9C1 then DFF1 the body is the two db lines,
            // then pushfq and pop rax from the last form.
            lines = lines.substr(0, lines.find('\n') + 1);
        }
        body += lines;
    }
    const std::string name = x87_run_name(forms);
    return name + " PROC\n" + body + "    ret\n" + name + " ENDP\n";
}

// Emits the test that generated code makes before calling a cmpps helper, whose memory operand
// would fault on a misaligned address. The before_raise text is pasted inside the braces, so it
// runs only when the check fails.
std::string packed_compare_alignment_check(std::string_view address, std::string_view before_raise) {
    return fmt::format("    if({}&15U) {{ {}throw std::runtime_error(\"Unaligned guest CMPPS\"); }}\n", address, before_raise);
}

std::string ThunkCollection::add(const ThunkForm& form, bool* added) {
    std::string name = thunk_name(form);
    // An empty entry is inserted first and filled only when the name is new, so a repeated form
    // costs one lookup and no text generation.
    const auto [it, inserted] = procedures_.try_emplace(name);
    if (inserted) it->second = {thunk_declaration(form), thunk_procedure(form)};
    if (added != nullptr) *added = inserted;
    return name;
}

std::string ThunkCollection::add(const std::vector<ThunkForm>& run, bool* added) {
    std::string name = x87_run_name(run);
    const auto [it, inserted] = procedures_.try_emplace(name);
    if (inserted) it->second = {x87_run_declaration(run), x87_run_procedure(run)};
    if (added != nullptr) *added = inserted;
    return name;
}

std::vector<std::string> ThunkCollection::names() const {
    std::vector<std::string> names;
    names.reserve(procedures_.size());
    for (const auto& [name, entry] : procedures_) names.push_back(name);
    return names;
}

std::string ThunkCollection::declarations() const {
    std::string text;
    for (const auto& [name, entry] : procedures_) text += entry.declaration;
    return text;
}

std::string ThunkCollection::assembly_source(std::string_view executable_digest) const {
    std::string text = fmt::format("; Native instruction helpers generated from verified XBE {}\n", executable_digest);
    // Case-sensitive names are needed for the procedures to link with the extern "C" declarations.
    text += "option casemap:none\n.code\n";
    // std::string orders by unsigned byte values: digits, upper-case letters, "_", lower case.
    for (const auto& [name, entry] : procedures_) text += entry.procedure;
    text += "END\n";
    return text;
}

} // namespace qorn
