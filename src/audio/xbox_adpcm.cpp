// Sample frames of a voice's bound data: PCM converted sample by sample, Xbox ADPCM decoded
// a whole block of 64 frames at a time into the voice's block cache, because the mixer asks
// for two neighbouring frames on every output frame.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "audio/audio_engine.h"
#include "io/text.h"

namespace qorn {

constexpr std::array<std::int16_t, 89> ima_step_sizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

constexpr std::array<std::int8_t, 16> ima_index_adjustments = {
    -1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8,
};

namespace {

constexpr std::uint32_t adpcm_header_bytes = 4;
constexpr std::uint32_t adpcm_max_step_index = 88;

std::int16_t load_s16(const std::uint8_t* bytes)
{
    std::int16_t value;
    std::memcpy(&value, bytes, 2);
    return value;
}

[[noreturn]] void fail_step_index(AudioEngine& engine, const AudioVoice& voice, std::uint32_t block,
                                  std::uint64_t offset)
{
    const std::uint32_t channels = voice.format.channels;
    throw std::runtime_error(fmt::format(
        "{}: voice {}, block {}, channels {}, address {}, header {}, source {} size {}, play {}+{}, "
        "loop {}+{}, cursor {}",
        "Invalid Xbox ADPCM step index", &voice - engine.voices.data() + 1, block, channels,
        hex32(static_cast<std::uint32_t>(voice.guest_address + offset)),
        format_hex_bytes({voice.bound_data + offset, adpcm_header_bytes * channels}),
        hex32(voice.guest_address), voice.guest_size, voice.play_start, voice.play_length,
        voice.loop_start, voice.loop_length, static_cast<std::uint64_t>(voice.cursor)));
}

// What one code does at one step index, both looked up at once: the signed change of the
// sample in the high bits and, in the low 11, the next step index times 16, where that index's
// row of the table starts. The table turns the chain from code to code into one load.
constexpr unsigned row_bits = 11;
constexpr std::array<std::int32_t, 89 * 16> code_effects = [] {
    std::array<std::int32_t, 89 * 16> effects{};
    for (int index = 0; index <= int{adpcm_max_step_index}; ++index) {
        for (unsigned code = 0; code < 16; ++code) {
            const int step = ima_step_sizes[index];
            int difference = step >> 3;
            if (code & 4)
                difference += step;
            if (code & 2)
                difference += step >> 1;
            if (code & 1)
                difference += step >> 2;
            const int next = std::clamp(index + ima_index_adjustments[code], 0, int{adpcm_max_step_index});
            effects[index * 16 + code] = ((code & 8) ? -difference : difference) * (1 << row_bits) + next * 16;
        }
    }
    return effects;
}();

// One channel's sample and step index (as its row of the table) from code to code.
struct ChannelDecoder {
    int sample;
    unsigned row;

    float decode(unsigned code)
    {
        const std::int32_t effect = code_effects[row + code];
        row = static_cast<unsigned>(effect) & ((1u << row_bits) - 1);
        sample = std::clamp(sample + (effect >> row_bits), -32768, 32767);
        return static_cast<float>(sample) / 32768.0f;
    }
};

// The channels are decoded side by side: each is a chain of dependent steps, and two chains
// keep the processor busier than one after the other.
template <std::uint32_t Channels>
bool decode_block_of(const std::uint8_t* data, float* out)
{
    ChannelDecoder channels[Channels];
#pragma GCC unroll 2
    for (std::uint32_t channel = 0; channel < Channels; ++channel) {
        const std::uint8_t* header = data + adpcm_header_bytes * channel;
        if (header[2] > adpcm_max_step_index)
            return false;
        channels[channel] = {load_s16(header), header[2] * 16u};
        out[channel] = static_cast<float>(channels[channel].sample) / 32768.0f;
    }
    // Code j gives frame j + 1, low nibble first; the block's last code is never played: the
    // header's sample is frame 0.
    for (std::uint32_t j = 0; j < adpcm_block_frames - 1; j += 2) {
#pragma GCC unroll 2
        for (std::uint32_t channel = 0; channel < Channels; ++channel) {
            const std::uint8_t byte = data[(j / 8 + 1) * 4 * Channels + 4 * channel + (j / 2) % 4];
            out[(j + 1) * Channels + channel] = channels[channel].decode(byte & 0x0F);
            if (j + 2 < adpcm_block_frames)
                out[(j + 2) * Channels + channel] = channels[channel].decode(byte >> 4);
        }
    }
    return true;
}

void decode_block(AudioEngine& engine, AudioVoice& voice, std::uint32_t block)
{
    const std::uint64_t offset = std::uint64_t{block} * voice.format.block_align;
    if (voice.bound_size < offset + voice.format.block_align)
        throw std::runtime_error("Xbox ADPCM block exceeds the bound buffer");
    // A failure part-way must not leave a half-decoded block behind the old index.
    voice.decoded_block_index = audio_none;
    if (!decode_xbox_adpcm_block(voice.format.channels, voice.bound_data + offset, voice.decoded_block))
        fail_step_index(engine, voice, block, offset);
    std::memcpy(voice.decoded_block_bytes, voice.bound_data + offset,
                std::min<std::size_t>(voice.format.block_align, sizeof voice.decoded_block_bytes));
    voice.decoded_block_index = block;
}

} // namespace

bool decode_xbox_adpcm_block(std::uint32_t channels, const std::uint8_t* data, float* out)
{
    return channels == 2 ? decode_block_of<2>(data, out) : decode_block_of<1>(data, out);
}

void fetch_voice_frame(AudioEngine& engine, float out[2], AudioVoice& voice, std::uint32_t frame)
{
    out[0] = 0.0f;
    out[1] = 0.0f;
    const std::uint32_t channels = voice.format.channels;
    if (voice.format.format_tag == audio_format_xbox_adpcm) {
        const std::uint32_t block = frame / adpcm_block_frames;
        if (block != voice.decoded_block_index)
            decode_block(engine, voice, block);
        const float* cached = voice.decoded_block + (frame % adpcm_block_frames) * channels;
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            out[channel] = cached[channel];
        return;
    }
    const std::uint32_t bytes = voice.format.bits_per_sample / 8;
    const std::uint64_t offset = std::uint64_t{frame} * channels * bytes;
    // The regions keep frames inside the data; this keeps a broken region from reading past it.
    if (offset + channels * bytes > voice.bound_size)
        throw std::runtime_error("PCM frame exceeds the bound buffer");
    const std::uint8_t* data = voice.bound_data + offset;
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        out[channel] = bytes == 1
            ? static_cast<float>(int{data[channel]} - 128) / 128.0f
            : static_cast<float>(load_s16(data + 2 * channel)) / 32768.0f;
    }
}

} // namespace qorn
