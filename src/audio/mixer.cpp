// The mixer: runs on the audio library's thread with the output stream's lock held, so no
// voice changes during a pass. Every voice is resampled by linear interpolation, shaped by its
// gain ramp and sent with per-bin gains into 32 mix bins; bins 0 to 5 fold down to stereo.
// All working storage is on the stack: nothing is allocated while mixing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "audio/audio_engine.h"

namespace qorn {
namespace {

constexpr std::uint32_t pass_frames = 512;
constexpr std::uint32_t chunk_frames = 32;
constexpr std::uint32_t bytes_per_frame = audio_output_channels * sizeof(float);
constexpr float fold_weight = 0.70710677f;
// Bins past the six of the fold-down carry effect sends, which need the console's effect
// image; bin 10 is the reverb send.
constexpr std::uint32_t first_effect_bin = 6;
constexpr std::uint32_t reverb_bin = 10;

using MixBins = float[audio_mix_bin_count][chunk_frames];
// One frame of a voice, both channels; a mono voice's second is 0.
using VoiceFrame = float[2];

std::uint64_t now_nanoseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

float voice_gain(const AudioVoice& voice)
{
    return voice.gain_factors[volume_gain] * voice.gain_factors[headroom_gain]
        * voice.gain_factors[positional_gain];
}

// The send gain of each of the sender's bins, after the gains along the voice's chain of mix
// buses; the sender is the last voice of the chain.
std::uint32_t send_gains(const AudioEngine& engine, const AudioVoice& voice, std::uint32_t bins[8],
                         float gains[8])
{
    float gain = voice_gain(voice);
    float left = voice.pan[0];
    float right = voice.pan[1];
    const AudioVoice* sender = &voice;
    // A chain never visits more voices than there are.
    for (std::uint32_t hop = 0, target = voice.target_voice; target != 0 && hop < audio_voice_count; ++hop) {
        if (target > audio_voice_count || !engine.voices[target - 1].in_use) {
            gain = 0.0f;
            break;
        }
        const AudioVoice& bus = engine.voices[target - 1];
        if (bus.input_bin < audio_mix_bin_count)
            gain *= sender->bin_volumes[bus.input_bin];
        gain *= voice_gain(bus);
        left *= bus.pan[0];
        right *= bus.pan[1];
        sender = &bus;
        target = bus.target_voice;
    }

    const float* factors = voice.mix_factors;
    for (std::uint32_t k = 0; k < sender->mix_bin_count; ++k) {
        const std::uint32_t bin = sender->mix_bins[k];
        float send = sender->bin_volumes[bin] * gain;
        switch (bin) {
        case 0: case 4: send *= left; break;
        case 1: case 5: send *= right; break;
        case 2: send *= factors[positional_send]; break;
        case 6: send *= left * factors[front_crosstalk] * factors[positional_send]; break;
        case 7: send *= right * factors[front_crosstalk] * factors[positional_send]; break;
        case 8: send *= left * factors[back_crosstalk] * factors[positional_send]; break;
        case 9: send *= right * factors[back_crosstalk] * factors[positional_send]; break;
        case reverb_bin:
            send *= factors[reverb_send];
            if (send != 0.0f)
                throw std::runtime_error("Environmental audio requires an assigned reverb effect");
            break;
        default: break;
        }
        bins[k] = bin;
        gains[k] = send;
    }
    return sender->mix_bin_count;
}

// One-pole low-pass of each channel over the rendered frames; `state` keeps the last output.
// Without a coefficient the output is the input itself, and no copy is made.
const VoiceFrame* filter_frames(const VoiceFrame* frames, VoiceFrame* filtered, std::uint32_t count,
                               float coefficient, float state[2])
{
    if (coefficient == 0.0f) {
        if (count != 0) {
            state[0] = frames[count - 1][0];
            state[1] = frames[count - 1][1];
        }
        return frames;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            filtered[i][channel] = frames[i][channel] * (1.0f - coefficient) + state[channel] * coefficient;
            state[channel] = filtered[i][channel];
        }
    }
    return filtered;
}

void render_voice(AudioEngine& engine, AudioVoice& voice, MixBins& mix, std::uint32_t frames)
{
    std::uint32_t bins[8];
    float gains[8];
    const std::uint32_t sends = send_gains(engine, voice, bins, gains);

    const bool wrap = voice.looping && voice.loop_length != 0;
    const double loop_start = voice.loop_start;
    const double loop_length = voice.loop_length;
    const double end = wrap ? loop_start + loop_length : voice.play_length;
    auto wrap_cursor = [&] {
        voice.cursor = loop_start + std::fmod(voice.cursor - loop_start, loop_length);
        voice.decoded_block_index = audio_none;
    };
    if (wrap && voice.cursor >= end)
        wrap_cursor();

    VoiceFrame rendered[chunk_frames];
    std::uint32_t count = 0;
    const double advance = voice.step * voice.frequency_factor;
    while (count < frames && voice.cursor < end) {
        const auto frame = static_cast<std::uint32_t>(voice.cursor);
        const auto fraction = static_cast<float>(voice.cursor - frame);
        const std::uint32_t neighbour = frame + 1 < end ? frame + 1 : wrap ? voice.loop_start : frame;
        float a[2];
        float b[2];
        fetch_voice_frame(engine, a, voice, voice.play_start + frame);
        fetch_voice_frame(engine, b, voice, voice.play_start + neighbour);
        float* out = rendered[count++];
        out[0] = a[0] + (b[0] - a[0]) * fraction;
        out[1] = a[1] + (b[1] - a[1]) * fraction;

        voice.cursor += advance;
        if (wrap && voice.cursor >= end)
            wrap_cursor();
        if (voice.ramp_frames != 0 || voice.ramp_gain != 1.0f) {
            out[0] *= voice.ramp_gain;
            out[1] *= voice.ramp_gain;
            if (voice.ramp_frames != 0) {
                if (--voice.ramp_frames == 0)
                    voice.ramp_gain = voice.ramp_target;
                else
                    voice.ramp_gain += voice.ramp_increment;
            }
        }
    }

    VoiceFrame filter_a_frames[chunk_frames];
    VoiceFrame filter_b_frames[chunk_frames];
    const VoiceFrame* filtered_a =
        filter_frames(rendered, filter_a_frames, count, voice.mix_factors[filter_a], voice.mix_state[0]);
    const VoiceFrame* filtered_b =
        filter_frames(rendered, filter_b_frames, count, voice.mix_factors[filter_b], voice.mix_state[1]);
    const std::uint32_t channels = voice.format.channels;
    for (std::uint32_t k = 0; k < sends; ++k) {
        const std::uint32_t bin = bins[k];
        const VoiceFrame* source = bin == 2 || (bin >= first_effect_bin && bin <= 9) ? filtered_a
            : bin == reverb_bin                                                     ? filtered_b
                                                                                    : rendered;
        const std::uint32_t channel = k % channels;
        for (std::uint32_t i = 0; i < count; ++i)
            mix[bin][i] += source[i][channel] * gains[k];
    }

    if (voice.stop_after_ramp && voice.ramp_frames == 0) {
        voice.stop_after_ramp = false;
        voice.playing = false;
    }
    if (!wrap && voice.cursor >= end) {
        voice.cursor = end;
        voice.playing = false;
    }
}

} // namespace

void mix_voices(AudioEngine& engine, std::span<float> output)
{
    float* const out = output.data();
    const auto frames = static_cast<std::uint32_t>(output.size() / audio_output_channels);
    for (std::uint32_t done = 0; done < frames; done += chunk_frames) {
        const std::uint32_t count = std::min(chunk_frames, frames - done);
        MixBins mix = {};
        for (AudioVoice& voice : engine.voices) {
            if (voice.in_use && voice.playing && voice.takes_input == 0)
                render_voice(engine, voice, mix, count);
        }
        for (std::uint32_t bin = 0; bin < audio_mix_bin_count; ++bin) {
            const float scale = std::ldexp(1.0f, -static_cast<int>(engine.bin_attenuation[bin] & 0xFF));
            for (std::uint32_t i = 0; i < count; ++i)
                mix[bin][i] = std::clamp(mix[bin][i] * scale, -1.0f, 1.0f);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const float left = mix[0][i] + fold_weight * mix[2][i] + 0.5f * mix[3][i] + fold_weight * mix[4][i];
            const float right = mix[1][i] + fold_weight * mix[2][i] + 0.5f * mix[3][i] + fold_weight * mix[5][i];
            out[2 * (done + i)] = std::clamp(left, -1.0f, 1.0f);
            out[2 * (done + i) + 1] = std::clamp(right, -1.0f, 1.0f);
        }
        for (std::uint32_t bin = first_effect_bin; bin < audio_mix_bin_count; ++bin) {
            for (std::uint32_t i = 0; i < count; ++i) {
                // A NaN fails as well.
                if (mix[bin][i] != 0.0f)
                    throw std::runtime_error("Effect send requires a compiled audio image");
            }
        }
    }
}

namespace {

void record_failure(AudioEngine& engine, const char* text)
{
    engine.failed = true;
    std::snprintf(engine.failure_text, sizeof engine.failure_text, "%s", text);
}

} // namespace

void audio_mix_callback(void* context, host::AudioStream* stream, int additional_bytes, int total_bytes)
{
    AudioEngine& engine = *static_cast<AudioEngine*>(context);
    float output[pass_frames * audio_output_channels];
    // Whole frames: the last pass may give up to 7 bytes more than asked for.
    for (std::int64_t remaining = additional_bytes; remaining > 0;) {
        const auto frames = static_cast<std::uint32_t>(
            std::min<std::int64_t>((remaining + bytes_per_frame - 1) / bytes_per_frame, pass_frames));
        const bool timed = engine.recording.load();
        const std::uint64_t start = timed ? now_nanoseconds() : 0;
        try {
            mix_voices(engine, {output, std::size_t{frames} * audio_output_channels});
        } catch (const std::exception& error) {
            record_failure(engine, error.what());
            return;
        }
        engine.frames_mixed.fetch_add(frames);
        if (!engine.output.put(stream, output, static_cast<int>(frames * bytes_per_frame))) {
            record_failure(engine, engine.output.last_error().c_str());
            return;
        }
        if (timed) {
            const std::uint64_t elapsed = now_nanoseconds() - start;
            engine.mix_nanoseconds.fetch_add(elapsed);
            engine.timed_chunks.fetch_add(1);
            if (elapsed > std::uint64_t{frames} * 1'000'000'000 / audio_output_rate)
                engine.late_chunks.fetch_add(1);
        }
        remaining -= std::int64_t{frames} * bytes_per_frame;
    }
}

} // namespace qorn
