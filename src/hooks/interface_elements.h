#pragma once
// The text box and item drawing hooks: between logic steps the game's update runs a second
// time on a scratch copy of the element to predict the next step, and its draw routine draws
// a copy blended between the two.
#include <array>
#include <cstdint>

#include "runtime/processor.h"

namespace qorn {

class Memory;

// Runs `source` and keeps the first 20 bytes of the followed record around it while the game
// is in its ranking scene; gives the first 16 bytes after the step.
std::array<std::uint8_t, 16> track_guest_record_step(Cpu& cpu, Memory& memory, void (*source)(Cpu&, Memory&));

} // namespace qorn
