#pragma once
// Stand-ins for the native game hooks that patched sites call, which record what translated
// code hands them and play a frame clock that the test scripts.
#include <cstdint>
#include <string>
#include <vector>

#include "cpu.h"

namespace qorn::test {

struct HookEvent {
    std::string kind; // "platform", "frame_begin", "frame_wait", "replay", "record", "continue"
    std::uint32_t address = 0;
    float delta = 0;
    bool logic = false;
    bool capture = false;
    std::uint32_t eip = 0;
    std::uint32_t eax = 0;

    // "kind address delta logic capture", for comparing whole sequences.
    std::string summary() const;
};

struct Presentation {
    std::uint32_t routine = 0;
    GuestRegisters registers;
    std::uint32_t flags = 0;
};

struct StubHooks {
    std::vector<HookEvent> events;
    // The frame step that each frame begin sets, in order; the last one repeats.
    std::vector<FrameStep> frames;
    std::size_t next_frame = 0;
    std::vector<Presentation> presentations;
    std::size_t replay_position = 0;
    // What the platform routine leaves in eax.
    std::uint32_t platform_result = 1;
    // The platform call (counted from 1) that forgets to pop its return address; 0 for none.
    std::size_t careless_platform_call = 0;
    std::size_t platform_calls = 0;
};

// One per test program; every test that uses it starts with `reset_hooks`, which also puts
// `frame_step` back to the values of a fresh thread.
extern StubHooks hooks;
void reset_hooks();

// A frame step as the frame clock would set it.
FrameStep frame(bool logic, float delta, float interval);

std::vector<std::string> summaries(const std::vector<HookEvent>& events);

} // namespace qorn::test
