/*
 * Sets up a guest program for the graphics library's native routines and calls them on the calling
 * body's own stack. The helper stubs go into the function table, which start builds, so they must
 * be added before it.
 */
#include "support/graphics_library.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "nv2a/graphics_bridge.h"
#include "runtime/game_hooks.h"
#include "runtime/native_bindings.h"
#include "support/private_display.h"

namespace qorn::test {

namespace g = graphics_globals;

void add_graphics_setup_helpers(GuestProgram& p)
{
    // The second number becomes the stub's pop count: a helper listed with 24 returns with esp
    // raised by 28, its return address and six argument words.
    for (auto [address, bytes] : graphics_setup_helpers)
        p.function_at(address, [](Cpu& cpu) { cpu.registers[eax] = 0; }, bytes);
}

void place_graphics_device(KernelFixture& p)
{
    if (!use_video_driver("offscreen"))
        throw std::runtime_error("the offscreen video driver cannot be chosen");
    p.store32(g::device_pointer, g::device);
    p.store32(g::ring_start, graphics_ring_start);
    p.store32(g::ring_end, graphics_ring_end);
    p.store32(g::write_position, graphics_ring_start);
    const std::uint32_t presentation[17] = {640, 480, 30, 0, 17, 0, 0, 0, 1, 42};
    for (std::uint32_t i = 0; i < 17; ++i)
        p.store32(presentation_parameters + 4 * i, presentation[i]);
}

std::uint32_t call_graphics(GuestProgram& p, Cpu& cpu, std::string_view name,
                            std::initializer_list<std::uint32_t> arguments)
{
    const NativeBinding* row = native_bindings.data();
    while (row != native_bindings.data() + native_bindings.size() && row->name != name)
        ++row;
    // An unknown name throws before the guest stack is touched.
    if (row == native_bindings.data() + native_bindings.size())
        throw std::logic_error("no native routine " + std::string(name));
    const std::vector<std::uint32_t> words(arguments);
    // Pushed last to first, so that the first argument lies directly above the return address.
    for (std::size_t i = words.size(); i-- > 0;) {
        cpu.registers[esp] -= 4;
        p.store32(cpu.registers[esp], words[i]);
    }
    cpu.registers[esp] -= 4;
    p.store32(cpu.registers[esp], guest_return_address);
    const std::uint32_t resume = cpu.eip;
    cpu.registers[ecx] = g::device;
    native_platform(cpu, *p.memory, static_cast<std::uint32_t>(row->address));
    // Only eip is put back; esp balances only if the routine removes its own arguments.
    cpu.eip = resume;
    return cpu.registers[eax];
}

} // namespace qorn::test
