/*
 * Passes the mixer's calls on to SDL. An AudioStream pointer is SDL's own stream pointer under an
 * opaque type, so the casts need no wrapper object that would have to be freed. Playback streams
 * ask for data through forward_fill, while streams from open_audio_buffer have no callback and are
 * emptied by take_audio_data.
 */
#include "host/audio_output.h"

#include <SDL3/SDL.h>

namespace qorn::host {
namespace {

SDL_AudioStream* sdl(AudioStream* stream) { return reinterpret_cast<SDL_AudioStream*>(stream); }

// SDL takes a plain function and one pointer; the pointer carries the AudioStreamFill record, from
// which the real routine and its context are recovered.
void SDLCALL forward_fill(void* userdata, SDL_AudioStream* stream, int additional, int total)
{
    const auto* fill = static_cast<const AudioStreamFill*>(userdata);
    fill->fill(fill->context, reinterpret_cast<AudioStream*>(stream), additional, total);
}

SDL_AudioSpec float_sample_format(int channels, int rate)
{
    return SDL_AudioSpec{SDL_AUDIO_F32LE, channels, rate};
}

} // namespace

// SDL counts these starts, so audio shuts down only when the last one has been matched by a stop.
bool AudioOutput::start_audio() const { return SDL_InitSubSystem(SDL_INIT_AUDIO); }

void AudioOutput::stop_audio() const { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

AudioStream* AudioOutput::open_playback_stream(int channels, int rate, const AudioStreamFill* fill) const
{
    const SDL_AudioSpec format = float_sample_format(channels, rate);
    // The library passes the record back untouched; the fill routine only reads it.
    return reinterpret_cast<AudioStream*>(SDL_OpenAudioDeviceStream(
        SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &format, &forward_fill, const_cast<AudioStreamFill*>(fill)));
}

bool AudioOutput::set_gain(AudioStream* stream, float gain) const
{
    return SDL_SetAudioStreamGain(sdl(stream), gain);
}

bool AudioOutput::resume(AudioStream* stream) const { return SDL_ResumeAudioStreamDevice(sdl(stream)); }

// For a stream from open_playback_stream this also closes the device that SDL opened with it.
void AudioOutput::destroy(AudioStream* stream) const { SDL_DestroyAudioStream(sdl(stream)); }

bool AudioOutput::lock(AudioStream* stream) const { return SDL_LockAudioStream(sdl(stream)); }

void AudioOutput::unlock(AudioStream* stream) const { SDL_UnlockAudioStream(sdl(stream)); }

bool AudioOutput::put(AudioStream* stream, const void* data, int bytes) const
{
    return SDL_PutAudioStreamData(sdl(stream), data, bytes);
}

// SDL keeps the error text per thread, so this must be asked on the thread whose call failed.
std::string AudioOutput::last_error() const { return SDL_GetError(); }

const AudioOutput& system_audio_output()
{
    static const AudioOutput output;
    return output;
}

AudioStream* open_audio_buffer(int channels, int rate)
{
    const SDL_AudioSpec format = float_sample_format(channels, rate);
    // The same format on both ends means that samples come out unconverted and at the same rate.
    return reinterpret_cast<AudioStream*>(SDL_CreateAudioStream(&format, &format));
}

int take_audio_data(AudioStream* stream, void* data, int bytes)
{
    return SDL_GetAudioStreamData(sdl(stream), data, bytes);
}

} // namespace qorn::host
