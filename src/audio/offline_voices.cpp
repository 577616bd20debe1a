// The voice operations that the tool's offline audio check drives besides the guest's: whole
// payloads decoded at once, voices given their own copy of samples or a new format, routing
// into mix buses, 3D adjustments, the headroom of a mix bin, and mixing on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio/audio_engine.h"
#include "audio/voice_access.h"

namespace qorn {
namespace {

using namespace voice_access;

constexpr float centre_gain_limit = 3.1622777f;
constexpr std::uint32_t largest_bin_headroom = 31;

// Finite, not negative (negative zero is), and at most `limit`.
bool within(float value, float limit)
{
    return std::isfinite(value) && !(value < 0.0f) && value <= limit;
}

bool is_filter(float value) { return std::isfinite(value) && !(value < 0.0f) && value < 1.0f; }

bool is_valid(const Audio3dAdjustment& a)
{
    return within(a.gain, 1.0f) && within(a.left, 1.0f) && within(a.right, 1.0f)
        && within(a.front_crosstalk, 1.0f) && within(a.rear_crosstalk, 1.0f)
        && within(a.centre_gain, centre_gain_limit) && within(a.reverb_send, centre_gain_limit)
        && is_filter(a.direct_filter) && is_filter(a.reverb_filter) && std::isfinite(a.doppler)
        && a.doppler > 0.0;
}

std::uint32_t narrow(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

} // namespace

std::vector<float> decode_audio_payload(const AudioFormat& format, std::span<const std::uint8_t> payload)
{
    validate_audio_format(format, false);
    if (payload.size() % format.block_align != 0)
        fail("Audio payload ends inside a sample block");
    std::vector<float> samples;
    if (is_adpcm(format)) {
        const std::size_t values = adpcm_block_frames * format.channels;
        const std::size_t blocks = payload.size() / format.block_align;
        samples.resize(blocks * values);
        for (std::size_t k = 0; k < blocks; ++k) {
            if (!decode_xbox_adpcm_block(format.channels, payload.data() + k * format.block_align,
                                         samples.data() + k * values))
                fail("Invalid Xbox ADPCM step index");
        }
        return samples;
    }
    const std::size_t width = format.bits_per_sample / 8;
    samples.reserve(payload.size() / width);
    for (std::size_t at = 0; at < payload.size(); at += width) {
        if (width == 1) {
            samples.push_back(static_cast<float>(int{payload[at]} - 128) / 128.0f);
        } else {
            std::int16_t value;
            std::memcpy(&value, payload.data() + at, 2);
            samples.push_back(static_cast<float>(value) / 32768.0f);
        }
    }
    return samples;
}

void AudioEngine::set_voice_data(std::uint32_t handle, std::span<const std::uint8_t> data)
{
    {
        StreamLock lock(*this);
        AudioVoice& voice = voice_of(*this, handle);
        if (voice.takes_input != 0 && !data.empty())
            fail("Mix buses cannot carry encoded sample data");
        if (data.size() % voice.format.block_align != 0)
            fail("Audio region is not block-aligned");
    }
    // Copied outside the lock: the mixer must not wait for an allocation.
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    {
        StreamLock lock(*this);
        AudioVoice& voice = voice_of(*this, handle);
        // The format may have changed while the lock was free; a size that is not whole
        // blocks of the format the voice now has would leave a region that ends inside one.
        if (copy.size() % voice.format.block_align != 0)
            fail("Audio region is not block-aligned");
        voice.storage.swap(copy);
        play_from(voice, voice.storage.data(), voice.storage.size(), 0);
    }
    // `copy` now holds the previous samples, released after the lock.
}

void AudioEngine::set_voice_format(std::uint32_t handle, const AudioFormat& format)
{
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    validate_audio_format(format, voice.takes_input != 0);
    const AudioFormat old = voice.format;
    const bool same = std::memcmp(&old, &format, sizeof format) == 0;
    if (!same) {
        const std::uint64_t play_start = frames_to_bytes(old, voice.play_start);
        const std::uint64_t loop_start = frames_to_bytes(old, voice.loop_start);
        if (play_start % format.block_align != 0 || loop_start % format.block_align != 0)
            fail("Audio region is not block-aligned");
        // Ends are converted, not lengths, so that a region keeps its last byte where it was.
        auto frames = [&](std::uint64_t old_frames) {
            return bytes_to_frames(format, frames_to_bytes(old, old_frames));
        };
        const std::uint64_t new_play_start = frames(voice.play_start);
        const std::uint64_t new_play_length =
            frames(std::uint64_t{voice.play_start} + voice.play_length) - new_play_start;
        const std::uint64_t new_loop_start = frames(voice.loop_start);
        const std::uint64_t new_loop_length =
            frames(std::uint64_t{voice.loop_start} + voice.loop_length) - new_loop_start;
        const std::uint64_t whole = static_cast<std::uint64_t>(voice.cursor);
        voice.play_start = narrow(new_play_start);
        voice.play_length = narrow(new_play_length);
        voice.loop_start = narrow(new_loop_start);
        voice.loop_length = narrow(new_loop_length);
        voice.cursor = static_cast<double>(std::min(new_play_length, frames(whole)));
        voice.format = format;
        voice.decoded_block_index = audio_none;
        clear_filter_states(voice);
    }
    // The same format again drops a frequency set since.
    voice.step = static_cast<double>(format.sample_rate) / audio_output_rate;
}

void AudioEngine::set_voice_output(std::uint32_t handle, std::uint32_t target)
{
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    // Every hop is an allocated voice, so a chain without the voice ends within the table.
    for (std::uint32_t hop = target, steps = 0; hop != 0; hop = voices[hop - 1].target_voice, ++steps) {
        if (hop == handle)
            fail("Audio routing contains a cycle");
        if (hop > audio_voice_count || !voices[hop - 1].in_use || steps > audio_voice_count)
            fail("Invalid native audio voice");
    }
    voice.target_voice = target;
}

void AudioEngine::set_voice_3d(std::uint32_t handle, const Audio3dAdjustment& adjustment)
{
    if (!is_valid(adjustment))
        fail("Invalid native 3D audio adjustment");
    StreamLock lock(*this);
    AudioVoice& voice = voice_of(*this, handle);
    voice.gain_factors[positional_gain] = adjustment.gain;
    voice.pan[0] = adjustment.left;
    voice.pan[1] = adjustment.right;
    voice.mix_factors[front_crosstalk] = adjustment.front_crosstalk;
    voice.mix_factors[back_crosstalk] = adjustment.rear_crosstalk;
    voice.mix_factors[positional_send] = adjustment.centre_gain;
    voice.mix_factors[reverb_send] = adjustment.reverb_send;
    voice.mix_factors[filter_a] = adjustment.direct_filter;
    voice.mix_factors[filter_b] = adjustment.reverb_filter;
    voice.frequency_factor = adjustment.doppler;
}

void AudioEngine::mix_audio_frames(std::span<float> output)
{
    if (output.size() % audio_output_channels != 0)
        fail("Audio mixer requires stereo frames");
    StreamLock lock(*this);
    mix_voices(*this, output);
    frames_mixed.fetch_add(narrow(output.size() / audio_output_channels));
}

void AudioEngine::set_mix_bin_headroom(std::uint32_t bin, std::uint32_t headroom)
{
    if (bin >= audio_mix_bin_count || headroom > largest_bin_headroom)
        fail("Invalid audio mix-bin headroom");
    StreamLock lock(*this);
    bin_attenuation[bin] = headroom;
}

} // namespace qorn
