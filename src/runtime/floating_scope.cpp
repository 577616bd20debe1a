#include "runtime/floating_scope.h"

#include <exception>
#include <stdexcept>

namespace qorn {

void raise_reserved_mxcsr()
{
    throw std::runtime_error("Guest MXCSR has reserved bits set");
}

void HostFloatingScope::reenter_with_reserved_mxcsr()
{
    // The reserved bits cannot exist in a real MXCSR; the state is loaded without them so that
    // the enclosing scopes stay consistent while the refusal unwinds.
    floating->mxcsr &= mxcsr_defined_bits;
    enter_guest_x87(floating->image, reentry);
    floating->loaded = 1;
    floating->host_state = outer_host_state;
    if (std::uncaught_exceptions() == 0) {
        raise_reserved_mxcsr();
    }
}

} // namespace qorn
