#pragma once
// The "check-bump-mapping" command: the bump-environment stage (a dependent read offset by a
// 2 x 2 matrix applied to an earlier stage's signed texel) and the Gaussian convolution
// filter, each proven by the exact colour at the centre of an 8 x 8 frame.
#include <string>

namespace qorn::graphics_checks {

// The report "qorn-bump-mapping-v1"; writes nothing.
std::string check_bump_mapping();

} // namespace qorn::graphics_checks
