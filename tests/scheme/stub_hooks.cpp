/*
 * Every native hook here logs an event through `record` into the shared `hooks`, then acts on the
 * guest registers as the test has scripted it. `native_frame_begin` picks the current
 * `frame_step`, which later events and `frame_increment` read. Menu layouts recorded in one frame
 * are kept in `hooks.presentations`, so that later frames can restore them in the same order.
 */
#include "stub_hooks.h"

#include <cstring>

#include <fmt/format.h>

namespace qorn::test {

StubHooks hooks;

void reset_hooks()
{
    hooks = StubHooks{};
    frame_step = FrameStep{};
}

FrameStep frame(bool logic, float delta, float interval)
{
    FrameStep step;
    step.logic = logic;
    step.delta = delta;
    step.interval = interval;
    step.phase = logic ? 0.0f : 0.5f;
    return step;
}

std::string HookEvent::summary() const
{
    // For example "platform 00001000 0.5 logic -"; `eip` and `eax` are left out, so a test checks
    // those on the event itself.
    return fmt::format("{} {:08X} {} {} {}", kind, address, delta, logic ? "logic" : "-",
                       capture ? "capture" : "-");
}

std::vector<std::string> summaries(const std::vector<HookEvent>& events)
{
    std::vector<std::string> lines;
    for (const HookEvent& event : events) {
        lines.push_back(event.summary());
    }
    return lines;
}

namespace {

void record(const char* kind, std::uint32_t address, const Cpu& cpu)
{
    hooks.events.push_back({kind, address, frame_step.delta, frame_step.logic,
                            frame_step.capture_presentation, cpu.eip, cpu.registers[eax]});
}

} // namespace

} // namespace qorn::test

namespace qorn {

using test::hooks;

// A bound routine with no stack arguments: completes the guest return as the native
// platform dispatcher does.
void native_platform(Cpu& cpu, Memory& memory, std::uint32_t routine)
{
    test::record("platform", routine, cpu);
    // The count goes up before the comparison, so it is at least 1 and a setting of 0 matches no
    // call. The matching call leaves eip, esp and eax untouched.
    if (++hooks.platform_calls == hooks.careless_platform_call) {
        return;
    }
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4;
    cpu.registers[eax] = hooks.platform_result;
}

void native_frame_begin(Cpu& cpu, Memory&, std::uint32_t loop_head)
{
    if (!hooks.frames.empty()) {
        // With two scripted frames, successive calls take indexes 0, 1, 1; the emptiness check
        // above keeps `size() - 1` from wrapping.
        frame_step = hooks.frames[std::min(hooks.next_frame, hooks.frames.size() - 1)];
        ++hooks.next_frame;
        // A logic frame records its layouts afresh; other frames keep the earlier ones to replay.
        if (frame_step.logic) {
            hooks.presentations.clear();
        }
        hooks.replay_position = 0;
    }
    test::record("frame_begin", loop_head, cpu);
}

void native_frame_wait(Cpu& cpu, Memory&)
{
    test::record("frame_wait", 0, cpu);
}

void native_menu_layout(Cpu& cpu, Memory&, std::uint32_t routine, bool record_state)
{
    if (routine == 0) {
        test::record("replay", 0, cpu);
        return;
    }
    if (record_state) {
        test::record("record", routine, cpu);
        test::Presentation presentation;
        presentation.routine = routine;
        presentation.registers = cpu.registers;
        presentation.flags = cpu.flags;
        hooks.presentations.push_back(presentation);
        return;
    }
    test::record("continue", routine, cpu);
    // `at` throws when a frame continues more layouts than were recorded.
    const test::Presentation& recorded = hooks.presentations.at(hooks.replay_position++);
    for (std::size_t r = 0; r < 8; ++r) {
        // The stack pointer stays the caller's own, since the recorded one belongs to an earlier
        // call.
        if (r != register_number(esp)) {
            cpu.registers[r] = recorded.registers[r];
        }
    }
    cpu.flags = recorded.flags;
}

__m128 frame_increment(__m128 increment)
{
    return _mm_mul_ps(increment, _mm_set1_ps(frame_step.delta));
}

float frame_rotation_snap(FloatingState&, Memory& memory, float step)
{
    if (step == 1.0f) {
        return std::bit_cast<float>(memory.load<std::uint32_t>(0x00080504));
    }
    return 0.25f;
}

} // namespace qorn
