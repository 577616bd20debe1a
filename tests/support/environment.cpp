#include "support/environment.h"

#include <cstdlib>
#include <stdexcept>

namespace qorn::test {

std::string required_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the test program through ctest, which sets it");
    return value;
}

} // namespace qorn::test
