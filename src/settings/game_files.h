#pragma once
// The check that the game files the settings name are the supported release, before the
// player may start the game.
#include "knowledge/target_knowledge.h"
#include "settings/settings.h"

namespace qorn {

// Returns when both the executable and the disc image's "default.xbe" are the supported
// release; throws "Select the supported US Xbox release of Tumblewick" for another
// executable, and the executable or disc reader's own errors otherwise.
void validate_game_files(const Settings& settings, const TargetKnowledge& knowledge = builtin_target_knowledge());

} // namespace qorn
