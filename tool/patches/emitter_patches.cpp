/*
 * Connects the table of site patches to the instruction emitter. When the emitter reaches an
 * instruction, the matching rows are turned into one patch text, its needs are recorded in the
 * emitter's state, and its prefix or full replacement is written. The text is then kept, so that
 * later calls for the same address can insert lines around calls and returns or rewrite values and
 * operands. This makes the order of calls essential: without the instruction point first, the
 * other points find no patch and change nothing.
 */
#include "patches/emitter_patches.h"

#include <algorithm>

namespace qorn::patches {
namespace {

// Gives the patch writer the operand texts on request, so the emitter's operand functions run only
// for operands that a patch really uses. It holds references and lives only during the search for
// a patch; anything kept in the patch text must therefore own its strings.
class EmitterOperands : public SiteOperandTexts {
public:
    EmitterOperands(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction)
        : state_(state), instruction_(instruction) {}

    std::string operand_value(std::size_t index) override {
        return emitter::read_operand(state_, instruction_.operands.at(index));
    }
    std::string vector_operand(std::size_t index, bool scalar) override {
        return emitter::simd_source(state_, instruction_.operands.at(index), scalar);
    }

private:
    emitter::EmitterState& state_;
    const recovery::DecodedInstruction& instruction_;
};

// Passes what the patch text relies on to the emitter's state, before the text itself is written.
// Settings are only ever added, so needs recorded for earlier instructions remain.
void record(emitter::EmitterState& state, const SitePatchText& text) {
    for (std::uint32_t n = 0; n < 8; ++n) {
        // The written bit wins when both are set. With written 0x40 and read 0x50, register 6 goes
        // to write_register and register 4 to read_register.
        if ((text.registers_written >> n) & 1u) {
            state.write_register(n);
        } else if ((text.registers_read >> n) & 1u) {
            state.read_register(n);
        }
    }
    if (text.flags) {
        state.mark_flags();
    }
    if (text.commit_restore) {
        state.mark_commit();
    }
    state.uses_helpers |= text.floating_point;
    state.needs_frame_force |= text.frame_force;
    for (const auto& [key, declaration] : text.declarations) {
        // emplace keeps an existing entry, so a key used by several patches of a function is
        // declared once.
        state.helper_declarations.emplace(key, declaration);
    }
}

} // namespace

// Collects the jump destinations that patches at this instruction may use. Only the address and
// the function are compared here; the other guards of a row are left to the instruction point. No
// matching row gives nullopt rather than an empty list, and the same label may appear more than
// once.
std::optional<std::vector<std::uint32_t>> TableSitePatches::site_labels(
    std::uint32_t entry, const recovery::DecodedInstruction& instruction) const {
    // The binary search needs the rows sorted by site, and rows of the same site to be adjacent
    // for the loop below.
    const auto first = std::lower_bound(
        tables_.rows.begin(), tables_.rows.end(), instruction.address,
        [](const SitePatchRow& row, std::uint32_t address) { return row.site < address; });
    std::optional<std::vector<std::uint32_t>> labels;
    for (auto row = first; row != tables_.rows.end() && row->site == instruction.address; ++row) {
        if (row->function != 0 && row->function != entry) {
            continue;
        }
        if (!labels) {
            labels.emplace();
        }
        // Every patch text jumps, if at all, to its row's label or to the next instruction.
        labels->push_back(row->label != 0 ? row->label : instruction.end());
    }
    return labels;
}

// The address test keeps the text of one instruction from leaking into another. When the last
// search found nothing, the optional is empty and the result is null as well.
const SitePatchText* TableSitePatches::current(const recovery::DecodedInstruction& instruction) const {
    return text_ && address_ == instruction.address ? &*text_ : nullptr;
}

bool TableSitePatches::insert(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction,
                              emitter::PatchPoint point) const {
    if (point == emitter::PatchPoint::instruction) {
        // The old text is dropped before the search, so if a guard throws, no patch of an earlier
        // instruction remains behind.
        text_.reset();
        EmitterOperands operands(state, instruction);
        text_ = find_site_patch(tables_, instruction,
                                {.entry = state.entry, .tennis_fade_verified = state.tennis_fade_verified}, operands);
        address_ = instruction.address;
        if (!text_) {
            return false;
        }
        record(state, *text_);
        state.body << text_->prefix;
        // The result tells the emitter whether the instruction has been written in full. A patch
        // with only a prefix returns false, so its lines go ahead of the ordinary instruction.
        if (!text_->replacement) {
            return false;
        }
        for (const PatchPiece& piece : *text_->replacement) {
            // A stored piece is a value expression that still needs the emitter's vector store
            // into the first operand; other pieces are finished lines.
            if (piece.stored) {
                emitter::simd_store(state, instruction.operands.at(0), piece.text, false);
            } else {
                state.body << piece.text;
            }
        }
        return true;
    }

    const SitePatchText* text = current(instruction);
    if (text == nullptr) {
        return false;
    }
    switch (point) {
    case emitter::PatchPoint::before_call: state.body << text->before_call; break;
    case emitter::PatchPoint::after_call: state.body << text->after_call; break;
    case emitter::PatchPoint::before_return: state.body << text->before_return; break;
    // The lowering's value stays unchanged by its store, so the end of the lowering serves
    // for the lines that follow its value.
    case emitter::PatchPoint::after_lowering: state.body << text->after_value; break;
    default: break;
    }
    return false;
}

// Changes the text in place, or leaves it alone when the patch has nothing for this point. The
// three value points share one rewrite, and operands beyond the second are never changed.
void TableSitePatches::rewrite(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction,
                               emitter::PatchPoint point, unsigned index, std::string& text) const {
    const SitePatchText* patch = current(instruction);
    if (patch == nullptr) {
        return;
    }
    switch (point) {
    case emitter::PatchPoint::call:
        if (patch->call_statement) {
            text = *patch->call_statement;
        }
        return;
    case emitter::PatchPoint::push_value:
    case emitter::PatchPoint::stored_value:
    case emitter::PatchPoint::vector_value:
        text = apply_rewrite(patch->value, std::move(text));
        return;
    case emitter::PatchPoint::operand:
        if (index == 0) {
            text = apply_rewrite(patch->first_operand, std::move(text));
        } else if (index == 1) {
            text = apply_rewrite(patch->second_operand, std::move(text));
        }
        return;
    default:
        return;
    }
}

} // namespace qorn::patches
