#pragma once
// A message for the user in a box of the desktop's own, for errors that end a program that
// was started from the desktop.
#include <string>

namespace qorn::host {

// Waits until the user closes it; false (and nothing shown) where there is no desktop.
bool show_error_message(const std::string& title, const std::string& message);

} // namespace qorn::host
