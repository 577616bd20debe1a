#pragma once
// The failure of a check's own expectation, as opposed to a check that could not run: the
// tool ends such a command with exit status 3, as it does for a report that says
// "passed":false.
#include <stdexcept>
#include <string>

namespace qorn::checks {

inline constexpr int failed_check_status = 3;

class CheckFailure : public std::runtime_error {
public:
    explicit CheckFailure(const std::string& message) : std::runtime_error(message) {}
};

} // namespace qorn::checks
