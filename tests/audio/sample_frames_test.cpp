// Frames of a voice's data: PCM sample by sample, Xbox ADPCM against the reference of an
// encoder of the tests' own, the block cache, and the refusals of bad data.
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/audio_engine.h"
#include "support/error_text.h"
#include "support/xbox_adpcm_encoder.h"

namespace qorn::test {
namespace {

// The fields are format, channels, block bytes, bits, frames per block and rate. A mono block has
// a 4-byte header and 32 bytes of 4-bit codes; a stereo block holds twice that for the same 64
// frames.
constexpr AudioFormat adpcm_mono{audio_format_xbox_adpcm, 1, 36, 4, 64, 48000};
constexpr AudioFormat adpcm_stereo{audio_format_xbox_adpcm, 2, 72, 4, 64, 48000};

struct SampleFrames : ::testing::Test {
    // The voice reads the fixture's data in place, without a copy. Each call replaces that data,
    // so finish reading one voice before making the next.
    std::uint32_t voice_with(const AudioFormat& format, std::vector<std::uint8_t> bytes,
                             std::uint32_t address = 0x00120000)
    {
        data = std::move(bytes);
        const std::uint32_t handle = engine.create_audio_voice(format, false, audio_none);
        engine.bind_voice_data(handle, data, address);
        return handle;
    }
    std::vector<float> frame(std::uint32_t handle, std::uint32_t index)
    {
        // Filled with 9 so that a channel the fetch leaves unwritten shows up; a mono voice must
        // write 0 to the right.
        float out[2] = {9.0f, 9.0f};
        fetch_voice_frame(engine, out, engine.voices[handle - 1], index);
        return {out[0], out[1]};
    }

    AudioEngine engine{false, false};
    std::vector<std::uint8_t> data;
};

// A sweep with sharp steps, so that the step index climbs and falls.
std::vector<std::int16_t> test_signal(std::size_t frames, unsigned channels)
{
    std::vector<std::int16_t> samples(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < channels; ++c) {
            // The squared frame number makes the pitch rise steadily, and adding c shifts the
            // phase so that swapped channels would be noticed.
            const double wave = std::sin(0.002 * static_cast<double>(f * f) + c);
            const double step = (f / 40 + c) % 3 == 0 ? 0.9 : 0.0;
            // For 40 frames in every 120 the wave shrinks to a tenth around -30000, giving -32000
            // to -28000; elsewhere it stays within 20000 of zero. Both fit 16 bits, so the cast
            // cannot overflow.
            samples[f * channels + c] = static_cast<std::int16_t>(20000 * wave * (1 - step) + (step != 0 ? -30000 : 0));
        }
    }
    return samples;
}

TEST_F(SampleFrames, XboxAdpcmDecodesToTheEncodersReference)
{
    for (unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        // Five blocks, the index carried over from block to block.
        const EncodedAdpcm encoded = encode_xbox_adpcm(test_signal(320, channels), channels, 40);
        // Frees the previous pass's bytes, which is why each pass destroys its voice at the end.
        const std::uint32_t handle = voice_with(channels == 1 ? adpcm_mono : adpcm_stereo, encoded.bytes);
        for (std::uint32_t f = 0; f < 320; ++f) {
            const std::vector<float> out = frame(handle, f);
            ASSERT_EQ(out[0], encoded.frames[f * channels]) << "frame " << f;
            ASSERT_EQ(out[1], channels == 2 ? encoded.frames[f * channels + 1] : 0.0f) << "frame " << f;
        }
        engine.destroy_audio_voice(handle);
    }
}

TEST_F(SampleFrames, AdpcmStepsAtTheEndsOfTheTables)
{
    // Sample -32768 at step index 0 with all-zero codes: 7 >> 3 adds nothing, the index stays.
    std::vector<std::uint8_t> low(36, 0);
    // The first two header bytes are the starting sample, low byte first: 0x8000 is -32768, or
    // -1.0 when scaled.
    low[0] = 0x00;
    low[1] = 0x80;
    const std::uint32_t quiet = voice_with(adpcm_mono, low);
    for (std::uint32_t f = 0; f < 64; ++f)
        ASSERT_EQ(frame(quiet, f)[0], -1.0f) << f;

    // Code 8 at index 88 subtracts 32767 >> 3 and moves the index to 87, where code 0 adds
    // 29794 >> 3.
    std::vector<std::uint8_t> high(36, 0);
    // Header byte 2 is the step index, and 88 is the highest the table has. The first code byte is
    // read low half first, so 0x08 holds code 8 and then code 0. Frame 0 is the header's own
    // sample, so the codes show from frame 1.
    high[2] = 88;
    high[4] = 0x08;
    const std::uint32_t loud = voice_with(adpcm_mono, high);
    EXPECT_EQ(frame(loud, 0)[0], 0.0f);
    EXPECT_EQ(frame(loud, 1)[0], -4095.0f / 32768.0f);
    EXPECT_EQ(frame(loud, 2)[0], (-4095.0f + 3724.0f) / 32768.0f);
}

TEST_F(SampleFrames, PcmSamplesAreScaledToPlusMinusOne)
{
    // 8-bit samples are unsigned with 0x80 as silence, so 0xFF gives (255 - 128) / 128. The 16-bit
    // samples below are signed, low byte first.
    const std::uint32_t bytes8 = voice_with({audio_format_pcm, 1, 1, 8, 0, 48000}, {0x80, 0x00, 0xFF});
    EXPECT_EQ(frame(bytes8, 0), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(frame(bytes8, 1), (std::vector<float>{-1.0f, 0.0f}));
    EXPECT_EQ(frame(bytes8, 2), (std::vector<float>{127.0f / 128.0f, 0.0f}));

    // Frames {1, -32768} and {32767, -2}.
    const std::uint32_t stereo =
        voice_with({audio_format_pcm, 2, 4, 16, 0, 48000}, {0x01, 0x00, 0x00, 0x80, 0xFF, 0x7F, 0xFE, 0xFF});
    EXPECT_EQ(frame(stereo, 0), (std::vector<float>{1.0f / 32768.0f, -1.0f}));
    EXPECT_EQ(frame(stereo, 1), (std::vector<float>{32767.0f / 32768.0f, -2.0f / 32768.0f}));
}

TEST_F(SampleFrames, ReadsPastTheBoundDataAreRefused)
{
    // 400 bytes are 100 frames of 4 bytes, so 99 is the last one.
    const std::uint32_t pcm = voice_with({audio_format_pcm, 2, 4, 16, 0, 48000}, std::vector<std::uint8_t>(400));
    EXPECT_EQ(error_of([&] { frame(pcm, 99); }), "");
    EXPECT_EQ(error_of([&] { frame(pcm, 100); }), "PCM frame exceeds the bound buffer");
    // Two whole blocks and a third that is one byte short: frames 0 to 127 can be read, and frame
    // 128 needs the incomplete block.
    const std::uint32_t adpcm = voice_with(adpcm_stereo, std::vector<std::uint8_t>(72 * 2 + 71));
    EXPECT_EQ(error_of([&] { frame(adpcm, 127); }), "");
    EXPECT_EQ(error_of([&] { frame(adpcm, 128); }), "Xbox ADPCM block exceeds the bound buffer");
}

TEST_F(SampleFrames, ABadStepIndexNamesTheVoiceBlockAndHeaders)
{
    std::vector<std::uint8_t> bytes = encode_xbox_adpcm(test_signal(192, 2), 2).bytes;
    // Block 1, channel 1: step index 89.
    bytes[72 + 6] = 89;
    const std::uint32_t handle = voice_with(adpcm_stereo, bytes, 0x80123400);
    // The message prints the cursor cut to a whole frame, 70. Its block address is the source plus
    // one block of 72 bytes: 0x80123400 + 0x48 = 0x80123448.
    engine.voices[handle - 1].cursor = 70.9;
    std::string header;
    for (int i = 0; i < 8; ++i)
        header += fmt::format("{:02X}", bytes[72 + i]);
    EXPECT_EQ(error_of([&] { frame(handle, 70); }),
              "Invalid Xbox ADPCM step index: voice 1, block 1, channels 2, address 0x80123448, header "
                  + header + ", source 0x80123400 size 216, play 0+192, loop 0+192, cursor 70");
    // Nothing of the block was kept: it fails again.
    EXPECT_EQ(engine.voices[handle - 1].decoded_block_index, audio_none);
    // Frame 64 belongs to the same block as frame 70. The first 29 characters are the message
    // without its details.
    EXPECT_EQ(error_of([&] { frame(handle, 64); }).substr(0, 29), "Invalid Xbox ADPCM step index");
}

TEST_F(SampleFrames, TheBlockCacheServesABlockUntilTheVoiceChanges)
{
    const EncodedAdpcm encoded = encode_xbox_adpcm(test_signal(128, 1), 1);
    const std::uint32_t handle = voice_with(adpcm_mono, encoded.bytes);
    const float first = frame(handle, 5)[0];
    EXPECT_EQ(first, encoded.frames[5]);
    // The guest rewrites the block: the cache still serves the old frames...
    std::memset(data.data(), 0, 36);
    EXPECT_EQ(frame(handle, 5)[0], first);
    // The voice keeps one decoded block at a time, so reading block 1 pushes block 0 out, and the
    // next read of frame 5 decodes the cleared bytes.
    EXPECT_EQ(frame(handle, 64)[0], encoded.frames[64]);
    EXPECT_EQ(frame(handle, 5)[0], 0.0f);
    // ...and playing drops it.
    EXPECT_EQ(frame(handle, 70)[0], encoded.frames[70]);
    // Clears the starting sample in block 1's header. Only frame 64 is sure to be 0 afterwards,
    // because the block's codes are left as they were.
    data[36] = 0;
    data[37] = 0;
    // Starting playback must forget the decoded block; otherwise frame 64 would still come from
    // the copy decoded before the change.
    engine.play_voice(handle, false);
    EXPECT_EQ(frame(handle, 64)[0], 0.0f);
}

} // namespace
} // namespace qorn::test
