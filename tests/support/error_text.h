#pragma once
// The failure text of an action, for tests that check exact messages.
#include <exception>
#include <string>

namespace qorn::test {

// `what()` of the exception that `action` throws, or `none` when it returns normally.
template <class Action> std::string error_of(Action&& action, std::string none = "")
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return none;
}

} // namespace qorn::test
