#pragma once
// The kernel state that the hook tests run on: 64 MiB of guest RAM with the game's data at the
// game's addresses, a processor record bound by the state, and the frame step and per-thread
// hook state put back after every test.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hooks/presentation_state.h"
#include "runtime/exceptions.h"
#include "runtime/processor.h"
#include "support/error_text.h"
#include "support/guest_program.h"
#include "support/kernel_state_fixture.h"

namespace qorn::test {

inline std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float value_of(std::uint32_t pattern) { return std::bit_cast<float>(pattern); }

inline FrameStep step_of(float delta, float phase, bool logic, float previous_phase = 0.0f)
{
    return FrameStep{delta, phase, logic, delta, false, previous_phase};
}

// The end of a hand-written routine: pops its return address into eip.
inline void return_to_caller(Cpu& cpu, Memory& memory)
{
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4;
}

// Clears the calling thread's frame step and hook state on both ends of a test.
class HookTest : public ::testing::Test {
protected:
    HookTest() { clear(); }
    ~HookTest() override { clear(); }

    static void clear()
    {
        frame_step = FrameStep{};
        reset_native_hook_state();
    }
};

// A kernel state outside the scheduler: no current guest thread, a stack at the top of RAM.
struct HookState : KernelFixture {
    HookState()
    {
        build();
        cpu.registers[esp] = guest_stack_top;
    }

    float load_f32(std::uint32_t address) { return value_of(load32(address)); }
    void store_f32(std::uint32_t address, float value) { store32(address, bits(value)); }
    std::uint8_t* bytes(std::uint32_t address, std::uint32_t size) { return memory->access(address, size); }
};

} // namespace qorn::test

namespace qorn::test {

// The address and text of the NativeBoundary that `action` raises; address 0 and "none" when
// it raises none.
template <class Action> std::pair<std::uint32_t, std::string> boundary_of(Action&& action)
{
    try {
        action();
    } catch (const NativeBoundary& boundary) {
        return {boundary.address, boundary.what()};
    }
    return {0, "none"};
}

// What `boundary_of` gives for a refusal at `address` with `text`.
inline std::pair<std::uint32_t, std::string> boundary(std::uint32_t address, const std::string& text)
{
    return {address, fmt::format("Native boundary at 0x{:08X}: {}", address, text)};
}

} // namespace qorn::test
