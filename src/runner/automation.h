#pragma once
// What an automated run sets up beside the game: hardware write watches on guest addresses,
// and the virtual controller that plays the controller timeline.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "host/virtual_gamepad.h"
#include "runner/controller_timeline.h"

namespace qorn {

class Memory;

// Arms watch slot 0, 1, ... on the host byte of each guest address and logs a "write_watch"
// record for each. An unmapped address raises the guest memory fault; `armed` counts the
// slots armed so far, also when a later one fails.
void arm_write_watches(const Memory& memory, std::span<const std::uint32_t> addresses, std::size_t& armed);

// Clears slots 0 to `armed` - 1; a slot that cannot be cleared is logged as
// "watch_cleanup_error" and the next one is cleared all the same.
using MemoryWatchSetter = std::function<void(std::uint32_t slot, std::uint64_t address)>;
void clear_memory_watches(std::size_t armed, const MemoryWatchSetter& set);
void clear_memory_watches(std::size_t armed);

// The controller "Tumblewick automation" (6 axes, 26 buttons), its triggers released.
struct AutomationJoystick {
    std::uint32_t identifier = 0;
    host::VirtualJoystick* joystick = nullptr;
};
// Raises the window library's text when the controller cannot be made; nothing stays
// attached then.
AutomationJoystick open_automation_joystick();
void close_automation_joystick(AutomationJoystick& joystick);
// Playback through that controller; a refused change raises the library's text.
TimelineController automation_controller(const AutomationJoystick& joystick);

} // namespace qorn
