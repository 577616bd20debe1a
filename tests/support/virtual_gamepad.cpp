/*
 * Passes the request on to the host's virtual gamepad under a fixed name.
 */
#include "support/virtual_gamepad.h"

#include "host/virtual_gamepad.h"

namespace qorn::test {

SDL_JoystickID attach_virtual_gamepad(RumbleCallback rumble, void* userdata)
{
    return host::attach_virtual_gamepad("qorn virtual pad", rumble, userdata);
}

} // namespace qorn::test
