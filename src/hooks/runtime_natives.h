#pragma once
// Small native operations on the kernel state that the runner calls: the draw-distance
// enhancement, the user's volume and a fixed-size status snapshot of renderer, window and
// audio. The rolling-sound hooks that translated code calls are declared for it in
// runtime/game_hooks.h.
#include <cstdint>

#include "kernel/state.h"

namespace qorn {

void set_unlimited_render_distance(Xbox::State& state, bool on);

// Hands the volume (0..1) to the audio output stream; muted sets 0. The state keeps `gain`
// also when it is refused.
void set_audio_gain(Xbox::State& state, float gain);

// Each group is zero when its source does not exist.
struct RuntimeStatus {
    // Interpreter totals: submissions and packets, draws and vertices; the presented frames;
    // the renderer the interpreter draws with (as a number), whether the window presents it;
    // the kernel's vertical-blank count.
    std::uint64_t graphics_totals[4];
    std::uint64_t presented_frames;
    std::uint64_t renderer_handle;
    std::uint64_t window_presentations;
    std::uint64_t vertical_blanks;
    // Resolution scale, antialiasing, anisotropy, unlimited render distance, upscaled movies,
    // upscaled interface art, texture bytes.
    std::uint64_t renderer[7];
    // Frames mixed, timed mixer passes, late mixer passes.
    std::uint64_t audio[3];
    std::uint8_t reserved[32];
};
static_assert(sizeof(RuntimeStatus) == 176);

RuntimeStatus runtime_status(const Xbox::State& state);

} // namespace qorn
