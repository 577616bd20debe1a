// The mixer: runs on the audio library's thread with the output stream's lock held, so no
// voice changes during a pass. Every voice is resampled by linear interpolation, shaped by its
// gain ramp and sent with per-bin gains into 32 mix bins; bins 0 to 5 fold down to stereo.
// All working storage is on the stack: nothing is allocated while mixing.
//
// A voice's chunk is rendered in steps, each a loop over the chunk's frames that keeps one
// kind of work together: the positions are walked first, then the frames are read and
// interpolated, then ramp, filters and sends follow. Every frame goes through the same
// operations in the same order as it would rendered alone, so the sound is the same to the
// last bit.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// Runs `body` on frames 0 to count - 1. A whole chunk, the common case, runs as a loop of a
// fixed length, which the compiler turns into vector instructions; each frame is computed as
// it would be alone.
template <class Body>
void each_frame(std::uint32_t count, Body body)
{
    if (count == chunk_frames) {
        for (std::uint32_t i = 0; i < chunk_frames; ++i)
            body(i);
    } else {
        for (std::uint32_t i = 0; i < count; ++i)
            body(i);
    }
}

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

// Where a voice reads its data over one chunk, walked ahead of any read: for each frame to
// render, the data frames to interpolate between, the fraction and the position it was read
// at; bit i of `wraps` says that the loop wrapped after frame i.
struct VoiceWalk {
    std::uint32_t count = 0;
    std::uint32_t wraps = 0;
    double cursor = 0.0;
    std::uint32_t frame[chunk_frames];
    std::uint32_t neighbour[chunk_frames];
    float fraction[chunk_frames];
    double read_at[chunk_frames];
};
static_assert(chunk_frames <= 32, "a wrap is one bit of a u32 per frame");

// The loop of a voice as the mixer plays it: with `wrap` the voice plays its loop region
// over and over, without it it ends at the end of its play region.
struct VoiceLoop {
    bool wrap;
    double start;
    double length;
    double end;

    explicit VoiceLoop(const AudioVoice& voice)
        : wrap(voice.looping && voice.loop_length != 0), start(voice.loop_start),
          length(voice.loop_length), end(wrap ? start + length : voice.play_length)
    {
    }
    double wrapped(double cursor) const { return start + std::fmod(cursor - start, length); }
};

void walk_voice(const AudioVoice& voice, const VoiceLoop& loop, std::uint32_t frames, VoiceWalk& walk)
{
    double cursor = voice.cursor;
    const double advance = voice.step * voice.frequency_factor;
    // The end is a whole number of frames: compared as one, it costs no conversion per frame.
    const auto end = static_cast<std::uint64_t>(loop.end);
    std::uint32_t count = 0;
    while (count < frames && cursor < loop.end) {
        const auto frame = static_cast<std::uint32_t>(cursor);
        const std::uint32_t next = frame + 1;
        const std::uint32_t neighbour = next < end ? next : loop.wrap ? voice.loop_start : frame;
        walk.frame[count] = voice.play_start + frame;
        walk.neighbour[count] = voice.play_start + neighbour;
        walk.fraction[count] = static_cast<float>(cursor - frame);
        walk.read_at[count] = cursor;
        cursor += advance;
        if (loop.wrap && cursor >= loop.end) {
            cursor = loop.wrapped(cursor);
            walk.wraps |= 1u << count;
        }
        ++count;
    }
    walk.count = count;
    walk.cursor = cursor;
}

// The samples of one channel row after row, so that the loops over a chunk's frames run over
// neighbouring floats; a mono voice's second row is 0.
using VoiceFrames = float[2][chunk_frames];

// Reads of 8- or 16-bit PCM frames of `Channels` channels.
template <std::uint32_t Channels, bool Bytes8>
class PcmFrames {
public:
    explicit PcmFrames(const AudioVoice& voice)
        : data_(voice.bound_data), frame_bytes_(Channels * (voice.format.bits_per_sample / 8u)),
          frames_(frame_bytes_ == 0 ? ~std::uint64_t{0} : voice.bound_size / frame_bytes_)
    {
    }
    // False for a frame whose bytes are not all inside the bound data.
    bool read(std::uint32_t frame, float out[Channels]) const
    {
        if (frame >= frames_)
            return false;
        const std::uint8_t* bytes = data_ + std::uint64_t{frame} * frame_bytes_;
        for (std::uint32_t channel = 0; channel < Channels; ++channel) {
            if constexpr (Bytes8) {
                out[channel] = static_cast<float>(int{bytes[channel]} - 128) / 128.0f;
            } else {
                std::int16_t value;
                std::memcpy(&value, bytes + 2 * channel, 2);
                out[channel] = static_cast<float>(value) / 32768.0f;
            }
        }
        return true;
    }
    void dropped() {}
    void commit(AudioVoice&) const {}

private:
    const std::uint8_t* data_;
    std::uint64_t frame_bytes_;
    std::uint64_t frames_;
};

// Reads of Xbox ADPCM frames that keep the voice's one-block cache exactly as reading the
// frames one by one would: a frame of the cached block comes from the cache, any other block
// is decoded and becomes the cached one, and a wrap of the loop drops it. A block decoded
// again from the same bytes decodes the same, so none is decoded twice: within a chunk the
// bound bytes do not change and the last two blocks decoded are kept here, and the block the
// voice's cache held at the start serves again once its bytes are seen unchanged. Frames and
// their neighbours straddle two blocks at every block's end; without this each would be
// decoded once more.
template <std::uint32_t Channels>
class AdpcmFrames {
public:
    explicit AdpcmFrames(AudioVoice& voice)
        : voice_(voice), cached_(voice.decoded_block_index), current_(voice.decoded_block),
          current_block_(voice.decoded_block_index), held_block_(voice.decoded_block_index)
    {
    }
    // False for a block that does not decode; the cache is then as it was before the read.
    bool read(std::uint32_t frame, float out[Channels])
    {
        const std::uint32_t block = frame / adpcm_block_frames;
        if (block != cached_) {
            const float* decoded = decoded_block(block);
            if (decoded == nullptr)
                return false;
            cached_ = block;
            current_ = decoded;
            current_block_ = block;
        }
        const float* cached = current_ + (frame % adpcm_block_frames) * Channels;
        for (std::uint32_t channel = 0; channel < Channels; ++channel)
            out[channel] = cached[channel];
        return true;
    }
    void dropped() { cached_ = audio_none; }
    // Leaves the voice's cache as the reads so far left it.
    void commit(AudioVoice& voice) const
    {
        voice.decoded_block_index = cached_;
        if (current_ == voice.decoded_block)
            return;
        std::copy_n(current_, adpcm_block_frames * Channels, voice.decoded_block);
        std::memcpy(voice.decoded_block_bytes, block_bytes(current_block_), kept_bytes());
    }

private:
    const std::uint8_t* block_bytes(std::uint32_t block) const
    {
        return voice_.bound_data + std::uint64_t{block} * voice_.format.block_align;
    }
    std::size_t kept_bytes() const
    {
        return std::min<std::size_t>(voice_.format.block_align, sizeof voice_.decoded_block_bytes);
    }
    bool inside_data(std::uint32_t block) const
    {
        return voice_.bound_size >= (std::uint64_t{block} + 1) * voice_.format.block_align;
    }
    const float* decoded_block(std::uint32_t block)
    {
        for (std::uint32_t slot = 0; slot < 2; ++slot) {
            if (blocks_[slot] == block)
                return frames_[slot];
        }
        if (block == held_block_) {
            if (inside_data(block)
                && std::memcmp(block_bytes(block), voice_.decoded_block_bytes, kept_bytes()) == 0)
                return voice_.decoded_block;
            held_block_ = audio_none;
        }
        if (!inside_data(block))
            return nullptr;
        const std::uint32_t slot = next_slot_;
        blocks_[slot] = audio_none;
        if (!decode_xbox_adpcm_block(Channels, block_bytes(block), frames_[slot]))
            return nullptr;
        blocks_[slot] = block;
        next_slot_ ^= 1;
        return frames_[slot];
    }

    const AudioVoice& voice_;
    std::uint32_t cached_;
    const float* current_;
    std::uint32_t current_block_;
    // The block whose frames the voice's cache holds, until its bytes are seen changed.
    std::uint32_t held_block_;
    std::uint32_t blocks_[2] = {audio_none, audio_none};
    std::uint32_t next_slot_ = 0;
    float frames_[2][adpcm_block_frames * Channels];
};

// Interpolates the walked frames into `out`; the number of frames read, which is less than
// the walk's count when a read failed.
template <std::uint32_t Channels, class Frames>
std::uint32_t interpolate(Frames& frames, const VoiceWalk& walk, VoiceFrames& out)
{
    for (std::uint32_t i = 0; i < walk.count; ++i) {
        float a[Channels];
        float b[Channels];
        if (!frames.read(walk.frame[i], a) || !frames.read(walk.neighbour[i], b))
            return i;
        for (std::uint32_t channel = 0; channel < Channels; ++channel)
            out[channel][i] = a[channel] + (b[channel] - a[channel]) * walk.fraction[i];
        if constexpr (Channels == 1)
            out[1][i] = 0.0f;
        if (walk.wraps >> i & 1)
            frames.dropped();
    }
    return walk.count;
}

// Shapes `count` rendered frames by the voice's gain ramp and moves the ramp on by as many.
void apply_ramp(AudioVoice& voice, VoiceFrames& frames, std::uint32_t count)
{
    std::uint32_t i = 0;
    for (; i < count && voice.ramp_frames != 0; ++i) {
        frames[0][i] *= voice.ramp_gain;
        frames[1][i] *= voice.ramp_gain;
        if (--voice.ramp_frames == 0)
            voice.ramp_gain = voice.ramp_target;
        else
            voice.ramp_gain += voice.ramp_increment;
    }
    if (voice.ramp_gain == 1.0f)
        return;
    const float gain = voice.ramp_gain;
    for (; i < count; ++i) {
        frames[0][i] *= gain;
        frames[1][i] *= gain;
    }
}

// Renders the walked frames of a voice into `out`. A frame that cannot be read leaves the
// voice where reading frame by frame would have stopped, at that frame, and fails as that
// read does.
template <std::uint32_t Channels, class Frames>
void render_frames(AudioEngine& engine, AudioVoice& voice, Frames frames, const VoiceWalk& walk, VoiceFrames& out)
{
    const std::uint32_t done = interpolate<Channels>(frames, walk, out);
    apply_ramp(voice, out, done);
    frames.commit(voice);
    if (done == walk.count) {
        voice.cursor = walk.cursor;
        return;
    }
    voice.cursor = walk.read_at[done];
    float unread[2];
    fetch_voice_frame(engine, unread, voice, walk.frame[done]);
    fetch_voice_frame(engine, unread, voice, walk.neighbour[done]);
    throw std::logic_error("A voice frame failed to read in the mixer but not on its own");
}

void render_frames(AudioEngine& engine, AudioVoice& voice, const VoiceWalk& walk, VoiceFrames& out)
{
    const bool stereo = voice.format.channels == 2;
    if (voice.format.format_tag == audio_format_xbox_adpcm) {
        if (stereo)
            render_frames<2>(engine, voice, AdpcmFrames<2>(voice), walk, out);
        else
            render_frames<1>(engine, voice, AdpcmFrames<1>(voice), walk, out);
    } else if (voice.format.bits_per_sample == 8) {
        if (stereo)
            render_frames<2>(engine, voice, PcmFrames<2, true>(voice), walk, out);
        else
            render_frames<1>(engine, voice, PcmFrames<1, true>(voice), walk, out);
    } else {
        if (stereo)
            render_frames<2>(engine, voice, PcmFrames<2, false>(voice), walk, out);
        else
            render_frames<1>(engine, voice, PcmFrames<1, false>(voice), walk, out);
    }
}

// One-pole low-pass of each channel over the rendered frames; `state` keeps the last output.
// Without a coefficient the output is the input itself, and no copy is made.
const VoiceFrames* filter_frames(const VoiceFrames& frames, VoiceFrames& filtered, std::uint32_t count,
                                 float coefficient, float state[2])
{
    if (coefficient == 0.0f) {
        if (count != 0) {
            state[0] = frames[0][count - 1];
            state[1] = frames[1][count - 1];
        }
        return &frames;
    }
    for (int channel = 0; channel < 2; ++channel) {
        float last = state[channel];
        for (std::uint32_t i = 0; i < count; ++i) {
            last = frames[channel][i] * (1.0f - coefficient) + last * coefficient;
            filtered[channel][i] = last;
        }
        state[channel] = last;
    }
    return &filtered;
}

void render_voice(AudioEngine& engine, AudioVoice& voice, MixBins& mix, std::uint32_t frames)
{
    std::uint32_t bins[8];
    float gains[8];
    const std::uint32_t sends = send_gains(engine, voice, bins, gains);

    const VoiceLoop loop(voice);
    if (loop.wrap && voice.cursor >= loop.end) {
        voice.cursor = loop.wrapped(voice.cursor);
        voice.decoded_block_index = audio_none;
    }
    VoiceWalk walk;
    walk_voice(voice, loop, frames, walk);
    VoiceFrames rendered;
    render_frames(engine, voice, walk, rendered);
    const std::uint32_t count = walk.count;

    VoiceFrames filter_a_frames;
    VoiceFrames filter_b_frames;
    const VoiceFrames& filtered_a =
        *filter_frames(rendered, filter_a_frames, count, voice.mix_factors[filter_a], voice.mix_state[0]);
    const VoiceFrames& filtered_b =
        *filter_frames(rendered, filter_b_frames, count, voice.mix_factors[filter_b], voice.mix_state[1]);
    const std::uint32_t channels = voice.format.channels;
    for (std::uint32_t k = 0; k < sends; ++k) {
        const std::uint32_t bin = bins[k];
        const VoiceFrames& source = bin == 2 || (bin >= first_effect_bin && bin <= 9) ? filtered_a
            : bin == reverb_bin                                                      ? filtered_b
                                                                                     : rendered;
        const float* samples = source[k % channels];
        const float gain = gains[k];
        float* into = mix[bin];
        each_frame(count, [&](std::uint32_t i) { into[i] += samples[i] * gain; });
    }

    if (voice.stop_after_ramp && voice.ramp_frames == 0) {
        voice.stop_after_ramp = false;
        voice.playing = false;
    }
    if (!loop.wrap && voice.cursor >= loop.end) {
        voice.cursor = loop.end;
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
            float* samples = mix[bin];
            each_frame(count, [&](std::uint32_t i) { samples[i] = std::clamp(samples[i] * scale, -1.0f, 1.0f); });
        }
        float* const into = out + 2 * done;
        each_frame(count, [&](std::uint32_t i) {
            const float left = mix[0][i] + fold_weight * mix[2][i] + 0.5f * mix[3][i] + fold_weight * mix[4][i];
            const float right = mix[1][i] + fold_weight * mix[2][i] + 0.5f * mix[3][i] + fold_weight * mix[5][i];
            into[2 * i] = std::clamp(left, -1.0f, 1.0f);
            into[2 * i + 1] = std::clamp(right, -1.0f, 1.0f);
        });
        // Every bit but the sign: only 0 and -0 are silent, a NaN is not.
        std::uint32_t sent = 0;
        for (std::uint32_t bin = first_effect_bin; bin < audio_mix_bin_count; ++bin) {
            const float* samples = mix[bin];
            each_frame(count, [&](std::uint32_t i) { sent |= std::bit_cast<std::uint32_t>(samples[i]) & 0x7FFFFFFF; });
        }
        if (sent != 0)
            throw std::runtime_error("Effect send requires a compiled audio image");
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
