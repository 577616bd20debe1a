#pragma once
// Variables that ctest sets for a test program. A program started by hand without one fails
// its test with the variable's name instead of reading from nowhere.
#include <optional>
#include <string>

namespace qorn::test {

// The variable's value; throws "NAME is not set ..." when it is missing or empty.
std::string required_variable(const char* name);

// The variable set to a value for the object's life, then as it was (or unset again).
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace qorn::test
