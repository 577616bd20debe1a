#pragma once
// The controller timeline of an automated run (--input): button presses and left-stick
// positions at ticks of the game loop, and waits for a guest value, played through a virtual
// controller that the input service reads like a connected one.
//
// The file is text of at most 1 MiB. Empty lines and lines starting with "#" are skipped. A
// step line is "TICK BUTTON [X Y]": the step applies TICK ticks after the last satisfied wait
// (or the start), holds BUTTON and moves the stick to X, Y (-1 to 1, up is positive Y). A
// wait line is "wait32 ADDRESS MASK VALUE [BUTTON]" in hexadecimal: the timeline waits until
// the guest word at ADDRESS, masked, equals VALUE, pulsing BUTTON meanwhile. Buttons: a b x
// y back start up down left right none.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace qorn {

class Memory;

inline constexpr std::uint64_t timeline_file_limit = 1048576;
inline constexpr std::size_t timeline_entry_limit = 4096;
// While a wait is not met its button is held for the first 12 ticks of every 60.
inline constexpr std::uint64_t wait_pulse_period = 60;
inline constexpr std::uint64_t wait_pulse_held = 12;

struct TimelineEntry {
    std::uint64_t tick = 0;
    std::int32_t button = -1;
    std::int16_t stick_x = 0;
    std::int16_t stick_y = 0;
    std::uint8_t is_wait = 0;
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
};

// What playback does to the controller: hold one button (-1: none), move the left stick, and
// hand the changes to the window library before the tick ends.
struct TimelineController {
    std::function<void(std::int32_t button)> hold;
    std::function<void(std::int16_t x, std::int16_t y)> stick;
    std::function<void()> push;
};

struct ControllerTimeline {
    std::vector<TimelineEntry> entries;
    std::uint64_t cursor = 0;
    std::uint64_t base_tick = 0;
    std::uint64_t wait_start = 0;
    std::uint64_t waits_done = 0;
    std::uint8_t in_wait = 0;
    std::int32_t held_button = -1;

    bool complete() const { return cursor >= entries.size(); }
};

// The entries of a timeline text; every refusal is a runtime error with the message of its
// fault.
std::vector<TimelineEntry> parse_controller_timeline(std::string_view text);
// The same for a file, with the size limit checked first.
std::vector<TimelineEntry> read_controller_timeline(const std::filesystem::path& path);

// One tick `tick` of the game loop: plays entries from the cursor until one must wait.
// Waits read their guest word through `memory` (an unmapped word raises the memory fault).
void play_controller_timeline(ControllerTimeline& timeline, std::uint64_t tick, const Memory& memory,
                              const TimelineController& controller);

} // namespace qorn
