#pragma once
// The mixer's output read back: the engine's fill routine called directly on a stream that no
// device drains.
#include <cstdint>
#include <vector>

#include "audio/audio_engine.h"

namespace qorn::test {

class MixedOutput {
public:
    MixedOutput();
    ~MixedOutput();
    MixedOutput(const MixedOutput&) = delete;
    MixedOutput& operator=(const MixedOutput&) = delete;

    // One call of the callback asking for `bytes`; every float it put, interleaved.
    std::vector<float> mix(AudioEngine& engine, int bytes);
    // `frames` stereo frames, in calls of at most 512 frames.
    std::vector<float> mix_frames(AudioEngine& engine, std::uint32_t frames);

    host::AudioStream* stream = nullptr;
};

} // namespace qorn::test
