#pragma once
// What the voice operations share: the stream lock they hold, the lookup of a voice by its
// handle and the conversions between bytes and frames of a voice's format.
#include <cstdint>
#include <stdexcept>

#include "audio/audio_engine.h"

namespace qorn::voice_access {

[[noreturn]] inline void fail(const char* text) { throw std::runtime_error(text); }

class StreamLock {
public:
    explicit StreamLock(AudioEngine& engine) : engine_(engine)
    {
        if (engine_.stream != nullptr && !engine_.output.lock(engine_.stream))
            throw std::runtime_error(engine_.output.last_error());
    }
    ~StreamLock()
    {
        if (engine_.stream != nullptr)
            engine_.output.unlock(engine_.stream);
    }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    AudioEngine& engine_;
};

// The voice of `handle`, under a lock already held; a failed engine refuses with its text.
inline AudioVoice& voice_of(AudioEngine& engine, std::uint32_t handle)
{
    if (engine.failed)
        throw std::runtime_error(engine.failure_text);
    if (handle < 1 || handle > audio_voice_count || !engine.voices[handle - 1].in_use)
        fail("Invalid native audio voice");
    return engine.voices[handle - 1];
}

inline bool is_adpcm(const AudioFormat& format) { return format.format_tag == audio_format_xbox_adpcm; }

// Frames per block of bytes: a shift of 6 for the 64 frames of an ADPCM block, 0 for PCM.
inline unsigned frame_shift(const AudioFormat& format) { return is_adpcm(format) ? 6 : 0; }

// A whole count of blocks, as frames.
inline std::uint64_t bytes_to_frames(const AudioFormat& format, std::uint64_t bytes)
{
    return bytes / format.block_align << frame_shift(format);
}

inline std::uint64_t frames_to_bytes(const AudioFormat& format, std::uint64_t frames)
{
    return (frames >> frame_shift(format)) * format.block_align;
}

inline void clear_filter_states(AudioVoice& voice)
{
    voice.mix_state[0][0] = voice.mix_state[0][1] = 0.0f;
    voice.mix_state[1][0] = voice.mix_state[1][1] = 0.0f;
}

// Makes `size` bytes at `data` what the voice plays, from the start of one region over all of
// them, stopped; the caller has put any own copy in place.
inline void play_from(AudioVoice& voice, const std::uint8_t* data, std::uint64_t size, std::uint32_t guest_address)
{
    voice.bound_data = data;
    voice.bound_size = size;
    voice.guest_address = guest_address;
    voice.guest_size = static_cast<std::uint32_t>(size);
    const auto frames = static_cast<std::uint32_t>(bytes_to_frames(voice.format, size));
    voice.play_start = 0;
    voice.play_length = frames;
    voice.loop_start = 0;
    voice.loop_length = frames;
    voice.cursor = 0.0;
    voice.decoded_block_index = audio_none;
    clear_filter_states(voice);
    voice.playing = false;
}

} // namespace qorn::voice_access
