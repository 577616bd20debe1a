#pragma once
// A message for the user in a box of the desktop's own, for errors that end a program that
// was started from the desktop.
#include <string_view>

namespace qorn::host {

// A modal error box without a parent window; waits until the user closes it. False (and
// nothing shown) where there is no desktop.
bool show_error_box(std::string_view title, std::string_view text);

} // namespace qorn::host
