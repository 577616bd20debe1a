/*
 * Turns interleaved 16-bit samples into ADPCM blocks and, in the same pass, records the values a
 * decoder using the same arithmetic arrives at. A block takes 36 bytes per channel for 64 frames:
 * a 4-byte header for each channel, then 4-byte groups of eight codes that alternate between the
 * channels. Prediction restarts from each block's header sample, while each channel's step index
 * carries on into the next block.
 */
#include "support/xbox_adpcm_encoder.h"

#include <algorithm>

#include "audio/audio_engine.h"

namespace qorn::test {

EncodedAdpcm encode_xbox_adpcm(std::span<const std::int16_t> samples, unsigned channels, int first_index)
{
    const std::size_t frames = samples.size() / channels;
    const std::size_t blocks = (frames + 63) / 64;
    EncodedAdpcm encoded;
    encoded.bytes.assign(blocks * 36 * channels, 0);
    encoded.frames.assign(blocks * 64 * channels, 0.0f);
    std::vector<int> index(channels, first_index);
    for (std::size_t block = 0; block < blocks; ++block) {
        std::uint8_t* out = encoded.bytes.data() + block * 36 * channels;
        for (unsigned channel = 0; channel < channels; ++channel) {
            auto input = [&](std::size_t frame) -> int {
                const std::size_t at = (block * 64 + frame) * channels + channel;
                return at < samples.size() ? samples[at] : 0;
            };
            auto reference = [&](std::size_t frame) -> float& {
                return encoded.frames[(block * 64 + frame) * channels + channel];
            };
            int predicted = input(0);
            out[4 * channel] = static_cast<std::uint8_t>(predicted & 0xFF);
            out[4 * channel + 1] = static_cast<std::uint8_t>((predicted >> 8) & 0xFF);
            out[4 * channel + 2] = static_cast<std::uint8_t>(index[channel]);
            reference(0) = static_cast<float>(predicted) / 32768.0f;
            // The header already holds frame 0, so 63 codes follow and the last high nibble of the
            // block stays 0.
            for (unsigned j = 0; j < 63; ++j) {
                int difference = input(j + 1) - predicted;
                unsigned code = 0;
                if (difference < 0) {
                    code = 8;
                    difference = -difference;
                }
                int step = ima_step_sizes[index[channel]];
                // The change is summed exactly as a decoder rebuilds it from the code. With step 7
                // and difference 5 it starts at 0, bit 4 fails, bits 2 and 1 add 3 and 1: code 3,
                // change 4.
                int change = step >> 3;
                for (unsigned bit = 4; bit != 0; bit >>= 1, step >>= 1) {
                    if (difference >= step) {
                        code |= bit;
                        difference -= step;
                        change += step;
                    }
                }
                // Predicting from the decoded value rather than the input keeps quantisation
                // errors from piling up.
                predicted = std::clamp(predicted + ((code & 8) ? -change : change), -32768, 32767);
                index[channel] = std::clamp(index[channel] + ima_index_adjustments[code], 0, 88);
                reference(j + 1) = static_cast<float>(predicted) / 32768.0f;
                // Stereo, channel 1, j = 9: byte 2 * 8 + 4 + 0 = 20, high nibble.
                std::uint8_t& byte = out[(j / 8 + 1) * 4 * channels + 4 * channel + (j / 2) % 4];
                byte |= static_cast<std::uint8_t>(j % 2 == 0 ? code : code << 4);
            }
        }
    }
    return encoded;
}

} // namespace qorn::test
