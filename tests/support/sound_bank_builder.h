#pragma once
// The game's sound bank for tests: ADX recordings from explicit frames, and "allse.acx" around
// them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace qorn::test {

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

// Fields of the bank, which is big-endian: for patching a bank, and the offset of an entry's
// data as its directory says.
void put_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
std::uint32_t bank_entry_offset(const std::vector<std::uint8_t>& bank, std::uint32_t entry);

} // namespace qorn::test
