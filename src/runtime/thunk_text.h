#pragma once
// The text of instruction thunks as the batch recompiler writes it. A thunk's name follows
// from the instruction's bytes, with every memory operand re-encoded as [first pointer
// argument], so all addressing modes of one instruction share one thunk. Each name gets one
// declaration for translated source and one procedure in macro-assembler text, which the
// build converts for the host assembler.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorn {

enum class ThunkKind : std::uint8_t {
    x87,        // D8 to DF and a ModRM byte
    fwait,      // 9B
    mmx,        // 0F, the opcode, a ModRM byte and, for some, an immediate
    emms,       // 0F 77
    mmx_result, // PEXTRW and PMOVMSKB from an MMX register into eax
    cmpps,
    cmpss,
    comiss,
    ucomiss,
};

// What a thunk returns in eax.
enum class ThunkResult : std::uint8_t {
    none,
    flags,            // the host flags after FCOMI, FCOMIP, FUCOMI, FUCOMIP, COMISS, UCOMISS
    status_word,      // FNSTSW AX, zero-extended
    general_register, // the destination of PEXTRW or PMOVMSKB
};

// One instruction form as the thunk encodes it.
struct ThunkForm {
    ThunkKind kind = ThunkKind::x87;
    std::uint8_t opcode = 0; // x87: the first byte; MMX: the byte after 0F
    std::uint8_t modrm = 0;  // already re-encoded: (reg << 3) | 1 for a memory operand
    // MMX immediates, the PEXTRW word (0 for PMOVMSKB), the CMPPS/CMPSS predicate.
    std::optional<std::uint8_t> immediate;
    bool pointer = false; // the operand arrives through the first argument

    friend bool operator==(const ThunkForm&, const ThunkForm&) = default;
};

// The ModRM byte of a thunk: the pointer argument for a memory operand, else the registers.
std::uint8_t thunk_modrm(std::uint8_t reg, std::uint8_t rm, bool memory);

// `reg` and `rm` are the guest ModRM fields; `memory` says whether the guest operand is in
// memory (or, for MOVD with a general register and CVTPS2PI, passed through a pointer).
ThunkForm x87_thunk(std::uint8_t opcode, std::uint8_t reg, std::uint8_t rm, bool memory);
ThunkForm fwait_thunk();
ThunkForm mmx_thunk(std::uint8_t opcode, std::uint8_t reg, std::uint8_t rm, bool memory,
                    std::optional<std::uint8_t> immediate = std::nullopt);
ThunkForm emms_thunk();
// PEXTRW (C5) with its word number, PMOVMSKB (D7) with 0.
ThunkForm mmx_result_thunk(std::uint8_t opcode, std::uint8_t mmx_register, std::uint8_t immediate);
// The predicate is the immediate's low three bits.
ThunkForm packed_compare_thunk(bool scalar, std::uint8_t immediate);
ThunkForm flag_compare_thunk(bool unordered);

ThunkResult thunk_result(const ThunkForm& form);

// "qorn_x87_D901", "qorn_mmx_73D6_20", "qorn_mmx_result_C5_C2_03", "qorn_cmpps_0", ...
std::string thunk_name(const ThunkForm& form);

// The line that declares the thunk in translated source, ending in ";\n".
std::string thunk_declaration(const ThunkForm& form);

// The thunk's procedure in macro-assembler text: "NAME PROC", the body lines indented by four
// blanks, "    ret" and "NAME ENDP", each line ending in "\n".
std::string thunk_procedure(const ThunkForm& form);

// A run of x87 instructions (x87 and fwait forms) that translated code executes with one call,
// in their order: only the first may take a memory operand, through the first pointer
// argument, and only the last may return a value. The name joins the forms' own names' fields
// with "_" ("qorn_x87_D9C0_DEC1"), so a run of one instruction is that instruction's thunk.
std::string x87_run_name(const std::vector<ThunkForm>& forms);
std::string x87_run_declaration(const std::vector<ThunkForm>& forms);
std::string x87_run_procedure(const std::vector<ThunkForm>& forms);

// The statement that translated code writes before a CMPPS with a memory source, given the
// text of the guest address: the host instruction would fault on a misaligned operand, so the
// run ends with a clear error first, as for MOVAPS, after `before_raise` (the statement that
// writes the guest's registers into the record, or nothing).
std::string packed_compare_alignment_check(std::string_view address, std::string_view before_raise);

// The thunks of one build, each recorded once under its name: the first site that needs a
// name adds its declaration and procedure, later sites only call it.
class ThunkCollection {
public:
    // The thunk's name; `added` (when given) tells whether this call recorded it.
    std::string add(const ThunkForm& form, bool* added = nullptr);
    // The same for a run of x87 instructions.
    std::string add(const std::vector<ThunkForm>& run, bool* added = nullptr);

    bool empty() const { return procedures_.empty(); }
    std::size_t size() const { return procedures_.size(); }
    // The names, in byte order.
    std::vector<std::string> names() const;

    // Every declaration, in name order.
    std::string declarations() const;

    // The whole assembly source: the header comment naming the executable the thunks were
    // generated from (its SHA-256), "option casemap:none", ".code", the procedures in byte
    // order of their names, and "END".
    std::string assembly_source(std::string_view executable_digest) const;

private:
    struct Entry {
        std::string declaration;
        std::string procedure;
    };
    std::map<std::string, Entry, std::less<>> procedures_;
};

} // namespace qorn
