// Helpers of single patched game routines whose work at other rates than the game's own is
// left to this runtime. Both are the identity: the replay recorder records the logic values
// the game holds, and the background's light pass needs nothing from the host.
#include <array>
#include <cstdint>

#include "runtime/game_hooks.h"

namespace qorn {

void frame_record_sample(FloatingState&, Memory&, std::array<std::uint32_t, 24>&, bool) {}

void background_light_depth(Cpu&, Memory&, std::uint32_t, bool) {}

} // namespace qorn
