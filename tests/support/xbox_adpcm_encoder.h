#pragma once
// Xbox ADPCM made by a small encoder of the tests' own, with the frames a decoder must give.
#include <cstdint>
#include <span>
#include <vector>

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

} // namespace qorn::test
