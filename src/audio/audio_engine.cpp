// Construction and destruction of the engine with its host output stream.
#include "audio/audio_engine.h"

#include <stdexcept>

namespace qorn {

AudioEngine::AudioEngine(bool open_device, bool start_muted, const host::AudioOutput& output_)
    : output(output_), fill{&audio_mix_callback, this}
{
    if (!open_device)
        return;
    if (!output.start_audio())
        throw std::runtime_error(output.last_error());
    // Every field has its value before the stream exists: from then on the mixer may run.
    stream = output.open_playback_stream(audio_output_channels, audio_output_rate, &fill);
    if (stream == nullptr) {
        const std::string text = output.last_error();
        output.stop_audio();
        throw std::runtime_error(text);
    }
    // Muted before the device runs, so that not one frame is heard.
    if ((start_muted && !output.set_gain(stream, 0.0f)) || !output.resume(stream)) {
        const std::string text = output.last_error();
        output.destroy(stream);
        stream = nullptr;
        output.stop_audio();
        throw std::runtime_error(text);
    }
}

AudioEngine::~AudioEngine()
{
    // The stream goes first: the mixer must not run while the voices' storage is released.
    if (stream != nullptr) {
        output.destroy(stream);
        output.stop_audio();
    }
}

std::unique_ptr<AudioEngine> create_audio_engine(bool open_device, bool muted)
{
    return std::make_unique<AudioEngine>(open_device, muted);
}

} // namespace qorn
