// The mixer driven offline: pass sizes, steps, loops, ramps, the fold-down of the mix bins,
// clamping, the buses and filters of a voice, and the failures that stop the engine.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_engine.h"
#include "support/error_text.h"
#include "support/mixed_output.h"
#include "support/xbox_adpcm_encoder.h"

namespace qorn::test {
namespace {

// The square root of one half, about -3 dB: the share of bins 2, 4 and 5 that reaches a side.
constexpr float weight = 0.70710677f;

std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The engine has no device, so nothing mixes unless the test asks for it, and frame counts and
// cursors can be compared exactly.
struct Mixer : ::testing::Test {
    // A mono 16-bit voice at `rate` over `samples`, sent to `bins` at full volume.
    std::uint32_t voice(const std::vector<std::int16_t>& samples, std::vector<MixBinVolume> bins = {{0, 0}},
                        std::uint32_t rate = 48000)
    {
        // The voice reads the caller's memory, so the bytes must stay where they are. Growing the
        // outer vector moves the inner ones without moving their contents, so voices bound earlier
        // keep valid data.
        buffers.push_back(pcm16(samples));
        const std::uint32_t handle =
            engine.create_audio_voice({audio_format_pcm, 1, 2, 16, 0, rate}, false, audio_none);
        engine.bind_voice_data(handle, buffers.back(), 0);
        engine.set_voice_mix_bins(handle, bins, false);
        return handle;
    }
    // Frames are interleaved, left before right. at() throws when a pass returned fewer frames
    // than the test expects.
    static float left(const std::vector<float>& out, std::size_t frame) { return out.at(2 * frame); }
    static float right(const std::vector<float>& out, std::size_t frame) { return out.at(2 * frame + 1); }

    AudioEngine engine{false, false};
    MixedOutput output;
    std::vector<std::vector<std::uint8_t>> buffers;
};

// Sample i is step * (i + 1). The first one is already different from silence, and every frame can
// be told from its neighbours as long as the values fit 16 bits.
std::vector<std::int16_t> counting(std::size_t count, int step = 1000)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(step * static_cast<int>(i) + step);
    return samples;
}

TEST_F(Mixer, PassesAreWholeFramesOfAtMostFiveHundredTwelve)
{
    engine.recording = true;
    // The request is in bytes and a stereo float frame takes 8, so 12 bytes are rounded up to 2
    // frames, which are 4 values.
    EXPECT_EQ(output.mix(engine, 12).size(), 4u);
    EXPECT_EQ(engine.frames_mixed, 2u);
    EXPECT_EQ(engine.timed_chunks, 1u);
    // 8192 bytes are 1024 frames, mixed as two chunks of 512. The frame count goes from 2 to 1026
    // and the timed chunks from 1 to 3.
    EXPECT_EQ(output.mix(engine, 8192).size(), 2048u);
    EXPECT_EQ(engine.frames_mixed, 1026u);
    EXPECT_EQ(engine.timed_chunks, 3u);
    EXPECT_EQ(output.mix(engine, 0).size(), 0u);
    EXPECT_EQ(output.mix(engine, -8).size(), 0u);
    engine.recording = false;
    // 800 bytes are 100 frames. They are counted with recording off as well, but their chunk is
    // not timed.
    output.mix(engine, 800);
    EXPECT_EQ(engine.timed_chunks, 3u);
    EXPECT_EQ(engine.frames_mixed, 1126u);
}

TEST_F(Mixer, EachOfTheSixBinsFoldsDownWithItsWeights)
{
    struct Case {
        std::uint32_t bin;
        float left;
        float right;
    };
    const Case cases[] = {
        {0, 1.0f, 0.0f}, {1, 0.0f, 1.0f}, {2, weight, weight}, {3, 0.5f, 0.5f}, {4, weight, 0.0f}, {5, 0.0f, weight},
    };
    for (const Case& c : cases) {
        // 16384 is half of full scale, so each side should hold half of the bin's weight.
        const std::uint32_t handle = voice(std::vector<std::int16_t>(64, 16384), {{c.bin, 0}});
        engine.play_voice(handle, false);
        const std::vector<float> out = output.mix_frames(engine, 4);
        EXPECT_FLOAT_EQ(left(out, 3), 0.5f * c.left) << c.bin;
        EXPECT_FLOAT_EQ(right(out, 3), 0.5f * c.right) << c.bin;
        // Only 4 of the 64 frames have been played, so without this the voice would still sound in
        // the next case.
        engine.destroy_audio_voice(handle);
    }
}

TEST_F(Mixer, AMonoVoiceInBinsZeroAndOneIsHeardOnBothSides)
{
    const std::uint32_t handle = voice(counting(40, 500), {{0, 0}, {1, 0}});
    engine.play_voice(handle, false);
    const std::vector<float> out = output.mix_frames(engine, 40);
    for (std::size_t f = 0; f < 40; ++f) {
        // Exact comparison is possible: the samples are small integers and the divisor is a power
        // of two, so the float holds the quotient without rounding.
        EXPECT_EQ(left(out, f), static_cast<float>(500 * (f + 1)) / 32768.0f);
        EXPECT_EQ(right(out, f), left(out, f));
    }
}

TEST_F(Mixer, AStereoAdpcmVoiceSendsEachChannelToItsOwnSide)
{
    std::vector<std::int16_t> samples(2 * 200);
    // Left rises in steps of 160 and right falls in a sawtooth, so swapped channels cannot pass.
    // The conditional's type is std::size_t, so a negative value wraps, and the cast to 16 bits
    // brings it back.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i % 2 == 0 ? 80 * i : -120 * static_cast<int>(i % 97));
    const EncodedAdpcm encoded = encode_xbox_adpcm(samples, 2);
    // A block holds 36 bytes per channel, 4 of header and 32 of codes, and gives 64 frames. For
    // two channels that makes 72.
    const std::uint32_t handle =
        engine.create_audio_voice({audio_format_xbox_adpcm, 2, 72, 4, 64, 48000}, false, audio_none);
    engine.bind_voice_data(handle, encoded.bytes, 0);
    engine.play_voice(handle, false);
    // The 200 source frames fill three blocks and part of a fourth, so the voice lasts 4 * 64 =
    // 256 frames. The coding loses detail, so the result is compared with the encoder's decoded
    // frames and not with the source.
    const std::vector<float> out = output.mix_frames(engine, 256);
    for (std::size_t f = 0; f < 256; ++f) {
        ASSERT_EQ(left(out, f), encoded.frames[2 * f]) << f;
        ASSERT_EQ(right(out, f), encoded.frames[2 * f + 1]) << f;
    }
    EXPECT_EQ(engine.voice_status(handle), 0u);
}

TEST_F(Mixer, ABlockTheGuestRewritesIsHeardAfreshOnlyOnceTheCacheHasLeftIt)
{
    // 192 frames are three whole blocks. The highest sample is 150 * 192 = 28800, which still fits
    // 16 bits.
    const EncodedAdpcm encoded = encode_xbox_adpcm(counting(192, 150), 1);
    std::vector<std::uint8_t> bytes = encoded.bytes;
    const std::uint32_t handle =
        engine.create_audio_voice({audio_format_xbox_adpcm, 1, 36, 4, 64, 24000}, false, audio_none);
    engine.bind_voice_data(handle, bytes, 0);
    engine.play_voice(handle, false);
    // Half speed: 124 frames end at position 62, with block 0 in the cache.
    output.mix_frames(engine, 124);
    // The checks below hold only from this position, so the test ends here if the cursor is
    // elsewhere.
    ASSERT_EQ(engine.voices[handle - 1].cursor, 62.0);
    // Block 0 becomes sample 8192 in every frame (step index 0, all codes 0).
    std::fill(bytes.begin(), bytes.begin() + 36, 0);
    // The header starts with the first sample, low byte first: 0x2000 is 8192, or 0.25 of full
    // scale. At step index 0 a code of 0 adds nothing, so the value holds for the whole block.
    bytes[1] = 0x20;
    const float rewritten = 0.25f;
    // The four frames fall on positions 62, 62.5, 63 and 63.5. A position between two frames takes
    // the mean of both.
    const std::vector<float> out = output.mix_frames(engine, 4);
    const float* old = encoded.frames.data();
    // Frames 62 and 63 still come from the cache, until frame 64 of block 1 replaces it...
    EXPECT_EQ(left(out, 0), old[62]);
    EXPECT_EQ(left(out, 1), old[62] + (old[63] - old[62]) * 0.5f);
    EXPECT_EQ(left(out, 2), old[63]);
    // ...and the next read of frame 63 decodes block 0 again, as the guest left it.
    EXPECT_EQ(left(out, 3), rewritten + (old[64] - rewritten) * 0.5f);
}

TEST_F(Mixer, AReadThatFailsInsideAChunkLeavesTheVoiceAtThatFrame)
{
    std::vector<std::uint8_t> bytes = encode_xbox_adpcm(counting(192, 150), 1).bytes;
    // Block 1: step index 89.
    bytes[36 + 2] = 89;
    const std::uint32_t handle =
        engine.create_audio_voice({audio_format_xbox_adpcm, 1, 36, 4, 64, 24000}, false, audio_none);
    // The last argument is the address that reports give for the data. Block 1 starts 36 bytes on,
    // hence 0x00200024 in the text.
    engine.bind_voice_data(handle, bytes, 0x00200000);
    engine.play_voice(handle, false);
    // The ramp serves as a counter: it shows how many frames were finished before the failure.
    engine.set_voice_ramp(handle, 0.0f, 1000, false);
    std::vector<float> out(2 * 200);
    // Frame 63 is read at position 63, with frame 64 of block 1 (sample 9750) as its neighbour.
    EXPECT_EQ(error_of([&] { engine.mix_audio_frames(out); }),
              "Invalid Xbox ADPCM step index: voice 1, block 1, channels 1, address 0x00200024, header "
              "16265900, source 0x00200000 size 108, play 0+192, loop 0+192, cursor 63");
    // At half speed positions 0 to 62.5 make 126 output frames. The failing frame counts neither
    // for the cursor nor for the ramp.
    const AudioVoice& voice = engine.voices[handle - 1];
    EXPECT_EQ(voice.cursor, 63.0);
    // The 126 frames before it moved the ramp on.
    EXPECT_EQ(voice.ramp_frames, 1000u - 126u);
    // The failed decode leaves the cache marked as empty, so a later read cannot take a partly
    // decoded block for a good one.
    EXPECT_EQ(voice.decoded_block_index, audio_none);
}

TEST_F(Mixer, AVoiceAtStepTwoEndsInsideTheChunk)
{
    // 96000 Hz against an output of 48000 gives a step of 2, so output frame f plays sample 2 * f.
    const std::uint32_t handle = voice(counting(10), {{0, 0}}, 96000);
    engine.play_voice(handle, false);
    const std::vector<float> out = output.mix_frames(engine, 32);
    for (std::size_t f = 0; f < 32; ++f)
        EXPECT_EQ(left(out, f), f < 5 ? static_cast<float>(1000 * (2 * f + 1)) / 32768.0f : 0.0f) << f;
    EXPECT_EQ(engine.voice_status(handle), 0u);
    // The cursor stops at the end of the data.
    EXPECT_EQ(engine.voices[handle - 1].cursor, 10.0);
}

TEST_F(Mixer, ALoopReplaysItsRegionAndInterpolatesAcrossTheJoin)
{
    const std::vector<std::int16_t> samples = counting(12);
    auto sample = [&](int frame) { return static_cast<float>(samples[frame]) / 32768.0f; };
    // Loop start 4, length 4 frames.
    const std::uint32_t whole = voice(samples);
    // Start and length are in bytes: 8 bytes of 16-bit mono are 4 frames.
    engine.set_voice_region(whole, true, 8, 8);
    engine.play_voice(whole, true);
    std::vector<float> out = output.mix_frames(engine, 20);
    // Playback begins at frame 0, before the loop, and runs up to the loop's end. Only from there
    // on does it repeat frames 4 to 7.
    const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7};
    for (std::size_t f = 0; f < 20; ++f)
        EXPECT_EQ(left(out, f), sample(expected[f])) << f;
    engine.destroy_audio_voice(whole);

    // At half speed the frame between 7 and the loop's start is their mean.
    const std::uint32_t half = voice(samples, {{0, 0}}, 24000);
    engine.set_voice_region(half, true, 8, 8);
    engine.play_voice(half, true);
    out = output.mix_frames(engine, 18);
    // Output frame 14 is at position 7 and frame 15 at 7.5, whose right-hand neighbour is frame 4
    // and not frame 8. Frame 16 is then exactly on frame 4.
    EXPECT_EQ(left(out, 14), sample(7));
    EXPECT_FLOAT_EQ(left(out, 15), sample(7) + (sample(4) - sample(7)) * 0.5f);
    EXPECT_EQ(left(out, 16), sample(4));
    EXPECT_EQ(engine.voice_status(half), 5u);
}

TEST_F(Mixer, ARampToSilenceStopsTheVoiceAtTheEndOfItsChunk)
{
    const std::uint32_t handle = voice(std::vector<std::int16_t>(64, 16384));
    engine.play_voice(handle, true);
    // 1440 frames are more than two chunks of 512, so the ramp has to carry on across chunk
    // borders.
    engine.set_voice_ramp(handle, 0.0f, 1440, true);
    const std::vector<float> out = output.mix_frames(engine, 1440);
    EXPECT_EQ(left(out, 0), 0.5f);
    EXPECT_NEAR(left(out, 720), 0.25f, 1e-4f);
    // Frame f has the gain 1 - f / 1440, so the last one still sounds at 1 / 1440. Silence is
    // reached only after it.
    EXPECT_NEAR(left(out, 1439), 0.5f / 1440, 1e-4f);
    EXPECT_GT(left(out, 1439), 0.0f);
    EXPECT_EQ(engine.voice_status(handle), 0u);
    EXPECT_EQ(engine.voices[handle - 1].ramp_gain, 0.0f);
    // If the flag stayed set, the fade-in below would stop the voice as well when it ends.
    EXPECT_FALSE(engine.voices[handle - 1].stop_after_ramp);

    // A fade-in from silence reaches its target exactly and stays there.
    engine.play_voice(handle, true);
    // The earlier ramp left the gain at 0, and playing again does not reset it, so this one rises
    // from silence.
    engine.set_voice_ramp(handle, 0.75f, 240, false);
    const std::vector<float> faded = output.mix_frames(engine, 300);
    EXPECT_EQ(left(faded, 0), 0.0f);
    // The comparison is exact, so the target itself must be in force here, without a rounding
    // error left from 240 small steps.
    EXPECT_EQ(left(faded, 240), 0.5f * 0.75f);
    EXPECT_EQ(left(faded, 299), 0.5f * 0.75f);
    EXPECT_EQ(engine.voice_status(handle), 5u);
}

TEST_F(Mixer, GainsMultiplyAndTheSumClampsPerBinAndPerSide)
{
    // Two voices at full scale in bin 0.
    for (int i = 0; i < 2; ++i)
        engine.play_voice(voice(std::vector<std::int16_t>(64, 32767)), false);
    // Bin 1 at -20 dB and headroom 600, plus half of bin 3: the right side sums both.
    const std::uint32_t quiet = voice(std::vector<std::int16_t>(64, 16384), {{1, -2000}, {3, 0}});
    engine.set_voice_headroom(quiet, 600);
    engine.play_voice(quiet, false);
    const std::vector<float> out = output.mix_frames(engine, 8);
    EXPECT_EQ(left(out, 7), 1.0f);
    const float level = 0.5f * std::pow(10.0f, -0.3f);
    // With level at about 0.2506, bin 1 adds 0.0251 and half of bin 3 adds 0.1253, together about
    // 0.150.
    EXPECT_FLOAT_EQ(right(out, 7), level * 0.1f + 0.5f * level);

    // A bin attenuation of 1 halves the bin before it is clamped.
    engine.bin_attenuation[0] = 0x101;
    EXPECT_EQ(left(output.mix_frames(engine, 1), 0), 1.0f);
    engine.bin_attenuation[0] = 2;
    // An attenuation of 2 quarters the bin: about 0.5 from bin 0 and 0.1253 from bin 3. Nothing is
    // clamped now, so the sum shows in full.
    EXPECT_FLOAT_EQ(left(output.mix_frames(engine, 1), 0), 0.25f * (2 * 32767.0f / 32768.0f) + 0.5f * level);
}

TEST_F(Mixer, BusesScaleWhatTheyReceiveAndTheFilterSmooths)
{
    // voice -> bus (input bin 20, heard through the bus's own bins) at half volume each way.
    const std::uint32_t bus = engine.create_audio_voice({audio_format_pcm, 1, 2, 16, 0, 48000}, true, 20);
    const MixBinVolume to_front[] = {{0, 0}};
    engine.set_voice_mix_bins(bus, to_front, false);
    engine.voices[bus - 1].gain_factors[volume_gain] = 0.5f;
    const std::uint32_t feeder = voice(std::vector<std::int16_t>(64, 16384), {{0, 0}});
    // -602 hundredths of a decibel are a factor of almost exactly one half.
    const MixBinVolume input_half[] = {{20, -602}};
    engine.set_voice_mix_bins(feeder, input_half, true);
    // With a target set, the feeder's own route to bin 0 is no longer heard. Otherwise the result
    // would be at least 0.5 instead of about 0.125.
    engine.voices[feeder - 1].target_voice = bus;
    engine.play_voice(feeder, false);
    std::vector<float> out = output.mix_frames(engine, 2);
    EXPECT_FLOAT_EQ(left(out, 1), 0.5f * std::pow(10.0f, -0.301f) * 0.5f);

    // A bus that is not in use silences what feeds it.
    engine.voices[feeder - 1].target_voice = 200;
    EXPECT_EQ(left(output.mix_frames(engine, 1), 0), 0.0f);
    engine.voices[feeder - 1].target_voice = 0;

    // Filter A in front of bin 2: y = x / 2 + y' / 2, from silence after a new position.
    const MixBinVolume centre[] = {{2, 0}};
    engine.set_voice_mix_bins(feeder, centre, false);
    engine.voices[feeder - 1].mix_factors[filter_a] = 0.5f;
    // Going back to the start also clears the filter's memory, so the series begins from 0.
    engine.set_voice_position(feeder, 0);
    out = output.mix_frames(engine, 3);
    // With a constant input of 0.5 the filter gives 0.25, then 0.25 + 0.125 = 0.375, then 0.25 +
    // 0.1875 = 0.4375. Bin 2 carries each to both sides at its weight.
    EXPECT_FLOAT_EQ(left(out, 0), weight * 0.25f);
    EXPECT_FLOAT_EQ(left(out, 1), weight * 0.375f);
    EXPECT_FLOAT_EQ(left(out, 2), weight * 0.4375f);
}

TEST_F(Mixer, EffectSendsFailTheEngineAndLaterVoiceWork)
{
    struct Case {
        std::uint32_t bin;
        float reverb;
        const char* failure;
    };
    const Case cases[] = {
        {7, 0.0f, "Effect send requires a compiled audio image"},
        {12, 0.0f, "Effect send requires a compiled audio image"},
        // Bins 8 to 10 carry nothing while their factors are 0.
        {8, 0.0f, ""},
        {10, 0.0f, ""},
        {10, 1.0f, "Environmental audio requires an assigned reverb effect"},
    };
    for (const Case& c : cases) {
        // A failure stays with its engine, so every case needs a new one.
        AudioEngine fresh(false, false);
        std::vector<std::uint8_t> bytes = pcm16(std::vector<std::int16_t>(64, 1000));
        const std::uint32_t handle = fresh.create_audio_voice({audio_format_pcm, 1, 2, 16, 0, 48000}, false, audio_none);
        fresh.bind_voice_data(handle, bytes, 0);
        const MixBinVolume bins[] = {{c.bin, 0}};
        fresh.set_voice_mix_bins(handle, bins, false);
        fresh.voices[handle - 1].mix_factors[reverb_send] = c.reverb;
        fresh.play_voice(handle, true);
        // 64 bytes are 8 stereo frames, so a pass that succeeds hands over 16 values.
        const std::vector<float> out = output.mix(fresh, 64);
        EXPECT_EQ(fresh.audio_engine_error(), c.failure) << c.bin;
        if (*c.failure != '\0') {
            // The pass was not handed over, and the voices refuse with the text.
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(error_of([&] { fresh.stop_voice(handle); }), c.failure);
        } else {
            EXPECT_EQ(out, std::vector<float>(16, 0.0f));
        }
    }
    // A silent voice in an effect bin sends exactly nothing.
    const std::uint32_t silent = voice(std::vector<std::int16_t>(64, 0), {{7, 0}});
    engine.play_voice(silent, false);
    output.mix(engine, 64);
    EXPECT_EQ(engine.audio_engine_error(), "");
}

TEST_F(Mixer, ARegionPastTheDataFailsThePassInsteadOfReadingOn)
{
    const std::uint32_t handle = voice(std::vector<std::int16_t>(16, 1000));
    engine.play_voice(handle, false);
    // Written directly, since this region is longer than the 16 frames of data. The pass asks for
    // 32 frames and meets the end of the buffer halfway.
    engine.voices[handle - 1].play_length = 1 << 20;
    output.mix(engine, 256);
    EXPECT_EQ(engine.audio_engine_error(), "PCM frame exceeds the bound buffer");
}

TEST_F(Mixer, AStreamThatRefusesDataFailsTheEngineWithItsText)
{
    class RefusingOutput : public host::AudioOutput {
        bool put(host::AudioStream*, const void*, int) const override { return false; }
        std::string last_error() const override { return "stream refused the data"; }
    } refusing;
    AudioEngine fresh(false, false, refusing);
    // Called as the library would call it, with the engine as user data and 64 bytes wanted, which
    // are 8 frames.
    audio_mix_callback(&fresh, output.stream, 64, 64);
    EXPECT_TRUE(fresh.failed);
    EXPECT_STREQ(fresh.failure_text, "stream refused the data");
    // The frames are counted although the stream did not take them.
    EXPECT_EQ(fresh.frames_mixed, 8u);
}

} // namespace
} // namespace qorn::test
