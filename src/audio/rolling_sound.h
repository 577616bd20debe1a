#pragma once
// The classic rolling sound: for each of up to 8 players, three looping layers played from
// the recordings of the game's sound bank, at the pitch of the game's own curve and the gain
// of the game's level values. The game hooks that replace the game's rolling-sound routines
// drive it from the guest thread.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/audio_engine.h"

namespace qorn {

namespace Xbox {
class State;
}

inline constexpr std::uint32_t rolling_players = 8;
inline constexpr std::uint32_t rolling_layers = 3;

using RollingRecordings = std::array<std::vector<std::int16_t>, rolling_layers>;

struct RollingSoundPlayer {
    // Mono 16-bit PCM at 44100 Hz, one per layer.
    RollingRecordings recordings;
    // Two voices per layer, used in turn so that the voice fading out is never the one that
    // starts; handle 0 until created.
    struct LayerVoices {
        std::uint32_t handle[2] = {};
        std::uint32_t current = 0;
    };
    LayerVoices layers[rolling_players][rolling_layers];
    std::uint8_t active[rolling_players] = {};
};

// Null while the game has no audio engine; otherwise the player, created with its
// recordings loaded from the mounted disc on first use.
RollingSoundPlayer* rolling_sound_player(Xbox::State& state);

// The game's pitch curve at `x`: keys of 16 bytes {s32 x, f32 value, f32 incoming slope,
// f32 outgoing slope}, x = 0xFFFF ending the curve, evaluated as cubic Hermite segments.
double rolling_curve_value(std::span<const std::uint8_t> keys, float x);

// The voice in `slot`, created on first use as a loop over the layer's recording.
std::uint32_t ensure_rolling_voice(RollingSoundPlayer& player, AudioEngine& engine, std::uint32_t layer,
                                   std::uint32_t& slot);

// Starts the layer afresh on its other voice with a short crossfade.
void rolling_trigger_voice(RollingSoundPlayer& player, AudioEngine& engine, std::uint32_t player_index,
                           std::uint32_t layer, std::uint32_t level, std::int32_t strength,
                           double pitch_value);
// Follows the game's level and pitch on the layer's current voice; nothing for a player that
// is not active.
void rolling_adjust_voice(RollingSoundPlayer& player, AudioEngine& engine, std::uint32_t player_index,
                          std::uint32_t layer, std::uint32_t level, std::int32_t strength,
                          double pitch_value);

// Fades the player's current voices out over the stop's 1440 frames and marks it inactive.
void rolling_release_voices(RollingSoundPlayer& player, AudioEngine& engine, std::uint32_t player_index);

// The gain of a level and strength, and the playback frequency of a curve value (8192 plays
// a recording at its own rate).
float rolling_gain(std::uint32_t level, std::int32_t strength);
std::uint32_t rolling_frequency(double pitch_value);

} // namespace qorn
