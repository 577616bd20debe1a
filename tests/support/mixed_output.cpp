/*
 * Calls the mixer's callback directly and takes what it put into the stream back out as floats.
 * The stream lives as long as the object, and each mix drains it, so calls do not see each other's
 * output.
 */
#include "support/mixed_output.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace qorn::test {

MixedOutput::MixedOutput() : stream(host::open_audio_buffer(2, audio_output_rate))
{
    if (stream == nullptr)
        throw std::runtime_error("Cannot open an audio buffer: " + host::system_audio_output().last_error());
}

MixedOutput::~MixedOutput() { host::system_audio_output().destroy(stream); }

std::vector<float> MixedOutput::mix(AudioEngine& engine, int bytes)
{
    audio_mix_callback(&engine, stream, bytes, bytes);
    std::vector<float> frames;
    float piece[1024];
    // taken counts bytes, hence the division.
    for (int taken; (taken = host::take_audio_data(stream, piece, sizeof piece)) > 0;)
        frames.insert(frames.end(), piece, piece + taken / sizeof(float));
    return frames;
}

std::vector<float> MixedOutput::mix_frames(AudioEngine& engine, std::uint32_t frames)
{
    std::vector<float> all;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t count = std::min(frames - done, 512u);
        // A stereo float frame is 8 bytes; 1200 frames go as 512, 512 and 176.
        const std::vector<float> part = mix(engine, static_cast<int>(count * 8));
        all.insert(all.end(), part.begin(), part.end());
        done += count;
    }
    return all;
}

} // namespace qorn::test
