#pragma once
// The text that a user reads for a failure. The system's own messages are shown as they are;
// the file system's refusals, which the standard library words for programmers, become a
// sentence that names what was tried, on which path, and why.
#include <exception>
#include <string>

namespace qorn {

std::string failure_text(const std::exception& failure);

} // namespace qorn
