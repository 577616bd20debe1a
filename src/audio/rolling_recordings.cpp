/*
 * Loads a fixed set of ADX recordings from a sound bank on the disc and decodes them to 16-bit
 * samples held by the player. The disc file is wrapped as a bank with a read callback, so the
 * parsing sees only offsets and sizes. The bank's directory is checked first; then each recording
 * passes its range, header and length checks before its samples are decoded. A failed check
 * throws, and the load then leaves the player with empty recordings.
 */
#include "audio/rolling_recordings.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "io/disc_image.h"

namespace qorn {
namespace {

constexpr const char* bank_path = "media/snd/tbw/allse.acx";
constexpr std::uint32_t bank_entries = 183;
constexpr std::uint32_t directory_record_bytes = 8;
constexpr std::uint32_t smallest_entry = 64;
constexpr std::uint32_t largest_entry = 65536;
constexpr std::uint32_t header_bytes = 20;
constexpr std::uint32_t frame_bytes = 18;
constexpr std::uint32_t frame_samples = 32;
// The standard prediction coefficients for a 500 Hz cut-off at 44100 Hz, rounded.
constexpr std::int64_t coefficient_1 = 7334;
// Both coefficients are in units of 1/4096, about 1.79 and -0.80; the shift by 12 in the decoder
// removes that scale.
constexpr std::int64_t coefficient_2 = -3283;

struct LayerEntry {
    std::uint32_t entry;
    std::uint32_t samples;
};
// Each pair is a directory index and the sample count that the entry's header must state.
constexpr LayerEntry layer_entries[rolling_layers] = {{111, 6393}, {2, 12682}, {118, 17584}};

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

std::uint32_t be16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 8 | bytes[at + 1];
}

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return be16(bytes, at) << 16 | be16(bytes, at + 2);
}

std::vector<std::uint8_t> read_range(const SoundBankFile& bank, std::uint64_t offset, std::uint64_t size)
{
    // Compared by subtraction, since `offset + size` could wrap; the first test keeps the
    // subtraction from going below zero.
    if (offset > bank.size || size > bank.size - offset)
        fail("Read outside disc file");
    std::vector<std::uint8_t> bytes(size);
    bank.read(offset, bytes);
    return bytes;
}

// Reads bytes 0 to 19 unchecked, so the caller must pass at least `header_bytes`.
void check_header(std::span<const std::uint8_t> entry, std::uint32_t samples)
{
    const bool expected = be16(entry, 0) == 0x8000 && entry[4] == 3 && entry[5] == frame_bytes
        && entry[6] == 4 && entry[7] == 1 && be32(entry, 8) == 44100 && be32(entry, 12) == samples
        && be16(entry, 16) == 500 && entry[18] == 4 && entry[19] == 0;
    if (!expected)
        fail("Unexpected rolling recording in allse.acx");
}

// Two passes: the second starts from the history the first left at the end, so that the
// recording's start is predicted from its own end and the loop joins without a click.
std::vector<std::int16_t> decode_adx(std::span<const std::uint8_t> entry, std::uint64_t data_start,
                                     std::uint32_t samples)
{
    std::vector<std::int16_t> decoded(samples);
    std::int64_t previous = 0;
    std::int64_t before = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t k = 0; k < samples; ++k) {
            // A frame is a two-byte scale, then 32 four-bit codes. Sample 37 is code 5 of frame 1:
            // byte 4 of that frame, low half.
            const std::uint64_t frame = data_start + std::uint64_t{k / frame_samples} * frame_bytes;
            const std::uint64_t at = frame + 2 + (k % frame_samples) / 2;
            if (at >= entry.size())
                fail("Truncated rolling ADX recording");
            const std::uint8_t byte = entry[at];
            const int nibble = k % 2 == 0 ? byte >> 4 : byte & 0x0F;
            // Sign-extends the four bits: 7 stays 7, 8 becomes -8 and 15 becomes -1.
            const std::int64_t code = nibble >= 8 ? nibble - 16 : nibble;
            const std::int64_t scale = be16(entry, frame);
            const std::int64_t sample = std::clamp<std::int64_t>(
                code * scale + ((coefficient_1 * previous + coefficient_2 * before) >> 12), -32768, 32767);
            decoded[k] = static_cast<std::int16_t>(sample);
            // The history takes the clamped sample, so later predictions build on what was output.
            before = previous;
            previous = sample;
        }
    }
    return decoded;
}

} // namespace

RollingRecordings read_rolling_recordings(const SoundBankFile& bank)
{
    // Record 0 holds zero and the entry count, so entry records start at index 1.
    const std::vector<std::uint8_t> head = read_range(bank, 0, directory_record_bytes);
    if (be32(head, 0) != 0 || be32(head, 4) != bank_entries)
        fail("Unexpected allse.acx directory");

    RollingRecordings recordings;
    for (std::uint32_t layer = 0; layer < rolling_layers; ++layer) {
        const auto [index, samples] = layer_entries[layer];
        const std::vector<std::uint8_t> record =
            read_range(bank, std::uint64_t{directory_record_bytes} * index, directory_record_bytes);
        const std::uint32_t offset = be32(record, 0);
        const std::uint32_t size = be32(record, 4);
        // 64-bit: a u32 offset near the top would wrap past the end of the file.
        if (size < smallest_entry || size > largest_entry || std::uint64_t{offset} + size > bank.size)
            fail("Invalid allse.acx entry");
        const std::vector<std::uint8_t> entry = read_range(bank, offset, size);
        static_assert(smallest_entry >= header_bytes);
        check_header(entry, samples);
        const std::uint64_t data_start = std::uint64_t{be16(entry, 2)} + 4;
        // Rounded up: 6393 samples take 200 frames, or 3600 bytes, and use 25 codes of the last.
        const std::uint64_t frames = (std::uint64_t{samples} + frame_samples - 1) / frame_samples;
        if (data_start + frames * frame_bytes > entry.size())
            fail("Truncated rolling ADX recording");
        recordings[layer] = decode_adx(entry, data_start, samples);
    }
    return recordings;
}

void load_rolling_recordings(RollingSoundPlayer& player, DiscImage& disc)
{
    const std::optional<DiscEntry> found = find_disc_entry(disc, bank_path);
    if (!found || found->is_directory())
        fail("The game disc has no media/snd/tbw/allse.acx");
    const DiscEntry entry = *found;
    // The callback holds `disc` and `entry` by reference, so the bank must not outlive this call.
    const SoundBankFile bank{entry.size, [&](std::uint64_t offset, std::span<std::uint8_t> destination) {
                                 read_disc_file(disc, entry, offset, destination);
                             }};
    try {
        player.recordings = read_rolling_recordings(bank);
    } catch (...) {
        // The assignment happens only after every layer has decoded, so what is dropped here is
        // whatever an earlier load left.
        destroy_rolling_recordings(player);
        throw;
    }
}

void destroy_rolling_recordings(RollingSoundPlayer& player)
{
    // Swapping with an empty temporary frees the memory, which `clear()` would keep as capacity; a
    // repeated call is harmless.
    for (std::vector<std::int16_t>& recording : player.recordings)
        std::vector<std::int16_t>().swap(recording);
}

} // namespace qorn
