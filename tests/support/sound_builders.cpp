/*
 * Produces the inputs of the audio tests and collects what the mixer makes of them. The ADPCM
 * encoder runs the decoder's arithmetic beside its own, so the bytes and the floats expected from
 * them come out of one pass. ADX frames go through a recording into a bank, whose directory is
 * filled in as the data is appended. The mixed output owns one stream, which every mix fills
 * through the callback and then drains.
 */
#include "support/sound_builders.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace qorn::test {
namespace {

void put_be16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void put_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    put_be16(bytes, at, value >> 16);
    put_be16(bytes, at + 2, value & 0xFFFF);
}

} // namespace

// `channels` must not be zero, and `first_index` must lie from 0 to 88, since it picks a step size
// before any clamping.
EncodedAdpcm encode_xbox_adpcm(std::span<const std::int16_t> samples, unsigned channels, int first_index)
{
    const std::size_t frames = samples.size() / channels;
    // 65 mono frames take two blocks, 72 bytes in all, and no samples take none.
    const std::size_t blocks = (frames + 63) / 64;
    EncodedAdpcm encoded;
    encoded.bytes.assign(blocks * 36 * channels, 0);
    encoded.frames.assign(blocks * 64 * channels, 0.0f);
    // Kept outside the block loop, one per channel, because the step index carries over from block
    // to block while the predictor starts afresh.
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
            // The fourth byte of each channel's block header stays zero.
            out[4 * channel + 2] = static_cast<std::uint8_t>(index[channel]);
            // The first frame is stored whole in the header, so it comes back without loss.
            reference(0) = static_cast<float>(predicted) / 32768.0f;
            // The 32 bytes after a channel's header have room for 64 codes; 63 are used and the
            // last high half stays zero.
            for (unsigned j = 0; j < 63; ++j) {
                int difference = input(j + 1) - predicted;
                unsigned code = 0;
                if (difference < 0) {
                    code = 8;
                    difference = -difference;
                }
                int step = ima_step_sizes[index[channel]];
                // Starts at an eighth of the step, as an IMA decoder does. With step 16 and a
                // difference of 21, bits 4 and 1 are set, giving code 5 and a change of 2 + 16 + 4
                // = 22.
                int change = step >> 3;
                for (unsigned bit = 4; bit != 0; bit >>= 1, step >>= 1) {
                    if (difference >= step) {
                        code |= bit;
                        difference -= step;
                        change += step;
                    }
                }
                // Follows the decoded value and not the input, so that rounding errors are
                // corrected by later codes instead of adding up.
                predicted = std::clamp(predicted + ((code & 8) ? -change : change), -32768, 32767);
                index[channel] = std::clamp(index[channel] + ima_index_adjustments[code], 0, 88);
                reference(j + 1) = static_cast<float>(predicted) / 32768.0f;
                // Codes lie in groups of eight, four bytes per channel in turn. In stereo, code 9
                // of channel 1 goes to byte 2 * 8 + 4 + 0 = 20, in the high half because 9 is odd.
                std::uint8_t& byte = out[(j / 8 + 1) * 4 * channels + 4 * channel + (j / 2) % 4];
                byte |= static_cast<std::uint8_t>(j % 2 == 0 ? code : code << 4);
            }
        }
    }
    return encoded;
}

std::vector<std::uint8_t> adx_recording(std::uint32_t samples, const std::vector<AdxFrame>& frames,
                                        std::uint16_t data_offset)
{
    // The offset field counts from byte 4 of the file: the default 16 puts the first frame at byte
    // 20.
    const std::size_t data_start = std::size_t{data_offset} + 4;
    // A recording with few frames is still at least 64 bytes long, zero-filled behind its data.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(64, data_start + 18 * frames.size()), 0);
    put_be16(bytes, 0, 0x8000);
    put_be16(bytes, 2, data_offset);
    bytes[4] = 3;
    bytes[5] = 18;
    bytes[6] = 4;
    bytes[7] = 1;
    put_be32(bytes, 8, 44100);
    put_be32(bytes, 12, samples);
    put_be16(bytes, 16, 500);
    bytes[18] = 4;
    bytes[19] = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const std::size_t at = data_start + 18 * f;
        put_be16(bytes, at, frames[f].scale);
        for (std::size_t k = 0; k < 32; ++k) {
            // The mask keeps the low four bits of the two's complement value: -8 becomes 8 and -1
            // becomes 15.
            const auto nibble = static_cast<std::uint8_t>(frames[f].codes[k] & 0x0F);
            bytes[at + 2 + k / 2] |= k % 2 == 0 ? static_cast<std::uint8_t>(nibble << 4) : nibble;
        }
    }
    return bytes;
}

std::vector<std::uint8_t> sound_bank(const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries)
{
    constexpr std::uint32_t count = 183;
    std::vector<std::uint8_t> bytes(8 + 8 * count, 0);
    put_be32(bytes, 4, count);
    // The map is walked in ascending key order, so the data lies in entry order whatever order the
    // caller added it in.
    for (const auto& [entry, data] : entries) {
        if (entry < 1 || entry > count)
            throw std::invalid_argument("no such bank entry");
        put_be32(bytes, 8 * entry, static_cast<std::uint32_t>(bytes.size()));
        put_be32(bytes, 8 * entry + 4, static_cast<std::uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    return bytes;
}

std::vector<std::uint8_t> rolling_sound_bank()
{
    std::map<std::uint32_t, std::vector<std::uint8_t>> entries;
    for (int layer = 0; layer < 3; ++layer) {
        std::mt19937 random(0x0A11 + layer);
        std::vector<AdxFrame> frames((rolling_bank_samples[layer] + 31) / 32);
        for (AdxFrame& frame : frames) {
            // The layers' scales range over 40 to 239, 70 to 269 and 100 to 299.
            frame.scale = static_cast<std::uint16_t>(40 + 30 * layer + random() % 200);
            for (std::int8_t& code : frame.codes)
                code = static_cast<std::int8_t>(static_cast<int>(random() % 16) - 8);
        }
        entries[rolling_bank_entry[layer]] = adx_recording(rolling_bank_samples[layer], frames);
    }
    return sound_bank(entries);
}

// A failed open throws here, and the destructor then does not run.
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
    // `taken` counts bytes. Draining until nothing comes back keeps leftovers out of the next
    // call's result.
    for (int taken; (taken = host::take_audio_data(stream, piece, sizeof piece)) > 0;)
        frames.insert(frames.end(), piece, piece + taken / sizeof(float));
    return frames;
}

std::vector<float> MixedOutput::mix_frames(AudioEngine& engine, std::uint32_t frames)
{
    std::vector<float> all;
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t count = std::min(frames - done, 512u);
        // A stereo frame of floats is 8 bytes: 1000 frames become calls for 4096 and 3904 bytes.
        const std::vector<float> part = mix(engine, static_cast<int>(count * 8));
        all.insert(all.end(), part.begin(), part.end());
        done += count;
    }
    return all;
}

} // namespace qorn::test
