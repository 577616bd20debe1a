/*
 * Supports automated runs in two separate ways: memory watches on chosen guest addresses, and a
 * virtual gamepad driven by a timeline. Watches are counted as they are armed, so that the same
 * count can later clear them. The gamepad is opened first, then wrapped in a controller whose
 * callbacks hold its raw handle, and closed last.
 */
#include "runner/automation.h"

#include <stdexcept>

#include <fmt/format.h>

#include "host/gamepads.h"
#include "io/text.h"
#include "recording/native_crash.h"
#include "recording/session_log.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr int virtual_buttons = 26;
constexpr int left_trigger = 4;
constexpr int right_trigger = 5;
constexpr std::int16_t released_trigger = -32768;

[[noreturn]] void throw_host_error()
{
    throw std::runtime_error(host::host_error());
}

} // namespace

void arm_write_watches(const Memory& memory, std::span<const std::uint32_t> addresses, std::size_t& armed)
{
    for (std::size_t slot = 0; slot < addresses.size(); ++slot) {
        const std::uint8_t* host_byte = memory.access(addresses[slot], 1);
        set_memory_watch(static_cast<std::uint32_t>(slot), reinterpret_cast<std::uintptr_t>(host_byte));
        // Raised after each slot, so if a later address throws, the caller still knows how many to
        // clear; a failure on the third leaves 2.
        armed = slot + 1;
        write_log_record(fmt::format("{{\"type\":\"write_watch\",\"slot\":{},\"guest_address\":{}}}", slot,
                                     json_escape(hex32(addresses[slot]))));
    }
}

void clear_memory_watches(std::size_t armed, const MemoryWatchSetter& set)
{
    for (std::size_t slot = 0; slot < armed; ++slot) {
        // Each slot has its own try, so a failure on one is logged and the rest are still cleared.
        try {
            set(static_cast<std::uint32_t>(slot), 0);
        } catch (const std::exception& error) {
            write_log_record("{\"type\":\"watch_cleanup_error\",\"message\":" + json_escape(error.what()) + "}");
        }
    }
}

void clear_memory_watches(std::size_t armed)
{
    clear_memory_watches(armed, [](std::uint32_t slot, std::uint64_t address) { set_memory_watch(slot, address); });
}

AutomationJoystick open_automation_joystick()
{
    AutomationJoystick automation;
    automation.identifier = host::attach_virtual_gamepad("Tumblewick automation", nullptr, nullptr);
    if (automation.identifier == 0)
        throw_host_error();
    automation.joystick = host::open_virtual_joystick(automation.identifier);
    if (automation.joystick == nullptr) {
        // The message is copied before the cleanup, whose own host calls could replace it.
        const std::string error = host::host_error();
        host::detach_virtual_gamepad(automation.identifier);
        throw std::runtime_error(error);
    }
    if (!host::set_virtual_axis(automation.joystick, left_trigger, released_trigger) ||
        !host::set_virtual_axis(automation.joystick, right_trigger, released_trigger)) {
        const std::string error = host::host_error();
        close_automation_joystick(automation);
        throw std::runtime_error(error);
    }
    return automation;
}

void close_automation_joystick(AutomationJoystick& automation)
{
    if (automation.joystick != nullptr)
        host::close_virtual_joystick(automation.joystick);
    if (automation.identifier != 0)
        host::detach_virtual_gamepad(automation.identifier);
    automation = {};
}

// The callbacks copy the handle, not the AutomationJoystick, so they must not run after
// close_automation_joystick.
TimelineController automation_controller(const AutomationJoystick& automation)
{
    host::VirtualJoystick* joystick = automation.joystick;
    TimelineController controller;
    // Sets every button on each call, so at most one is down: holding 3 after 5 releases 5, and a
    // number outside 0 to 25, such as -1, releases all.
    controller.hold = [joystick](std::int32_t button) {
        for (int index = 0; index < virtual_buttons; ++index)
            if (!host::set_virtual_button(joystick, index, index == button))
                throw_host_error();
    };
    controller.stick = [joystick](std::int16_t x, std::int16_t y) {
        if (!host::set_virtual_axis(joystick, 0, x) || !host::set_virtual_axis(joystick, 1, y))
            throw_host_error();
    };
    controller.push = [] { host::update_joysticks(); };
    return controller;
}

} // namespace qorn
