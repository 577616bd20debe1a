#pragma once
// Sound output through the host's audio library: an output stream on the default playback
// device that the library drains on its own thread, asking a fill routine for more frames,
// and plain streams that no device drains, for mixing without a device.
#include <string>

namespace qorn::host {

// The audio library's stream; only this layer looks inside.
struct AudioStream;

// Called on the audio library's thread, with the stream's lock held, whenever the device wants
// at least `additional_bytes` more. The record must outlive the stream.
struct AudioStreamFill {
    void (*fill)(void* context, AudioStream* stream, int additional_bytes, int total_bytes) = nullptr;
    void* context = nullptr;
};

// The calls of the audio library that the mixer makes. A call that fails returns false or
// null and leaves the library's text for `last_error`. Tests derive from it to fail a chosen
// call or to watch the order of the calls; everything else uses `system_audio_output`.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // The library's audio subsystem; every successful start is matched by one stop.
    virtual bool start_audio() const;
    virtual void stop_audio() const;
    // Interleaved 32-bit float frames of `channels` at `rate` Hz on the default playback
    // device. The stream starts paused: `fill` is not called before `resume`.
    virtual AudioStream* open_playback_stream(int channels, int rate, const AudioStreamFill* fill) const;
    virtual bool set_gain(AudioStream* stream, float gain) const;
    virtual bool resume(AudioStream* stream) const;
    virtual void destroy(AudioStream* stream) const;
    // The lock under which the fill routine runs; it may be taken again on the same thread.
    virtual bool lock(AudioStream* stream) const;
    virtual void unlock(AudioStream* stream) const;
    virtual bool put(AudioStream* stream, const void* data, int bytes) const;
    virtual std::string last_error() const;
};

const AudioOutput& system_audio_output();

// A stream of interleaved 32-bit float frames that no device drains: what is put into it is
// read back with `take_audio_data`. Null on failure, with the library's text in `last_error`.
AudioStream* open_audio_buffer(int channels, int rate);
// Up to `bytes` of what was put, oldest first; the count taken, or -1 on failure.
int take_audio_data(AudioStream* stream, void* data, int bytes);

} // namespace qorn::host
