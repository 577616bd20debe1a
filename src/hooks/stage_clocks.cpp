// The stage clocks: continuous animation time for the stage and for each animation group,
// which the game itself advances only by whole logic frames.
#include <bit>
#include <cstdint>

#include "hooks/host_provider.h"
#include "runtime/exceptions.h"
#include "runtime/floating_scope.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t stage_counter = 0x0072FF80;
constexpr std::uint32_t stage_flags = 0x0072FF9C;
// Either of the two bits is enough to hold the clocks.
constexpr std::uint8_t stage_holding = 0x1 | 0x4;
constexpr std::uint32_t first_group = 0x0072FF78;
constexpr std::uint32_t group_table = 0x00730130;
constexpr std::uint32_t group_record_size = 0xA4;
constexpr std::uint32_t group_divisor = 0x006C7F48;
// Where the game's own group clock would have stood.
constexpr std::uint32_t group_clock_site = 0x0007F5E2;
// Frames a group moves per logic frame, indexed by the low three bits of the first word of its
// record; negative steps play backwards.
constexpr std::int32_t playback_steps[8] = {1, 0, -1, 2, -2, 0, 0, 0};

bool stage_holds(const Memory& memory) { return (memory.load<std::uint8_t>(stage_flags) & stage_holding) != 0; }

void set_lane0(Cpu& cpu, unsigned xmm, float value)
{
    cpu.floating.xmm[xmm][0] = std::bit_cast<std::uint32_t>(value);
}

} // namespace

void native_stage_time(Cpu& cpu, Memory& memory)
{
    Xbox::State& state = require_host_provider(cpu, memory, cpu.eip, "stage clock");
    HostFloatingScope host(cpu.floating);
    GameHookState& hooks = state.hooks;
    const auto counter = std::bit_cast<std::int32_t>(memory.load<std::uint32_t>(stage_counter));
    const bool hold = stage_holds(memory);
    double t;
    // stage_frame is the counter value predicted by the previous call. Any other value means that
    // the game has set the counter itself, and the clock restarts from it.
    if (static_cast<std::uint32_t>(counter) != hooks.stage_frame) {
        t = counter;
        hooks.stage_time = t;
    } else if (hold) {
        t = hooks.stage_time;
    } else {
        t = hooks.stage_time + frame_step.delta;
        hooks.stage_time = t;
    }
    // A logic frame that is not held is expected to raise the counter by one before the next call.
    // With delta 0.5, counters 10 (logic), 11, 11 (logic) and 12 give times 10, 10.5, 11 and 11.5.
    hooks.stage_frame = static_cast<std::uint32_t>(counter) + (!hold && frame_step.logic ? 1 : 0);
    set_lane0(cpu, 0, static_cast<float>(t));
}

void native_stage_group_time(Cpu& cpu, Memory& memory)
{
    Xbox::State& state = require_host_provider(cpu, memory, cpu.eip, "stage group clock");
    HostFloatingScope host(cpu.floating);
    GameHookState& hooks = state.hooks;
    const std::uint32_t base = memory.load<std::uint32_t>(first_group);
    const std::uint32_t count = memory.load<std::uint32_t>(memory.load<std::uint32_t>(group_table) + 8);
    // A new array address or count makes the stored clocks meaningless, so all of them restart as
    // invalid. The bound is checked before allocation because the count comes from guest memory.
    if (base != hooks.group_base || hooks.group_clocks.size() != count) {
        if (count > group_clock_limit)
            throw NativeBoundary(group_clock_site, "stage animation group count exceeds its bound");
        hooks.group_clocks.assign(count, GroupClock{});
        hooks.group_base = base;
    }
    const std::uint32_t record = cpu.registers[esi];
    const std::uint32_t offset = record - base;
    // The record pointer comes from a guest register and has to fall on a record start within the
    // array before it may select a clock.
    if (record < base || offset % group_record_size != 0 || offset / group_record_size >= count)
        throw NativeBoundary(group_clock_site, "stage animation clock is outside its group array");

    const std::int32_t step = stage_holds(memory) ? 0 : playback_steps[memory.load<std::uint32_t>(record) & 7];
    const auto frame = std::bit_cast<std::int32_t>(memory.load<std::uint32_t>(record + 4));
    GroupClock& clock = hooks.group_clocks[offset / group_record_size];
    double t;
    // Time runs on only if the group's frame moved exactly as its step predicts; a loop or jump
    // takes over the game's frame. With step -1 and delta 0.5, time 20 at frame 20 becomes 19.5
    // when a logic frame reads 19.
    if (clock.valid && frame == clock.frame + (frame_step.logic ? step : 0))
        t = step * static_cast<double>(frame_step.delta) + clock.time;
    else
        t = frame;
    clock = GroupClock{t, frame, true};
    const double divisor = std::bit_cast<float>(memory.load<std::uint32_t>(group_divisor));
    set_lane0(cpu, 2, static_cast<float>(t / divisor));
}

} // namespace qorn
