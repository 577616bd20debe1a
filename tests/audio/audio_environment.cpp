// Every test of this program that opens a device plays into the audio library's silent
// driver, so that it runs the same on machines with and without sound hardware.
#include <cstdlib>

namespace {

const bool silent_driver = [] { return setenv("SDL_AUDIO_DRIVER", "dummy", 1) == 0; }();

} // namespace
