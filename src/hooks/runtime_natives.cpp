/*
 * Serves the rolling-sound hooks and applies or reads settings on the kernel state. A slot's mode
 * query releases leftover voices before the slot is reused, layer calls start or adjust voices,
 * and a stop call releases them, all through the player and audio engine held by the state. The
 * hooks find that state through the calling processor and have no effect when none is bound, while
 * the other functions are handed it directly.
 */
#include "hooks/runtime_natives.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <stdexcept>

#include "audio/rolling_sound.h"
#include "hooks/host_provider.h"
#include "kernel/guest_thread.h"
#include "nv2a/gpu.h"
#include "render/renderer.h"
#include "runtime/floating_scope.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t rolling_in_use_words = 0x00765708;
constexpr std::uint32_t rolling_curve = 0x0058174C;
constexpr std::uint32_t rolling_curve_bytes = 32;

std::uint8_t current_rolling_mode(const Xbox::State& state) { return state.host.classic_rolling_sound ? 1 : 0; }

// Fades the slot's current voices out and marks it free, when there is anything to release.
void release_slot(Xbox::State& state, std::uint32_t slot)
{
    RollingSoundPlayer* player = state.rolling_sound.get();
    if (player == nullptr || !state.audio_engine || player->active[slot] == 0)
        return;
    rolling_release_voices(*player, *state.audio_engine, slot);
}

} // namespace

// Gives 0 or 1 for the mode the slot runs in, or 2 when the slot is in use under a mode other than
// the one now set in the host. A slot in use keeps its recorded mode; the new one is stored by a
// call that finds its word zero. An unbound processor or a slot out of range gives 0.
std::uint32_t rolling_sound_mode(Cpu& cpu, std::uint32_t slot)
{
    Xbox::State* state = bound_state(cpu);
    if (state == nullptr || slot >= rolling_players)
        return 0;
    RollingSlot& bookkeeping = state->hooks.rolling_slots[slot];
    bookkeeping.expiry = 0;
    const std::uint8_t mode = current_rolling_mode(*state);
    // The words are 8 bytes apart: slot 3 is tested at 0x00765708 + 24 = 0x00765720.
    if (state->memory.load<std::uint32_t>(rolling_in_use_words + 8 * slot) != 0)
        return bookkeeping.mode != mode ? 2 : bookkeeping.mode;
    release_slot(*state, slot);
    bookkeeping.mode = mode;
    return mode;
}

void rolling_sound_layer(Cpu& cpu, std::uint32_t slot, std::uint32_t layer, std::uint32_t volume,
                         std::uint32_t request, bool play)
{
    Xbox::State* state = bound_state(cpu);
    if (state == nullptr)
        return;
    HostFloatingScope host(cpu.floating);
    if (slot >= rolling_players || layer >= rolling_layers)
        return;
    RollingSoundPlayer* player = rolling_sound_player(*state);
    if (player == nullptr)
        return;
    // The game's own curve, read whole on every update.
    std::array<std::uint8_t, rolling_curve_bytes> curve;
    std::memcpy(curve.data(), state->memory.access(rolling_curve, rolling_curve_bytes), rolling_curve_bytes);
    // The low byte of `request` is the curve position, capped at 127, and the next byte is a
    // signed strength: 0xFF90 gives 0x90 = 144, capped to 127, and 0xFF = -1.
    const double pitch = rolling_curve_value(curve, static_cast<float>(std::min<std::uint32_t>(request & 0xFF, 127)));
    const auto strength = static_cast<std::int32_t>(static_cast<std::int8_t>(request >> 8));
    if (play)
        rolling_trigger_voice(*player, *state->audio_engine, slot, layer, volume & 0xFF, strength, pitch);
    else
        rolling_adjust_voice(*player, *state->audio_engine, slot, layer, volume & 0xFF, strength, pitch);
}

void rolling_sound_stop(Cpu& cpu, std::uint32_t slot)
{
    Xbox::State* state = bound_state(cpu);
    if (state == nullptr)
        return;
    HostFloatingScope host(cpu.floating);
    if (slot < rolling_players)
        release_slot(*state, slot);
}

void set_unlimited_render_distance(Xbox::State& state, bool on)
{
    state.host.unlimited_render_distance = on;
    // Each thread's processor carries its own copy of the switch, so setting the host's alone
    // would leave existing threads on the old value.
    for (const auto& thread : state.threads)
        thread->cpu.unlimited_render_distance = on;
}

void set_audio_gain(Xbox::State& state, float gain)
{
    state.audio_gain = gain;
    if (!state.audio_engine)
        return;
    const float effective = state.host.muted ? 0.0f : gain;
    // A NaN makes both range comparisons false, so the finite test is what stops it.
    if (!std::isfinite(effective) || effective < 0.0f || effective > 1.0f)
        throw std::runtime_error("Audio gain must be 0..1");
    AudioEngine& engine = *state.audio_engine;
    // Without a stream the gain is just kept in the state.
    if (engine.stream == nullptr)
        return;
    if (!engine.output.set_gain(engine.stream, effective))
        throw std::runtime_error(engine.output.last_error());
}

RuntimeStatus runtime_status(const Xbox::State& state)
{
    // Zeroes the whole snapshot, reserved bytes included; the blocks below fill in what exists.
    RuntimeStatus status{};
    if (state.gpu) {
        const GpuStatistics& totals = state.gpu->statistics;
        status.graphics_totals[0] = totals.submissions;
        status.graphics_totals[1] = totals.packets;
        status.graphics_totals[2] = totals.draws;
        status.graphics_totals[3] = totals.vertices;
        status.presented_frames = totals.presented_frames;
        status.renderer_handle = reinterpret_cast<std::uintptr_t>(state.renderer);
        // The callback may be unset, so it is tested before the call; without it or without a
        // renderer the value is 0.
        status.window_presentations = state.renderer != nullptr && state.host.window_presentations
                                          ? state.host.window_presentations()
                                          : 0;
        status.vertical_blanks = state.vblank_count;
    }
    if (state.renderer != nullptr) {
        RendererStatus info;
        renderer_info(*state.renderer, info);
        status.renderer[0] = info.scale;
        status.renderer[1] = info.antialiasing;
        status.renderer[2] = info.anisotropy;
        status.renderer[3] = info.unlimited_render_distance;
        status.renderer[4] = info.upscaled_movies;
        status.renderer[5] = info.upscaled_hud;
        status.renderer[6] = info.texture_bytes;
    }
    if (state.audio_engine) {
        const AudioEngine& engine = *state.audio_engine;
        // The counters are loaded one by one, so the three need not belong to the same moment.
        status.audio[0] = engine.frames_mixed.load();
        status.audio[1] = engine.timed_chunks.load();
        status.audio[2] = engine.late_chunks.load();
    }
    return status;
}

} // namespace qorn
