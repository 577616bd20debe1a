#pragma once
// The text that the player reads for a failure of the setup. The setup's own messages are
// shown as they are; the file system's refusals, which the standard library words for
// programmers, become a sentence that names what was tried, on which path, and why.
#include <exception>
#include <string>

namespace qorn::setup {

std::string failure_text(const std::exception& failure);

} // namespace qorn::setup
