#pragma once
// Site patches: the text that the instruction emitter writes before, instead of or inside the
// ordinary translation of an instruction that a row of the site patch tables names. The guest
// code is never changed, only its translation; a row whose guard does not match the
// instruction found at its site refuses the instruction, so that another build of the
// executable is never patched in the wrong place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/site_patch_tables.h"
#include "recovery/decoder.h"

namespace qorn::patches {

// The guard that opens the line of a patch text that a frame without a logic step takes, and
// the jump of such a line to the label where that frame goes on. The batch reads the texts
// back by these to find what still runs on such a frame.
inline constexpr std::string_view logic_frame_guard = "if(!qorn::frame_step.logic) ";
inline constexpr std::string_view logic_frame_jump = "goto i_";

// What the patch texts need of the function being emitted.
struct SiteFunction {
    std::uint32_t entry = 0;
    bool tennis_fade_verified = false; // the replay fade routine's signatures matched
};

// Operand texts of the instruction at the site, rendered by the instruction emitter exactly as
// its own lowerings render them (and recording the registers they name, as they always do).
// Called only once the guards have passed.
class SiteOperandTexts {
public:
    virtual ~SiteOperandTexts() = default;
    // The read text of an operand.
    virtual std::string operand_value(std::size_t index) = 0;
    // The vector text of an operand; `scalar` selects the four-byte read form of memory.
    virtual std::string vector_operand(std::size_t index, bool scalar) = 0;
};

// Lines of a patch text, or a vector value that the instruction emitter stores into the
// instruction's first operand with its own vector store statement (not scalar).
struct PatchPiece {
    std::string text;
    bool stored = false;
};

// A rewrite takes the text that the lowering would use and gives the text to use instead.
using TextRewrite = std::function<std::string(std::string_view)>;

// The contribution of the patches of one site. Each part is empty unless a patch fills it;
// the instruction emitter places each one where its comment says.
struct SitePatchText {
    // After the checkpoint line, before the lowering.
    std::string prefix;
    // Instead of everything after `prefix`: the instruction's closing "}\n" is part of it, and
    // neither the lowering nor the closing goto is written.
    std::optional<std::vector<PatchPiece>> replacement;
    // Rewrites inside the family lowering, applied before it writes its statements:
    // `value` to the value text it computed (the SSE expression, the loaded, moved or pushed
    // value, the value stored, a shift's "result.value", the address that lea loads, the
    // converted value of cvtsi2ss);
    // `first_operand` to the read text of the first operand (the "a" of two-operand
    // arithmetic); `second_operand` to that of the second (the "b").
    TextRewrite value;
    TextRewrite first_operand;
    TextRewrite second_operand;
    // After the lowering's line that begins "    const auto value = ", before its store (the
    // store leaves `value` as it is, so the end of the lowering serves as well).
    std::string after_value;
    // Call lowering: before the lines that push the return address; in place of the statement
    // that performs the call (after the four blanks that begin its line); after the return
    // check and its "    restore();\n".
    std::string before_call;
    std::optional<std::string> call_statement;
    std::string after_call;
    // Return lowering: before its own lines.
    std::string before_return;

    // Bookkeeping that the function emitter adds to its state.
    std::uint8_t registers_read = 0;    // bit n: register n (eax 0 ... edi 7)
    std::uint8_t registers_written = 0; // always also in registers_read
    bool flags = false;                 // flags_read and flags_written
    bool commit_restore = false;        // needs_commit and needs_restore
    bool floating_point = false;        // uses_helpers
    bool frame_force = false;           // needs_frame_force
    std::map<std::string, std::string> declarations; // key to declaration text
};

// The pieces as one text, with `store` giving the statement of each stored value.
std::string render_pieces(const std::vector<PatchPiece>& pieces,
                          const std::function<std::string(std::string_view)>& store);

// `text` through `rewrite`, or `text` itself when there is no rewrite.
std::string apply_rewrite(const TextRewrite& rewrite, std::string text);

// The patches of the instruction's site, or none when no row names the address (or when
// every row there is for another function or needs the verified replay fade). Throws
// std::runtime_error with the row's message when a guard fails; the operand texts are asked
// for only after every guard at the site has passed.
std::optional<SitePatchText> find_site_patch(const SitePatchTables& tables,
                                             const recovery::DecodedInstruction& instruction,
                                             const SiteFunction& function, SiteOperandTexts& operands);

// The kinds that find_site_patch knows how to write.
bool site_patch_kind_known(SitePatchKind kind);

// The declaration text stored under a key, or empty for an unknown key.
std::string_view site_patch_declaration(std::string_view key);

} // namespace qorn::patches
