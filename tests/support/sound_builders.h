#pragma once
// Synthetic sounds for the audio tests: Xbox ADPCM made by a small encoder of the tests' own,
// ADX recordings from explicit frames, the game's sound bank around them, and the mixer's
// output read back from a stream that no device drains.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "audio/audio_engine.h"

namespace qorn::test {

struct EncodedAdpcm {
    std::vector<std::uint8_t> bytes;
    // What a decoder must give back for each frame, channel-interleaved, as sample / 32768.
    std::vector<float> frames;
};

// Channel-interleaved 16-bit samples in blocks of 64 frames (a short last block is padded
// with silence). Each block starts from its first sample; the step index runs on from block
// to block, starting at `first_index`.
EncodedAdpcm encode_xbox_adpcm(std::span<const std::int16_t> samples, unsigned channels,
                               int first_index = 0);

// One frame of ADX: a scale and 32 signed 4-bit codes.
struct AdxFrame {
    std::uint16_t scale = 0;
    std::array<std::int8_t, 32> codes = {};
};

// A mono 44100 Hz recording with the header the rolling sound expects (`samples` total, data
// right after the 20-byte header unless `data_offset` moves it).
std::vector<std::uint8_t> adx_recording(std::uint32_t samples, const std::vector<AdxFrame>& frames,
                                        std::uint16_t data_offset = 16);

// The entries of the rolling sound's layers in the bank, and their sample counts.
inline constexpr std::uint32_t rolling_bank_entry[3] = {111, 2, 118};
inline constexpr std::uint32_t rolling_bank_samples[3] = {6393, 12682, 17584};

// "allse.acx": a directory of 183 entries, the given ones with their data in entry order, the
// others empty.
std::vector<std::uint8_t> sound_bank(const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries);
// A bank with all three rolling recordings, each a different waveform.
std::vector<std::uint8_t> rolling_sound_bank();

// Mixes through `audio_mix_callback` into a stream of its own and reads the frames back.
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
