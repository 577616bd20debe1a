#pragma once
// The site patches of a target's tables at the points where the instruction emitter asks for
// them: the text found for an instruction at its first point is written at the others.
#include <cstdint>
#include <optional>

#include "emitter/emitter.h"
#include "patches/site_patches.h"

namespace qorn::patches {

class TableSitePatches : public emitter::SitePatches {
public:
    explicit TableSitePatches(const SitePatchTables& tables) : tables_(tables) {}

    bool insert(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction,
                emitter::PatchPoint point) const override;
    void rewrite(emitter::EmitterState& state, const recovery::DecodedInstruction& instruction,
                 emitter::PatchPoint point, unsigned index, std::string& text) const override;
    std::optional<std::vector<std::uint32_t>> site_labels(std::uint32_t entry,
                                                          const recovery::DecodedInstruction& instruction) const override;

private:
    // The patches of the instruction being emitted, or null at any other instruction.
    const SitePatchText* current(const recovery::DecodedInstruction& instruction) const;

    const SitePatchTables& tables_;
    // The emitter asks for one instruction's points in turn, starting with its instruction
    // point; one function is emitted at a time.
    mutable std::uint32_t address_ = 0;
    mutable std::optional<SitePatchText> text_;
};

} // namespace qorn::patches
