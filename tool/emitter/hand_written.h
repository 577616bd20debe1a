#pragma once
// Hand-written text for the guest functions that the target's emitter tables name, keyed by
// their entry addresses: a replacement body, hook declarations, renamed bodies with extra
// parameters, prologue lines, site locals and wrappers. Every piece that relies on the
// executable's code checks the bytes it relies on first.
#include <optional>
#include <string>

#include "emitter/emitter.h"

namespace qorn::emitter {

// The whole text of the sprite search, or none when the entry is another function.
std::optional<std::string> sprite_search_text(const RecoveredFunction& function, const EmitterTables& tables);

// Sets `tennis_fade_verified` when the function holds the replay fade.
void check_tennis_fade(const RecoveredFunction& function, const EmitterTables& tables, EmitterState& state);

// Entries of the presentation functions whose hook runs at the entry.
bool presentation_hook_at_entry(const EmitterTables& tables, std::uint32_t entry);

std::string hand_written_declarations(const RecoveredFunction& function, const EmitterTables& tables);
// The suffix of the body's name ("_source", "_sampled" or empty) and its extra parameters.
std::string body_name_suffix(const EmitterTables& tables, std::uint32_t entry);
std::string extra_parameters(const EmitterTables& tables, std::uint32_t entry);
std::string prologue_lines(const RecoveredFunction& function, const EmitterTables& tables);
std::string site_locals(const RecoveredFunction& function, const EmitterTables& tables);
// The wrapper definitions; `timing_entry` receives the call line where there is one.
std::string wrapper_definitions(const RecoveredFunction& function, const EmitterTables& tables,
                                std::string& timing_entry);

} // namespace qorn::emitter
