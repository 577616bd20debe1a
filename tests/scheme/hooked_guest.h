#pragma once
// The scheme's guest on a kernel state: translated fixture functions run in a guest thread
// under the scheduler and reach the real native hooks, with the scheduler's frame clock on a
// clock that only the frame wait moves. The platform routine of the fixtures is served by the
// state's platform callback, which notes what translated code hands it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu.h"
#include "support/guest_program.h"

namespace qorn::test {

struct HookEvent {
    std::uint32_t address = 0;
    float delta = 0;
    bool logic = false;
    bool capture = false;
    std::uint32_t eip = 0;
    std::uint32_t eax = 0;

    // "platform address delta logic capture", for comparing whole sequences.
    std::string summary() const;
};

std::vector<std::string> summaries(const std::vector<HookEvent>& events);

// The game's presentation routines that the fixture's two presentation routines stand for:
// captured at the entry (one stack argument), and at a boundary inside the routine (no bytes).
inline constexpr std::uint32_t entry_presentation = 0x002A9970;
inline constexpr std::uint32_t boundary_presentation = 0x001E0470;

struct HookedGuest : GuestProgram {
    // `rate`: the presentation's target rate; the wait paces the loop to it.
    explicit HookedGuest(std::uint32_t rate = 60);

    // Runs `body` in the boot thread, once per guest; what it throws is thrown again here.
    void in_thread(const std::function<void(Cpu&)>& body);
    // From inside the body: calls `address` as the native entry convention does.
    void call(Cpu& cpu, std::uint32_t address);

    std::uint32_t rate;
    std::vector<HookEvent> events;
    // What the platform routine leaves in eax.
    std::uint32_t platform_result = 1;
    // The platform call (counted from 1) that forgets to pop its return address; 0 for none.
    std::size_t careless_platform_call = 0;
    std::size_t platform_calls = 0;
};

} // namespace qorn::test
