/*
 * Snapshots the registers, flags and stack bytes of menu drawing calls into a shared list, then
 * calls the same routines again from that list. The one entry point picks between three steps:
 * append a record, replay the whole list, or reload a record from inside a replayed routine. The
 * replay loop publishes its position in `presentation_index`, and the reload step reads it to find
 * the record that belongs to the running routine.
 */
#include "hooks/menu_layout.h"

#include <algorithm>
#include <cstring>

#include "hooks/guest_frames.h"
#include "hooks/host_provider.h"
#include "kernel/guest_thread.h"
#include "runtime/exceptions.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

// Gap in bytes between the caller's stack pointer and the one a replayed routine starts on. With
// the largest recorded frame, 776 bytes, it makes 1800, the headroom tested before a replay.
constexpr std::uint32_t replay_frame = 1024;

const PresentationDescriptor& descriptor_at(std::uint32_t site)
{
    const auto row = std::find_if(presentation_descriptors.begin(), presentation_descriptors.end(),
                                  [site](const PresentationDescriptor& d) { return d.site == site; });
    if (row == presentation_descriptors.end())
        throw NativeBoundary(site, "unknown frame presentation");
    return *row;
}

std::uint32_t saved_bytes(const PresentationDescriptor& row)
{
    return row.frame_bytes > 0 ? row.frame_bytes : row.argument_bytes;
}

void record_presentation(GameHookState& hooks, const Cpu& cpu, const Memory& memory, std::uint32_t site)
{
    const PresentationDescriptor& row = descriptor_at(site);
    if (hooks.presentation_count == presentation_capacity)
        throw NativeBoundary(site, "frame presentation capacity exhausted");
    // A row with a frame is saved from the stack pointer itself; for the others the return address
    // lies at esp and the arguments start at esp + 4. With esp at 0x1000 and 4 argument bytes,
    // 0x1004 to 0x1007 are saved.
    const std::uint32_t from = row.frame_bytes > 0 ? cpu.registers[esp] : cpu.registers[esp] + 4;
    const std::uint32_t size = saved_bytes(row);
    RecordedPresentation& entry = hooks.presentations[hooks.presentation_count];
    if (size > 0)
        std::memcpy(entry.saved.data(), memory.access(from, size), size);
    entry.descriptor = &row;
    entry.flags = cpu.flags;
    entry.registers = cpu.registers;
    ++hooks.presentation_count;
}

void replay_presentations(Xbox::State& state, Cpu& cpu)
{
    GameHookState& hooks = state.hooks;
    RegisterRestore restore(cpu);
    const GuestRegisters registers = cpu.registers;
    if (hooks.presentation_count == 0) {
        hooks.presentation_index = 0;
        return;
    }
    const std::uint32_t e = cpu.registers[esp];
    if (!guest_stack_has_room(state, e, presentation_stack_headroom))
        throw NativeBoundary(cpu.eip, "frame presentation exhausted its guest stack");
    Memory& memory = state.memory;
    for (hooks.presentation_index = 0; hooks.presentation_index < hooks.presentation_count;
         ++hooks.presentation_index) {
        const RecordedPresentation& entry = hooks.presentations[hooks.presentation_index];
        const PresentationDescriptor& row = *entry.descriptor;
        memory.store<std::uint32_t>(e - replay_frame, guest_return_sentinel);
        // A routine with a frame starts on the caller's registers, because its recorded ones are
        // loaded later by `continue_presentation`; one without a frame needs them at entry.
        cpu.registers = row.frame_bytes > 0 ? registers : entry.registers;
        cpu.flags = entry.flags;
        cpu.registers[esp] = e - replay_frame;
        cpu.eip = 0;
        if (row.frame_bytes == 0 && row.argument_bytes > 0)
            std::memcpy(memory.access(e - replay_frame + 4, row.argument_bytes), entry.saved.data(),
                        row.argument_bytes);
        Xbox::invoke_guest_function(state, cpu, row.routine);
        // The routine must come back to the sentinel with only its return address popped, hence
        // the + 4; one that also pops its arguments is refused.
        if (cpu.eip != guest_return_sentinel || cpu.registers[esp] != e - replay_frame + 4)
            throw NativeBoundary(row.routine, "original frame presentation has an unexpected ABI");
    }
}

void continue_presentation(GameHookState& hooks, Cpu& cpu, Memory& memory, std::uint32_t site)
{
    const PresentationDescriptor& row = descriptor_at(site);
    if (hooks.presentation_index >= hooks.presentation_count
        || hooks.presentations[hooks.presentation_index].descriptor != &row)
        throw NativeBoundary(site, "drawing continuation has another controller state");
    const RecordedPresentation& entry = hooks.presentations[hooks.presentation_index];
    // The live stack pointer survives the reload: the replayed frame may lie at another address
    // than the recorded one, and the saved bytes are copied there.
    const std::uint32_t stack = cpu.registers[esp];
    cpu.registers = entry.registers;
    cpu.registers[esp] = stack;
    cpu.flags = entry.flags;
    if (row.frame_bytes > 0)
        std::memcpy(memory.access(stack, row.frame_bytes), entry.saved.data(), row.frame_bytes);
}

} // namespace

void native_menu_layout(Cpu& cpu, Memory& memory, std::uint32_t site, bool record)
{
    Xbox::State& state = require_host_provider(cpu, memory, cpu.eip, "menu drawing");
    if (site == 0)
        replay_presentations(state, cpu);
    else if (record)
        record_presentation(state.hooks, cpu, memory, site);
    else
        continue_presentation(state.hooks, cpu, memory, site);
}

} // namespace qorn
