#pragma once
// The integer arithmetic that frame pacing rests on, checked without the game and without a
// window: a 60 Hz game-step clock and display clocks at chosen refresh rates, kept in whole
// nanoseconds with their remainders carried exactly.
#include <string>

namespace qorn::cli {

// "qorn-timing-check-v1"; a count or end time that differs from the exact value fails with
// "Independent frame clock check failed". Computed from its own constants: it does not call
// the runtime's pacing code, so that it can judge it.
std::string run_timing_check();

} // namespace qorn::cli
