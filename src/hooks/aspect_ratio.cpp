/*
 * Switches the running game between three display aspects: it sets the host flags, rewrites the
 * layout values in guest memory, then runs the two guest refresh routines, which therefore find
 * the new values. The argument and stack checks come first, so a refusal there changes nothing.
 * The routines run on a copy of the thread's processor record, so its own registers stay as they
 * were while guest memory does change.
 */
#include "hooks/aspect_ratio.h"

#include <stdexcept>

#include "hooks/guest_frames.h"
#include "kernel/display_constants.h"
#include "kernel/guest_thread.h"
#include "runtime/exceptions.h"
#include "runtime/floating_scope.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t field_of_view_width = 0x00482FC8;
constexpr std::uint32_t refresh_frame = 0x40;

struct AspectValues {
    std::uint32_t ratio;
    std::uint32_t width;
    std::uint32_t field_of_view;
};

// Indexed by the aspect number. Rows 0 and 1 differ only in field_of_view; the widescreen byte
// also tells them apart.
constexpr AspectValues aspect_values[3] = {
    {0x3FE38E39, 0x44555555, 0x42A00400},
    {0x3FE38E39, 0x44555555, 0x42D55955},
    {0x40155555, 0x448C0000, 0x430C0200},
};

} // namespace

void change_game_aspect_ratio(Xbox::State& state, std::uint32_t aspect)
{
    if (aspect > 2)
        throw std::runtime_error("Invalid game aspect ratio");
    const Xbox::GuestThread* thread = state.current_thread;
    if (thread == nullptr || !guest_stack_has_room(state, thread->cpu.registers[esp], aspect_refresh_headroom))
        throw std::runtime_error("Change the game aspect ratio at a guest frame boundary");

    Cpu copy = thread->cpu;
    detach_diagnostics(copy);
    copy.checkpoint_hook = nullptr;
    copy.floating.loaded = 0;
    copy.floating.host_state = nullptr;
    const std::uint32_t e = copy.registers[esp];

    const bool widescreen = aspect != 0;
    const bool ultrawide = aspect == 2;
    state.host.widescreen = widescreen;
    state.host.ultrawide = ultrawide;
    for (const auto& each : state.threads)
        each->cpu.ultrawide = ultrawide;

    Memory& memory = state.memory;
    const AspectValues& values = aspect_values[aspect];
    memory.store<std::uint8_t>(Xbox::widescreen_byte_address, widescreen ? 1 : 0);
    memory.store<std::uint32_t>(Xbox::widescreen_ratio_address, values.ratio);
    memory.store<std::uint32_t>(Xbox::widescreen_width_address, values.width);
    Xbox::apply_ui_canvas(memory, ultrawide);
    memory.store<std::uint32_t>(field_of_view_width, values.field_of_view);

    FloatingScope guest(copy.floating);
    for (const std::uint32_t routine : aspect_refresh_routines) {
        copy.registers[esp] = e - refresh_frame;
        // Cleared on each pass so that the sentinel left by the first routine cannot satisfy the
        // check after the second.
        copy.eip = 0;
        memory.store<std::uint32_t>(e - refresh_frame, guest_return_sentinel);
        Xbox::invoke_guest_function(state, copy, routine);
        // A routine must pop its return address and nothing more, which leaves the stack pointer
        // at e - 0x3C.
        if (copy.eip != guest_return_sentinel || copy.registers[esp] != e - refresh_frame + 4)
            throw NativeBoundary(routine, "aspect refresh has an unexpected ABI");
    }
}

} // namespace qorn
