#pragma once
// The game's graphics library in a guest program: its setup helpers as guest functions that
// succeed, the device and push-buffer ring words its start reads, and its replaced routines
// called the way translated code calls them, through the native platform entry.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "support/guest_program.h"

namespace qorn::test {

// The library's own helpers that its start calls, with the argument bytes each removes.
inline constexpr std::pair<std::uint32_t, std::uint32_t> graphics_setup_helpers[] = {
    {0x320410, 0}, {0x322830, 0}, {0x322B40, 4}, {0x31D5C0, 4},  {0x31DC00, 8},
    {0x322940, 0}, {0x31AF10, 24}, {0x31D990, 4}, {0x31D9E0, 4}, {0x321BA0, 24}};

inline constexpr std::uint32_t graphics_ring_start = 0x00200000;
inline constexpr std::uint32_t graphics_ring_end = 0x00210000;
// A 640x480 presentation with 32-bit colour and automatic 24-bit depth.
inline constexpr std::uint32_t presentation_parameters = guest_scratch;

// Before `start`: the setup helpers as guest functions that return success.
void add_graphics_setup_helpers(GuestProgram& p);

// After `start`: the device pointer, the empty push-buffer ring and the presentation
// parameters, with the renderer the library creates on the offscreen video driver.
void place_graphics_device(KernelFixture& p);

// From inside a guest body: the library routine `name` with stdcall `arguments`, called on
// the device; returns eax.
std::uint32_t call_graphics(GuestProgram& p, Cpu& cpu, std::string_view name,
                            std::initializer_list<std::uint32_t> arguments);

inline std::uint32_t start_graphics_library(GuestProgram& p, Cpu& cpu)
{
    return call_graphics(p, cpu, "D3D_Initialize", {presentation_parameters});
}

} // namespace qorn::test
