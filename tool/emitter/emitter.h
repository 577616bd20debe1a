#pragma once
// The source emitter: one recovered guest function in, the host source text of its translation
// out. The text is C++ over the runtime interface of cpu.h (Cpu, Memory and namespace qorn);
// the batch places it inside the generated namespace.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/target_knowledge.h"
#include "recovery/analysis.h"

namespace qorn::emitter {

using recovery::DecodedInstruction;
using recovery::RecoveredFunction;

class SitePatches;
struct FlagFlow;
struct SpanPlan;

// CF, PF, AF, ZF, SF and OF: the flags whose computation the emitter leaves out where no later
// instruction can read them. DF, IF and the other bits are always kept exact.
inline constexpr std::uint32_t status_flags = 0x8D5;

// What the callers of a translated function know of it: the flags its entry can read, the
// registers whose values at entry it can read, the registers it can change (its callees'
// included), the registers that hold their entry values again whenever it returns (saved on
// its stack and taken back), and how many bytes its returns release from the stack, the
// return address included (0: not known). A caller writes back only what the callee reads or
// changes, reloads only what it changes and does not give back, and moves its own stack
// pointer by the bytes released instead of reloading it.
struct CalleeFacts {
    std::uint32_t flags_read = status_flags;
    std::uint8_t registers_read = 0xFF;    // bit n: register n (eax 0 ... edi 7)
    std::uint8_t registers_written = 0xFF;
    std::uint8_t registers_kept = 0; // of those it changes
    std::uint32_t stack_released = 0;
    // The function has a second entry, `direct_{:08X}`, for the direct calls after which no flag
    // is read before it is written. It takes the registers that it touches in host registers
    // (`passed`), hands back in host registers the first four of those it changes and does not
    // give back (`returned`) and writes only the rest of them into the record (`recorded`). Its
    // returns compute the flags that only its callers could read, as the table's entry's do,
    // unless `direct_flags_differ`: leaving them out is worth a second instance of the body (a
    // small function, or a call in it then takes its callee's direct entry), and the direct
    // entry is one body for both, a template on whether its returns compute those flags, whose
    // instance that does the function table's entry calls.
    bool direct_entry = false;
    bool direct_flags_differ = false;
    bool operator==(const CalleeFacts&) const = default;

    std::uint8_t passed() const { return registers_read | registers_written; }
    std::uint8_t returned() const;
    std::uint8_t recorded() const;
};

// The register numbers of a mask, lowest first.
std::vector<std::uint32_t> register_list(std::uint8_t mask);
// The type that the direct entry of a function with these facts returns, and its declaration.
// Where `direct_flags_differ`, the direct entry is a template on whether its returns compute
// the exit flags; its callers name the instance without them (`direct_name`), which the file of
// its body instantiates for the other files (`direct_instantiation`).
std::string direct_return_type(const CalleeFacts& facts);
std::string direct_declaration(std::uint32_t entry, const CalleeFacts& facts);
std::string direct_name(std::uint32_t entry, const CalleeFacts& facts);
std::string direct_instantiation(std::uint32_t entry, const CalleeFacts& facts);
// The statement of `call`, a call of a direct entry, that takes its result into the places named,
// one for each returned register: "eax = CALL;", "qorn::take(CALL, eax, ecx);".
std::string direct_call_statement(const std::vector<std::string>& places, const std::string& call);
// The direct entry of a function that was not compiled: the registers that it was passed into
// the record, then the native boundary's refusal.
std::string refusing_direct_entry(std::uint32_t entry, const CalleeFacts& facts);
// The direct entry's parameters: the registers that it touches, the stack pointer first.
std::vector<std::uint32_t> passed_list(const CalleeFacts& facts);
// The facts of the translated function at a guest address, or null where none are known.
using CalleeLookup = std::function<const CalleeFacts*(std::uint32_t)>;

// The flag statement of an arithmetic or logic instruction as its lowering describes it. The
// instruction emitter writes it for the flags that stay live after the instruction; the reader
// that is fused with the instruction compares the operands instead.
struct FlagUpdate {
    // compare: a float compare, whose CF, PF and ZF are in the local `fp_flags` (it clears OF,
    // SF and AF) and whose fused reader's condition is `fp_condition`; bits: SAHF, the flags
    // of 0xD5 taken from the value `left` at their own positions.
    enum class Kind { add, sub, logic, compare, bits };
    Kind kind = Kind::sub;
    unsigned width = 32;
    std::string left = "a"; // add, sub: the operands as the flag routine takes them
    std::string right = "b";
    std::string carry_in = {}; // adc, sbb: the incoming carry
    char logic_operator = '&'; // logic: the result is a, the operator, b
    bool keeps_carry = false;  // inc and dec leave CF as it was

    std::uint32_t writes() const;
    // "flags = ...;" replacing the flags of `mask`, all that the instruction writes or some.
    // Inside the fused reader the logic result is named by its operands, since the reader's
    // own `value` hides the one of the instruction.
    std::string statement(std::uint32_t mask, bool inside_reader = false) const;
};

// One distinct memory base of a checked SIMD block: the memory operand with its displacement
// dropped, and the number of bytes from that base that the block touches.
struct CheckedRange {
    ZydisDecodedOperand operand{};
    std::uint32_t extent = 0;
};

// The working record of one function (or one checked SIMD block) being emitted.
struct EmitterState {
    std::uint32_t entry = 0;
    std::set<std::uint32_t> used_registers;
    std::set<std::uint32_t> written_registers;
    bool flags_read = false;
    bool flags_written = false;
    bool needs_commit = false;
    bool needs_restore = false;
    bool needs_done_label = false;
    // Some access names the fault hook, which writes the registers back where it raises.
    bool needs_fault = false;
    bool uses_helpers = false;
    bool needs_frame_force = false;
    bool tennis_fade_verified = false;
    std::set<std::uint32_t> checkpoint_sites;
    std::map<std::string, std::string> helper_procedures;
    std::map<std::string, std::string> helper_declarations;
    std::vector<CheckedRange> checked_ranges;
    std::array<bool, 8> checked_xmm_read{};
    std::array<bool, 8> checked_xmm_written{};
    std::ostringstream body;
    // The site patches consulted by the instruction emitter; never null while emitting.
    const SitePatches* patches = nullptr;
    // The target's hand-written pieces and frame-scaled sites; none while null.
    const EmitterTables* tables = nullptr;
    // The function's flag liveness and its callees' facts; without them every flag is live
    // and every callee unknown.
    const FlagFlow* flow = nullptr;
    CalleeLookup callees;
    // The instruction being lowered and the flags live after it.
    std::uint32_t address = 0;
    std::uint32_t live = status_flags;
    // The function's window spans; without them every access checks the window itself.
    const SpanPlan* spans = nullptr;
    // Flag-setting instructions whose next instruction is their only reader, with the reader's
    // mnemonic, and while that pair is lowered, the setter's flag statement.
    std::map<std::uint32_t, std::string> fused_setters;
    bool fusing = false;
    std::optional<FlagUpdate> fused;
    // Some call writes back or reloads only part of the registers.
    bool needs_partial_commit = false;
    // Runs of x87 instructions by their first address, and the instructions after the first,
    // whose work the run's helper does.
    std::map<std::uint32_t, std::vector<const DecodedInstruction*>> x87_runs;
    std::set<std::uint32_t> x87_followers;
    // x87 loads outside runs that open a compare, which run inline with it.
    std::set<std::uint32_t> x87_inline_loads;
    // The x87 unit's last-instruction fields that a later instruction may read, after each
    // instruction of the function (see `plan_x87_pointers`); all of them where none is known.
    std::map<std::uint32_t, std::uint32_t> x87_pointers_live;

    void mark_flags() { flags_read = flags_written = true; }
    void mark_commit() { needs_commit = needs_restore = true; }
    void read_register(std::uint32_t number) { used_registers.insert(number); }
    void write_register(std::uint32_t number)
    {
        used_registers.insert(number);
        written_registers.insert(number);
    }
    bool in_fast_path() const { return !checked_ranges.empty(); }
};

struct EmitIssue {
    std::uint32_t address = 0;
    std::string bytes;
    std::string instruction;
    std::string error;
};

struct TimingSite {
    std::uint32_t address = 0;
    std::string text;
};

struct EmittedFunction {
    std::string text; // empty when `issues` is not empty
    // The length of the declarations that open `text`, one line each: what the function calls.
    std::size_t declared = 0;
    std::vector<EmitIssue> issues;
    std::map<std::string, std::string> helper_procedures;
    bool uses_floating_point = false;
    std::string native_api;
    std::vector<TimingSite> timing_sites;
    std::string timing_entry;
};

// Where site patches plug into the text of an instruction. `instruction` runs after the
// checkpoint line; the others run inside the family lowerings.
enum class PatchPoint {
    instruction,   // prefix or replacement of the whole instruction
    before_call,   // lines before the call's return-address push
    call,          // the statement that performs a call (rewrite)
    after_call,    // lines after a call's return check
    before_return, // lines before a return
    push_value,    // the value text of a push (rewrite)
    operand,       // an operand value text of an integer lowering (rewrite; `index` says which)
    stored_value,  // the value text that an integer lowering stores (rewrite)
    vector_value,  // the expression or value of an SSE arithmetic or move (rewrite)
    after_lowering // lines after the family lowering, before the closing jump
};

// The hook of the site patches keyed by guest address. The default patches nothing; the site
// patch catalogue derives from it.
class SitePatches {
public:
    virtual ~SitePatches() = default;
    // At `PatchPoint::instruction`: true when the patch replaced the instruction (it then has
    // written its lines and the closing "}\n" itself).
    virtual bool insert(EmitterState& state, const DecodedInstruction& instruction, PatchPoint point) const
    {
        return false;
    }
    // Rewrites `text` for the rewrite points; `index` is the operand index for
    // `PatchPoint::operand`, else 0.
    virtual void rewrite(EmitterState& state, const DecodedInstruction& instruction, PatchPoint point,
                         unsigned index, std::string& text) const
    {
    }
    // Whether a patch may apply at the instruction of the function at `entry` and, if so, the
    // labels its text may jump to; asked before any text is written. The emitter keeps every
    // flag exact before a patched site and fuses no reader that a patch can reach.
    virtual std::optional<std::vector<std::uint32_t>> site_labels(std::uint32_t entry,
                                                                  const DecodedInstruction& instruction) const
    {
        return std::nullopt;
    }
};

// Records every register local that `text` names (assigned ones as written) and the flags
// local. The instruction emitter applies it to all text that site patches write or rewrite,
// so a register that only a patch names still gets its local, its reload and its write-back.
void record_named_registers(EmitterState& state, std::string_view text);

// The call statement `call` guarded where the callee fails: the function's own values of the
// registers of `untouched` (a mask) that it changes go into the record before the failure
// leaves the call. The emitter writes it as a mark that the function emitter resolves once the
// function's registers are known.
std::string untouched_guard(std::uint32_t untouched, const std::string& call);

// A SitePatches that patches nothing.
const SitePatches& no_site_patches();

// The translation of one recovered function. Failures of the whole function are thrown;
// failures of single instructions are returned as issues.
EmittedFunction emit_function(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                              const SitePatches& patches = no_site_patches(), const CalleeLookup& callees = {});

// The body emitter under the name that the batch's interface gives it.
inline EmittedFunction emit_patch_templates(const RecoveredFunction& function, const TargetKnowledge& knowledge,
                                            const SitePatches& patches = no_site_patches())
{
    return emit_function(function, knowledge, patches);
}

// Whether `address` lies in one of the target's checked SIMD blocks of the function at `entry`.
bool in_checked_simd_block(const EmitterTables& tables, std::uint32_t entry, std::uint32_t address);

// Appends the text of one instruction to the state's body.
void emit_instruction(EmitterState& state, const DecodedInstruction& instruction, std::string_view prefix,
                      bool checked);

// ---- Text primitives and operand texts ----

std::string label_text(std::uint32_t address); // "i_{:08X}"
std::string hex_literal(std::uint32_t value);  // "0x{:08X}U"
std::string width_type(unsigned bits);         // "std::uint{}_t" for 8, 16, 32
unsigned xmm_index(ZydisRegister reg);         // 0..7, else "Expected an Xbox XMM register"
bool starts_with(std::string_view text, std::string_view prefix);
bool is_scalar_single(std::string_view mnemonic);
std::string split_suffix(std::string_view mnemonic);
std::string prepend_comma(std::string_view text);
std::string mnemonic_text(const DecodedInstruction& instruction);
std::string instruction_hex(const DecodedInstruction& instruction);
// Records a helper procedure and its declaration under its name.
void add_helper(EmitterState& state, const std::string& name, const std::string& procedure,
                const std::string& declaration);

// Local name of register number 0..7.
std::string_view register_name(std::uint32_t number);
std::string register_text(EmitterState& state, ZydisRegister reg);
std::string address_text(EmitterState& state, const ZydisDecodedOperand& operand,
                         bool address_generation = false);
std::string read_operand(EmitterState& state, const ZydisDecodedOperand& operand);
void write_operand(EmitterState& state, const ZydisDecodedOperand& operand, std::string_view value);
// The last arguments of a guest access made by the instruction being lowered: the function's
// fault hook and the instruction's address, so that where the access raises the memory fault,
// the processor record holds the registers of that instruction and its address.
std::string fault_site(EmitterState& state);
// The same hook as a statement, for an error other than a memory fault that the instruction
// is about to raise: the guest's registers and the instruction's address into the record first.
std::string fault_record(EmitterState& state);
// The load of a guest word at `address` (its text) and the statement that stores one, through
// the window span of the access where the function's plan gives one. `planned` is the address
// as the plan names it where that differs from the text (the stack slot of a push, "esp", whose
// text is the stack pointer before the push moves it).
std::string emit_guest_load(EmitterState& state, std::string_view type, const std::string& address);
// The host bytes of an operand whose guest address is `address`, through its span where the
// access planned under `planned` has one.
std::string emit_guest_access(EmitterState& state, const std::string& planned, const std::string& address,
                              unsigned size);
std::string emit_guest_store(EmitterState& state, std::string_view type, const std::string& address,
                             std::string_view value, const std::string& planned = {});
// Writes the register `reg` (any width) from `value`.
void emit_register_store(EmitterState& state, ZydisRegister reg, std::string_view value);
// The statement of `update` for the flags live after the instruction, or nothing when none is
// live; while the instruction's reader is fused with it, the update is kept for the reader.
void emit_flag_update(EmitterState& state, const FlagUpdate& update);
// The condition of a jcc, setcc or cmovcc as one comparison of the operands of `update`, for
// the conditions that the update's flags decide; none for the others.
std::optional<std::string> fused_condition(const FlagUpdate& update, std::string_view mnemonic);
// The condition of a float compare's host flags that stands for the jcc, setcc or cmovcc
// condition `mnemonic` ("b", "nb", "z", "nz", "be", "nbe", "p" or "np"; "true" or "false"
// where the condition reads only the flags that the compare clears); none for the others.
std::optional<std::string> compare_condition(std::string_view mnemonic);
// The statement that writes the flags of the fused setter live on an edge to `mask`; empty
// when none of them is live there.
std::string fused_edge_update(EmitterState& state, std::uint32_t mask);
// The condition of a jcc, setcc or cmovcc mnemonic without its prefix ("nbe" of "cmovnbe").
std::string_view condition_suffix(std::string_view mnemonic);
std::string condition_text(EmitterState& state, std::string_view mnemonic);

// SIMD operand texts (normal and checked SIMD block modes).
std::string simd_source(EmitterState& state, const ZydisDecodedOperand& operand, bool scalar);
void simd_store(EmitterState& state, const ZydisDecodedOperand& operand, std::string_view value,
                bool scalar);
std::string checked_text(const EmitterState& state, const ZydisDecodedOperand& operand,
                         std::uint32_t size);

// Assembly helper procedures.
void predicate_compare(EmitterState& state, const DecodedInstruction& instruction);
void flag_compare(EmitterState& state, const DecodedInstruction& instruction);
void x87_instruction(EmitterState& state, const DecodedInstruction& instruction);
// Runs of x87 instructions that one helper executes: whether an instruction may open a run
// (`first`) or continue one, whether it must end the run (it returns a value), and the text of
// a whole run, written at its first instruction. A blend snap site of the target stands alone.
bool joins_x87_run(const EmitterState& state, const DecodedInstruction& instruction, bool first);
// The x87 compares and fnstsw ax, which run inline where their reader can take the host flags,
// and the loads that may open such a compare.
bool is_x87_compare(const DecodedInstruction& instruction);
bool is_x87_load(const DecodedInstruction& instruction);
bool ends_x87_run(const DecodedInstruction& instruction);
void emit_x87_run(EmitterState& state, const std::vector<const DecodedInstruction*>& run);
// Which of the x87 unit's last-instruction fields each instruction leaves to a reader: bit 0
// the instruction fields (address, opcode, code selector), bit 1 the operand fields (address,
// selector). An x87 instruction writes its fields only where one is live after it.
inline constexpr unsigned x87_instruction_fields = 1, x87_operand_fields = 2;
void plan_x87_pointers(const RecoveredFunction& function, const CalleeLookup& callees, EmitterState& state);

} // namespace qorn::emitter
