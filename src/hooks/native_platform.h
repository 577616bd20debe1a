#pragma once
// The single entry through which the game's untranslated graphics, sound, input and utility
// drive routines reach the host, routed by the routine's library name.
#include <cstdint>

#include "kernel/state.h"
#include "runtime/processor.h"

namespace qorn {

// The body of `native_platform`, after the guard and with the floating-point state handed to
// the host: serves the routine at `routine` and completes its guest return.
void dispatch_native_platform(Xbox::State& state, Cpu& cpu, std::uint32_t routine);

// The native "XMountUtilityDrive": mounts the title's utility drive as "\??\Z:", emptied first
// when the stdcall flag at [esp+4] asks for a clean drive.
void mount_utility_drive(Xbox::State& state, Cpu& cpu, std::uint32_t routine);

} // namespace qorn
