/*
 * Builds big-endian sound data in memory: frames become an ADX recording, and recordings are
 * appended behind a bank's directory, which notes where each one starts and how long it is. The
 * rolling bank runs through both steps with generated frames, and the offset reader gives tests
 * the way back from an entry to its data.
 */
#include "support/sound_bank_builder.h"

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

} // namespace

// Overwrites four bytes that must already exist; the vector is not grown.
void put_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    put_be16(bytes, at, value >> 16);
    put_be16(bytes, at + 2, value & 0xFFFF);
}

// Entry n has its offset at byte 8 * n and its size four bytes later; a read past the bank's end
// throws from at().
std::uint32_t bank_entry_offset(const std::vector<std::uint8_t>& bank, std::uint32_t entry)
{
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < 4; ++i)
        offset = offset << 8 | bank.at(8 * entry + i);
    return offset;
}

std::vector<std::uint8_t> adx_recording(std::uint32_t samples, const std::vector<AdxFrame>& frames,
                                        std::uint16_t data_offset)
{
    const std::size_t data_start = std::size_t{data_offset} + 4;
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
            const auto nibble = static_cast<std::uint8_t>(frames[f].codes[k] & 0x0F);
            // Even codes take the high half of a byte: codes -3 and 2 are stored as 0xD2.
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
    for (const auto& [entry, data] : entries) {
        // Entry 0 would land on the bank's own header and overwrite the count at byte 4.
        if (entry < 1 || entry > count)
            throw std::invalid_argument("no such bank entry");
        // The offset is the size before the data is appended, so the first recording starts at 8 +
        // 8 * 183 = 1472.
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
        // A fixed seed per layer gives the same bank on every run.
        std::mt19937 random(0x0A11 + layer);
        // Rounded up to whole frames: 6393 samples need 200 frames, which hold 6400.
        std::vector<AdxFrame> frames((rolling_bank_samples[layer] + 31) / 32);
        for (AdxFrame& frame : frames) {
            frame.scale = static_cast<std::uint16_t>(40 + 30 * layer + random() % 200);
            for (std::int8_t& code : frame.codes)
                code = static_cast<std::int8_t>(static_cast<int>(random() % 16) - 8);
        }
        entries[rolling_bank_entry[layer]] = adx_recording(rolling_bank_samples[layer], frames);
    }
    return sound_bank(entries);
}

} // namespace qorn::test
