// The rolling sound's recordings read from a synthetic sound bank on a synthetic disc: the
// two-pass ADX decode, and every refusal of a bank that is not the game's.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "audio/rolling_recordings.h"
#include "io/disc_image.h"
#include "support/error_text.h"
#include "support/sound_bank_builder.h"
#include "support/temp_directory.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

using Entries = std::map<std::uint32_t, std::vector<std::uint8_t>>;

// Silent recordings of the right lengths.
Entries silent_entries()
{
    Entries entries;
    for (int layer = 0; layer < 3; ++layer)
        entries[rolling_bank_entry[layer]] =
            adx_recording(rolling_bank_samples[layer], std::vector<AdxFrame>((rolling_bank_samples[layer] + 31) / 32));
    return entries;
}

struct RollingRecordings : ::testing::Test {
    // Loads from a disc that holds `bank` as the game's sound bank.
    std::string load(const std::vector<std::uint8_t>& bank, const char* path = "media/snd/tbw/allse.acx")
    {
        const std::filesystem::path image =
            XisoBuilder().add_file(path, bank).add_file("media/other.bin", "x").build().write(folder / "disc.iso");
        DiscImage disc = open_xiso(image);
        return error_of([&] { load_rolling_recordings(player, disc); });
    }

    TempDirectory folder;
    RollingSoundPlayer player;
};

TEST_F(RollingRecordings, TheSecondPassPredictsTheStartFromTheEnd)
{
    Entries entries = silent_entries();
    // Only the last frame of layer 0 is loud: samples 6391 and 6392.
    std::vector<AdxFrame> frames(200);
    frames[199].scale = 100;
    frames[199].codes[23] = -2;
    frames[199].codes[24] = 3;
    entries[111] = adx_recording(6393, frames);
    ASSERT_EQ(load(sound_bank(entries)), "");

    const std::vector<std::int16_t>& layer0 = player.recordings[0];
    ASSERT_EQ(layer0.size(), 6393u);
    // The first pass ends with -200, -59; the second starts from there with silent frames,
    // so the start is prediction alone: (7334 * -59 - 3283 * -200) >> 12 = 54, then 143, 212.
    EXPECT_EQ(layer0[0], 54);
    EXPECT_EQ(layer0[1], 143);
    EXPECT_EQ(layer0[2], 212);
    // The prediction settles at -73, and the loud codes land on it: -200 - 73, then
    // 300 + ((7334 * -273 - 3283 * -73) >> 12).
    EXPECT_EQ(layer0[6390], -73);
    EXPECT_EQ(layer0[6391], -273);
    EXPECT_EQ(layer0[6392], -131);
    EXPECT_EQ(player.recordings[1], std::vector<std::int16_t>(12682, 0));
    EXPECT_EQ(player.recordings[2].size(), 17584u);

    // Decoding again gives the same samples.
    const std::vector<std::int16_t> before = layer0;
    ASSERT_EQ(load(sound_bank(entries)), "");
    EXPECT_EQ(player.recordings[0], before);
}

TEST_F(RollingRecordings, SamplesClampAtSixteenBits)
{
    Entries entries = silent_entries();
    std::vector<AdxFrame> frames(397);
    frames[0].scale = 0xFFFF;
    frames[0].codes[0] = 7;
    frames[0].codes[1] = -8;
    entries[2] = adx_recording(12682, frames);
    ASSERT_EQ(load(sound_bank(entries)), "");
    EXPECT_EQ(player.recordings[1][0], 32767);
    EXPECT_EQ(player.recordings[1][1], -32768);
}

TEST_F(RollingRecordings, ABankThatIsNotTheGamesIsRefused)
{
    const std::vector<std::uint8_t> good = sound_bank(silent_entries());
    ASSERT_EQ(load(good), "");
    auto changed = [&](auto edit) {
        std::vector<std::uint8_t> bank = good;
        edit(bank);
        return bank;
    };
    const std::uint32_t entry0 = 8 * 111;
    const std::uint32_t header = bank_entry_offset(good, 111);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bank;
        const char* error;
    };
    const Case cases[] = {
        {"shorter than its head", std::vector<std::uint8_t>(good.begin(), good.begin() + 7), "Read outside disc file"},
        {"first word", changed([](auto& b) { b[3] = 1; }), "Unexpected allse.acx directory"},
        {"entry count", changed([](auto& b) { b[7] = 182; }), "Unexpected allse.acx directory"},
        {"shorter than entry 111's record",
         std::vector<std::uint8_t>(good.begin(), good.begin() + 8 * 111 + 7), "Read outside disc file"},
        {"entry of 63 bytes", changed([&](auto& b) { put_be32(b, entry0 + 4, 63); }), "Invalid allse.acx entry"},
        {"entry of 65537 bytes", changed([&](auto& b) { put_be32(b, entry0 + 4, 65537); }), "Invalid allse.acx entry"},
        // 65536 bytes pass the size check; here they run past the file.
        {"entry past the file", changed([&](auto& b) { put_be32(b, entry0 + 4, 65536); }), "Invalid allse.acx entry"},
        // Offset and size wrap to a small number in 32 bits.
        {"entry wrapping", changed([&](auto& b) {
             put_be32(b, entry0, 0xFFFFFFC0);
             put_be32(b, entry0 + 4, 0x100);
         }),
         "Invalid allse.acx entry"},
        {"signature", changed([&](auto& b) { b[header] = 0x81; }), "Unexpected rolling recording in allse.acx"},
        {"encoding", changed([&](auto& b) { b[header + 4] = 2; }), "Unexpected rolling recording in allse.acx"},
        {"frame bytes", changed([&](auto& b) { b[header + 5] = 36; }), "Unexpected rolling recording in allse.acx"},
        {"channels", changed([&](auto& b) { b[header + 7] = 2; }), "Unexpected rolling recording in allse.acx"},
        {"rate", changed([&](auto& b) { put_be32(b, header + 8, 48000); }), "Unexpected rolling recording in allse.acx"},
        {"6394 samples", changed([&](auto& b) { put_be32(b, header + 12, 6394); }),
         "Unexpected rolling recording in allse.acx"},
        {"cut-off", changed([&](auto& b) { b[header + 17] = 0xF5; }), "Unexpected rolling recording in allse.acx"},
        {"version", changed([&](auto& b) { b[header + 18] = 3; }), "Unexpected rolling recording in allse.acx"},
        {"flags", changed([&](auto& b) { b[header + 19] = 8; }), "Unexpected rolling recording in allse.acx"},
        {"data offset", changed([&](auto& b) { b[header + 3] = 17; }), "Truncated rolling ADX recording"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.bank), c.error) << c.what;
        // Nothing is kept of a bank that failed part-way.
        for (const std::vector<std::int16_t>& recording : player.recordings)
            EXPECT_TRUE(recording.empty()) << c.what;
    }
}

TEST_F(RollingRecordings, EntriesOfTheLimitSizesAndExactDataAreAccepted)
{
    Entries entries = silent_entries();
    // Data that ends exactly at the entry's end, and an entry of the largest size.
    std::vector<std::uint8_t> exact = adx_recording(6393, std::vector<AdxFrame>(200));
    entries[111] = exact;
    std::vector<std::uint8_t> largest = adx_recording(17584, std::vector<AdxFrame>(550));
    largest.resize(65536);
    entries[118] = largest;
    EXPECT_EQ(load(sound_bank(entries)), "");

    exact.pop_back();
    entries[111] = exact;
    EXPECT_EQ(load(sound_bank(entries)), "Truncated rolling ADX recording");
}

TEST_F(RollingRecordings, TheBankMustBeAFileOnTheDisc)
{
    EXPECT_EQ(load(sound_bank(silent_entries()), "media/snd/tbw/other.acx"),
              "The game disc has no media/snd/tbw/allse.acx");
    const std::filesystem::path image =
        XisoBuilder().add_directory("media/snd/tbw/allse.acx").build().write(folder / "directory.iso");
    DiscImage disc = open_xiso(image);
    EXPECT_EQ(error_of([&] { load_rolling_recordings(player, disc); }), "The game disc has no media/snd/tbw/allse.acx");
}

} // namespace
} // namespace qorn::test
