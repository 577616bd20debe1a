/*
 * Turns a level, a strength and a curve value into gain and frequency on looping voices, two for
 * each player and layer. rolling_sound_player builds the shared RollingSoundPlayer once and keeps
 * it in the state. A trigger fades the current voice, flips to the other one, creates it if its
 * handle is still 0 and marks the player active. Adjustments then steer the current voice until a
 * release fades it and clears the mark. Curve, gain and frequency are plain calculations that
 * touch no voice; a short table or a non-finite curve result ends in a runtime error.
 */
#include "audio/rolling_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "audio/rolling_recordings.h"
#include "kernel/state.h"

namespace qorn {
namespace {

constexpr std::size_t curve_key_bytes = 16;
constexpr std::int32_t curve_end = 0xFFFF;
constexpr std::uint32_t recording_rate = 44100;
// 30 ms and 5 ms at the output rate.
constexpr std::uint32_t fade_out_frames = 1440;
constexpr std::uint32_t fade_in_frames = 240;

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

struct CurveKey {
    std::int32_t x;
    float value;
    float incoming;
    float outgoing;
};

CurveKey curve_key(std::span<const std::uint8_t> keys, std::size_t index)
{
    // Bounds: callers check that key `index` lies inside the span.
    CurveKey key;
    std::memcpy(&key.x, keys.data() + curve_key_bytes * index, 4);
    std::memcpy(&key.value, keys.data() + curve_key_bytes * index + 4, 4);
    std::memcpy(&key.incoming, keys.data() + curve_key_bytes * index + 8, 4);
    std::memcpy(&key.outgoing, keys.data() + curve_key_bytes * index + 12, 4);
    return key;
}

bool has_key(std::span<const std::uint8_t> keys, std::size_t index)
{
    // The whole key has to fit, not just its start: key 1 needs 32 bytes.
    return keys.size() >= curve_key_bytes * (index + 1);
}

RollingSoundPlayer::LayerVoices& layer_voices(RollingSoundPlayer& player, std::uint32_t player_index,
                                              std::uint32_t layer)
{
    if (player_index >= rolling_players || layer >= rolling_layers)
        fail("Invalid rolling sound player or layer");
    return player.layers[player_index][layer];
}

} // namespace

RollingSoundPlayer* rolling_sound_player(Xbox::State& state)
{
    if (!state.audio_engine)
        return nullptr;
    if (state.rolling_sound)
        return state.rolling_sound.get();
    if (!state.disc)
        fail("Classic rolling sound requires the mounted game disc");
    // Filled before it is stored in the state: if loading throws, the state still holds no player
    // and the next call tries again.
    auto player = std::make_unique<RollingSoundPlayer>();
    load_rolling_recordings(*player, *state.disc);
    state.rolling_sound = std::move(player);
    return state.rolling_sound.get();
}

double rolling_curve_value(std::span<const std::uint8_t> keys, float x)
{
    // One key is enough for an x below it; the second is demanded after that early return.
    if (!has_key(keys, 0))
        fail("Rolling curve exceeds its table");
    const CurveKey first = curve_key(keys, 0);
    if (x < static_cast<float>(first.x))
        return first.value;
    if (!has_key(keys, 1))
        fail("Rolling curve exceeds its table");

    std::size_t segment = 1;
    if (x > static_cast<float>(curve_key(keys, 1).x)) {
        if (curve_key(keys, 1).x == curve_end)
            fail("Rolling curve has no segment");
        // A terminator selects the last segment before it, which is then evaluated past its end.
        for (std::size_t k = 1;; ++k) {
            // Keys at 0, 10, 20 and a terminator with x = 25: k = 1 sees 20 and goes on, k = 2
            // sees the terminator, so segment 2 runs from 10 to 20 and t becomes 1.5.
            if (!has_key(keys, k + 1))
                fail("Rolling curve exceeds its table");
            const CurveKey next = curve_key(keys, k + 1);
            if (next.x == curve_end) {
                segment = k;
                break;
            }
            if (x <= static_cast<float>(next.x)) {
                segment = k + 1;
                break;
            }
        }
    }

    const CurveKey from = curve_key(keys, segment - 1);
    const CurveKey to = curve_key(keys, segment);
    const double start = static_cast<float>(from.x);
    const double d = static_cast<double>(static_cast<float>(to.x)) - start;
    // Two keys at one x would divide by zero.
    if (d == 0.0)
        fail("Rolling curve has a segment of zero length");
    const double t = (x - start) / d;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // t = 0 gives from.value and t = 1 gives to.value, so neighbouring segments meet at their
    // shared key. The slopes are per unit of x while t spans 0 to 1, hence the factor d.
    const double value = from.value * (2 * t3 - 3 * t2 + 1) + to.value * (3 * t2 - 2 * t3)
        + d * (from.outgoing * (t3 - 2 * t2 + t) + to.incoming * (t3 - t2));
    if (!std::isfinite(value))
        fail("Rolling curve value is not finite");
    return value;
}

float rolling_gain(std::uint32_t level, std::int32_t strength)
{
    if (level == 0 || strength <= 0)
        return 0.0f;
    // A strength of at least 1 keeps this at 1 or more, so the division below is defined. Strength
    // 40 gives 60, and level 90 then 40 * 90 / 60 = 60, a gain of (60 / 127)^2.15 or about 0.20.
    // From strength 85 up the divisor stays at 127.
    const float scaled = std::floor(std::min(1.5f * static_cast<float>(strength), 127.0f));
    const double ratio = static_cast<double>(strength) * level / scaled;
    return static_cast<float>(std::pow(std::min(ratio, 127.0) / 127.0, 2.15));
}

std::uint32_t rolling_frequency(double pitch_value)
{
    // A curve value of 4096 gives 22050 Hz, half the recording's rate.
    const double hertz = pitch_value * recording_rate / 8192.0;
    // Clamped before rounding: rounding a value outside the integer range is undefined.
    if (!std::isfinite(hertz))
        fail("Rolling curve value is not finite");
    return static_cast<std::uint32_t>(std::lround(std::clamp(hertz, 100.0, 200000.0)));
}

std::uint32_t ensure_rolling_voice(RollingSoundPlayer& player, AudioEngine& engine, std::uint32_t layer,
                                   std::uint32_t& slot)
{
    if (slot != 0)
        return slot;
    if (layer >= rolling_layers)
        fail("Invalid rolling sound player or layer");
    const std::vector<std::int16_t>& recording = player.recordings[layer];
    const AudioFormat format{audio_format_pcm, 1, 2, 16, 0, recording_rate};
    const std::uint32_t handle = engine.create_audio_voice(format, false, audio_none);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(recording.data()),
                                              recording.size() * sizeof(std::int16_t));
    engine.bind_voice_data(handle, bytes, 0);
    engine.set_voice_region(handle, true, 0, static_cast<std::uint32_t>(bytes.size() & ~std::size_t{1}));
    engine.set_voice_headroom(handle, 0);
    const MixBinVolume centre{2, 0};
    engine.set_voice_mix_bins(handle, {&centre, 1}, false);
    // Written last, so a throw during the set-up leaves the slot at 0 and not at a half-configured
    // voice.
    slot = handle;
    return handle;
}

void rolling_trigger_voice(RollingSoundPlayer& player, AudioEngine& engine, std::uint32_t player_index,
                           std::uint32_t layer, std::uint32_t level, std::int32_t strength,
                           double pitch_value)
{
    RollingSoundPlayer::LayerVoices& voices = layer_voices(player, player_index, layer);
    // The voice that was current until now. It is 0 on a layer's first trigger and may have
    // stopped by itself later; in both cases there is nothing to fade.
    const std::uint32_t fading = voices.handle[voices.current];
    if (fading != 0 && engine.voice_status(fading) != 0)
        engine.set_voice_ramp(fading, 0.0f, fade_out_frames, true);
    // current starts at 0, so a layer's first trigger creates and plays voice 1. A trigger that
    // follows the previous one within 1440 frames takes back a voice that is still fading, and the
    // stop below cuts it short.
    voices.current = 1 - voices.current;
    const std::uint32_t handle = ensure_rolling_voice(player, engine, layer, voices.handle[voices.current]);
    // Silent at once: the mixer may render between these calls.
    engine.stop_voice(handle);
    engine.set_voice_position(handle, 0);
    engine.set_voice_ramp(handle, 0.0f, 0, false);
    engine.set_voice_frequency(handle, rolling_frequency(pitch_value));
    engine.play_voice(handle, true);
    engine.set_voice_ramp(handle, rolling_gain(level, strength), fade_in_frames, false);
    player.active[player_index] = 1;
}

void rolling_adjust_voice(RollingSoundPlayer& player, AudioEngine& engine, std::uint32_t player_index,
                          std::uint32_t layer, std::uint32_t level, std::int32_t strength,
                          double pitch_value)
{
    // A player index out of range is ignored like an inactive player, while a bad layer still
    // throws in layer_voices.
    if (player_index >= rolling_players || player.active[player_index] == 0)
        return;
    const RollingSoundPlayer::LayerVoices& voices = layer_voices(player, player_index, layer);
    const std::uint32_t handle = voices.handle[voices.current];
    // The active mark is shared by the player's three layers, so a layer that was not triggered
    // yet can still be without a voice here.
    if (handle == 0)
        return;
    engine.set_voice_ramp(handle, rolling_gain(level, strength), fade_in_frames, false);
    engine.set_voice_frequency(handle, rolling_frequency(pitch_value));
}

void rolling_release_voices(RollingSoundPlayer& player, AudioEngine& engine, std::uint32_t player_index)
{
    // Requires player_index below rolling_players. Handles and current stay as they are, so the
    // next trigger reuses these voices.
    for (const RollingSoundPlayer::LayerVoices& voices : player.layers[player_index]) {
        const std::uint32_t handle = voices.handle[voices.current];
        if (handle != 0)
            engine.set_voice_ramp(handle, 0.0f, fade_out_frames, true);
    }
    player.active[player_index] = 0;
}

} // namespace qorn
