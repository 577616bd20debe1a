/*
 * Holds one state block per thread and resets at three nested depths: the presentation slots,
 * those plus the clip samples, and both plus the logic-frame count.
 */
#include "hooks/presentation_state.h"

#include "hooks/clip_samples.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {
namespace {

thread_local PresentationState state;

} // namespace

PresentationState& presentation_state() { return state; }

bool presentation_held(const Memory& memory)
{
    // The mask 0x0A covers bits 0x02 and 0x08, so a flag byte of 0x08 holds and 0x05 does not.
    return (memory.load<std::uint8_t>(game_state_flags) & presentation_paused) != 0;
}

void reset_presentation_state()
{
    state.cameras = {};
    state.fov = {};
    state.shakes = {};
    state.world = {};
    // Keeps the list's storage for the next scene.
    state.text_boxes.entries.clear();
    state.text_boxes.serial = 0;
    state.text_boxes.phase = 0.0f;
    state.item_marks = {};
    state.step = {};
}

void reset_hook_thread_state()
{
    reset_presentation_state();
    clip_map().clear();
    clip_pruning_mark() = 0;
}

void reset_native_hook_state()
{
    reset_hook_thread_state();
    logic_frames = 0;
}

} // namespace qorn
