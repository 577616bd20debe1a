/*
 * Reads variables from the process environment and overrides them temporarily, changing state
 * shared by the whole process.
 */
#include "support/environment.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace qorn::test {

std::string required_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the test program through ctest, which sets it");
    return value;
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value) : name_(std::move(name))
{
    // Copied before setenv, which may invalidate the returned pointer. An empty value is saved
    // too, and so restored as empty rather than unset.
    if (const char* saved = std::getenv(name_.c_str()))
        saved_ = saved;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable()
{
    if (saved_)
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace qorn::test
