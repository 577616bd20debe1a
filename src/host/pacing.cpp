/*
 * Hands the requested nanoseconds to SDL's delay, which blocks the calling thread.
 */
#include "host/pacing.h"

#include <SDL3/SDL.h>

namespace qorn::host {

void delay_ns(std::uint64_t nanoseconds)
{
    SDL_DelayNS(nanoseconds);
}

} // namespace qorn::host
