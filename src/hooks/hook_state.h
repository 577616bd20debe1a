#pragma once
// What the native game hooks keep in the kernel state of a run: the frame clock's accumulator,
// the stage clocks, the recorded menu presentations, the goal answers and the rolling-sound
// slots' bookkeeping. The clock fields that the kernel's own frame wait shares (started, site,
// scene copies, pacing schedule, frame counts) are members of the kernel state itself.
#include <array>
#include <cstdint>
#include <vector>

#include "runtime/processor.h"

namespace qorn {

// The game's answer to one goal query for one ball, as the fast path hands it on.
struct GoalAnswerSlot {
    std::uint8_t ready = 0;
    std::uint8_t pad0[3] = {};
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    std::uint8_t byte3 = 0;
    std::uint8_t pad1[3] = {};
};
static_assert(sizeof(GoalAnswerSlot) == 16);

inline constexpr std::size_t goal_balls = 8;
// Per ball: the slot of the first query routine, then that of the second.
using GoalAnswerSlots = std::array<GoalAnswerSlot, 2 * goal_balls>;
static_assert(sizeof(GoalAnswerSlots) == 256);

// A drawing routine of the game's menus whose calls are recorded on logic frames.
struct PresentationDescriptor {
    std::uint32_t site;
    std::uint32_t routine;
    std::uint32_t further[2];
    // Non-zero: the copied data is the routine's stack frame from esp; zero: its arguments.
    std::uint32_t frame_bytes;
    std::uint32_t argument_bytes;
};

inline constexpr std::size_t presentation_capacity = 16;
inline constexpr std::size_t presentation_bytes_limit = 776;

struct RecordedPresentation {
    const PresentationDescriptor* descriptor = nullptr;
    std::uint32_t flags = 0;
    GuestRegisters registers;
    std::array<std::uint8_t, presentation_bytes_limit> saved{};
};

struct GroupClock {
    double time = 0.0;
    std::int32_t frame = 0;
    bool valid = false;
};

inline constexpr std::size_t group_clock_limit = 4096;

// The hooks' side of one looping-sound slot; the voices and the active flag are the rolling
// sound player's.
struct RollingSlot {
    std::uint32_t expiry = 0;
    std::uint8_t mode = 0;
};

struct GameHookState {
    // Game time owed beyond the last step, and the fraction of a logic step accumulated.
    double clock_carry = 0.0;
    double clock_phase = 0.0;

    GoalAnswerSlots goal_slots{};
    bool goal_sampling_active = false;

    double stage_time = 0.0;
    // The stage frame counter expected next; 0xFFFFFFFF forces the exact value.
    std::uint32_t stage_frame = 0xFFFFFFFF;
    std::uint32_t group_base = 0;
    std::vector<GroupClock> group_clocks;

    std::array<RecordedPresentation, presentation_capacity> presentations{};
    std::uint32_t presentation_count = 0;
    std::uint32_t presentation_index = 0;

    std::array<RollingSlot, 8> rolling_slots{};
};

} // namespace qorn
