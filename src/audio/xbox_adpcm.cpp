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

const std::array<std::int16_t, 89> ima_step_sizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

const std::array<std::int8_t, 16> ima_index_adjustments = {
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

void decode_block(AudioEngine& engine, AudioVoice& voice, std::uint32_t block)
{
    const std::uint64_t offset = std::uint64_t{block} * voice.format.block_align;
    if (voice.bound_size < offset + voice.format.block_align)
        throw std::runtime_error("Xbox ADPCM block exceeds the bound buffer");
    // A failure part-way must not leave a half-decoded block behind the old index.
    voice.decoded_block_index = audio_none;
    if (!decode_xbox_adpcm_block(voice.format.channels, voice.bound_data + offset, voice.decoded_block))
        fail_step_index(engine, voice, block, offset);
    voice.decoded_block_index = block;
}

} // namespace

bool decode_xbox_adpcm_block(std::uint32_t channels, const std::uint8_t* data, float* out)
{
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const std::uint8_t* header = data + adpcm_header_bytes * channel;
        if (header[2] > adpcm_max_step_index)
            return false;
        int sample = load_s16(header);
        int index = header[2];
        out[channel] = static_cast<float>(sample) / 32768.0f;
        // The block's last nibble is never played: the header's sample is frame 0.
        for (std::uint32_t j = 0; j < adpcm_block_frames - 1; ++j) {
            const std::uint8_t byte = data[(j / 8 + 1) * 4 * channels + 4 * channel + (j / 2) % 4];
            const unsigned code = j % 2 == 0 ? byte & 0x0F : byte >> 4;
            const int step = ima_step_sizes[index];
            int difference = step >> 3;
            if (code & 4)
                difference += step;
            if (code & 2)
                difference += step >> 1;
            if (code & 1)
                difference += step >> 2;
            sample += (code & 8) ? -difference : difference;
            sample = std::clamp(sample, -32768, 32767);
            index = std::clamp(index + ima_index_adjustments[code], 0, int{adpcm_max_step_index});
            out[(j + 1) * channels + channel] = static_cast<float>(sample) / 32768.0f;
        }
    }
    return true;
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
