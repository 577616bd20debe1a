#pragma once
// `check-input`: the input service over a virtual controller of the window library: buttons,
// sticks and triggers, packet numbers, rebinding, the keyboard mapping, rumble with its
// renewal, and removal of the controller while the service runs. The first expectation that
// fails ends the check with "SDL3 input mismatch: " and the case's name.
#include <string>

namespace qorn::checks {

std::string check_input();

} // namespace qorn::checks
