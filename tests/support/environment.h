#pragma once
// Variables that ctest sets for a test program. A program started by hand without one fails
// its test with the variable's name instead of reading from nowhere.
#include <string>

namespace qorn::test {

// The variable's value; throws "NAME is not set ..." when it is missing or empty.
std::string required_variable(const char* name);

} // namespace qorn::test
