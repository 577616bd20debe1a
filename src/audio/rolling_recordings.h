#pragma once
// The three recordings of the rolling sound, read from the game's sound bank on the disc and
// decoded from 4-bit ADX into 16-bit PCM held in memory for the whole run.
#include <cstdint>
#include <functional>
#include <span>

#include "audio/rolling_sound.h"

namespace qorn {

struct DiscImage;

// The bank file as the recordings are read from it: its size, and a reader of byte ranges
// that lie inside it.
struct SoundBankFile {
    std::uint64_t size = 0;
    std::function<void(std::uint64_t offset, std::span<std::uint8_t> destination)> read;
};

// Every range the decoder reads is checked against the file and the entry first; refusals are
// runtime errors with fixed texts.
RollingRecordings read_rolling_recordings(const SoundBankFile& bank);

// From "media/snd/tbw/allse.acx" of the mounted disc; on a failure the player holds none.
void load_rolling_recordings(RollingSoundPlayer& player, DiscImage& disc);
void destroy_rolling_recordings(RollingSoundPlayer& player);

} // namespace qorn
