// The voice operations the offline audio check drives: whole payloads decoded, voices given
// their own samples or a new format, routing and its cycles, 3D adjustments, the headroom of
// a mix bin and mixing on the calling thread.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_engine.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

// The third number is the bytes in a block: one sample for each channel in PCM, but 36 bytes a
// channel in ADPCM, which give 64 frames.
constexpr AudioFormat pcm16_mono{audio_format_pcm, 1, 2, 16, 0, 48000};
constexpr AudioFormat pcm16_stereo{audio_format_pcm, 2, 4, 16, 0, 48000};
constexpr AudioFormat adpcm_stereo{audio_format_xbox_adpcm, 2, 72, 4, 64, 48000};

std::vector<std::uint8_t> pcm16(std::initializer_list<std::int16_t> samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.begin(), bytes.size());
    return bytes;
}

std::vector<float> mix(AudioEngine& engine, std::size_t frames)
{
    // No voice here can produce 7, so a value that the mixer leaves unwritten shows up in the
    // comparison.
    std::vector<float> out(2 * frames, 7.0f);
    engine.mix_audio_frames(out);
    return out;
}

TEST(OfflineVoices, PayloadsDecodeWholeBlocksOnly)
{
    // 0x2000 is 8192, a quarter of full scale, and -0x8000 is the lowest sample, exactly -1.
    EXPECT_EQ(decode_audio_payload(pcm16_mono, pcm16({0x2000, -0x8000})), (std::vector<float>{0.25f, -1.0f}));
    EXPECT_TRUE(decode_audio_payload(pcm16_mono, {}).empty());
    EXPECT_EQ(error_of([] { decode_audio_payload(pcm16_mono, std::vector<std::uint8_t>(3)); }),
              "Audio payload ends inside a sample block");
    EXPECT_EQ(error_of([] { decode_audio_payload(adpcm_stereo, std::vector<std::uint8_t>(71)); }),
              "Audio payload ends inside a sample block");
    // Three bytes are one whole block of this format, so it is the 24-bit samples that are refused
    // and not the length.
    EXPECT_EQ(error_of([] { decode_audio_payload({audio_format_pcm, 1, 3, 24, 0, 48000}, std::vector<std::uint8_t>(3)); }),
              "Invalid PCM format");

    // Two stereo blocks; the step index of the second block's right channel is its limit,
    // then one past it.
    std::vector<std::uint8_t> blocks(144);
    // The second block starts at byte 72 with the left channel's 4-byte header. The right
    // channel's header follows, with the step index in its third byte.
    blocks[4 + 72 + 2] = 88;
    blocks[72 + 12] = 0x77; // the right channel's first two nibbles: +7 at the largest step
    const std::vector<float> decoded = decode_audio_payload(adpcm_stereo, blocks);
    ASSERT_EQ(decoded.size(), 256u);
    // A block gives 64 * 2 = 128 values, so this is the right channel's first frame in the second
    // block. It comes straight from the header, and the first code acts on the frame after it.
    EXPECT_EQ(decoded[128 + 1], 0.0f);
    EXPECT_EQ(decoded[128 + 3], 32767.0f / 32768.0f) << "clamped at the top";
    blocks[4 + 72 + 2] = 89;
    EXPECT_EQ(error_of([&] { decode_audio_payload(adpcm_stereo, blocks); }), "Invalid Xbox ADPCM step index");
}

TEST(OfflineVoices, OwnSamplesReplaceBoundMemory)
{
    AudioEngine engine(false, false);
    const std::uint32_t voice = engine.create_audio_voice(pcm16_mono, false, audio_none);
    std::vector<std::uint8_t> caller = pcm16({0x4000, 0x4000});
    engine.bind_voice_data(voice, caller, 0x1000);
    std::vector<std::uint8_t> own = pcm16({0x2000, 0x2000, 0x2000});
    engine.set_voice_data(voice, own);
    // Both sources are cleared before playback, so a voice that still read either of them would be
    // silent.
    std::fill(own.begin(), own.end(), 0);
    std::fill(caller.begin(), caller.end(), 0);
    engine.play_voice(voice, false);
    const std::vector<float> out = mix(engine, 4);
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.0f, 0.0f}))
        << "the voice plays its copy, three frames, then stops";
    EXPECT_EQ(engine.voice_status(voice), 0u);

    // Three bytes are one and a half mono frames.
    EXPECT_EQ(error_of([&] { engine.set_voice_data(voice, std::vector<std::uint8_t>(3)); }),
              "Audio region is not block-aligned");
    const std::uint32_t bus = engine.create_audio_voice({audio_format_pcm, 1, 4, 24, 0, 48000}, true, audio_none);
    EXPECT_EQ(error_of([&] { engine.set_voice_data(bus, own); }), "Mix buses cannot carry encoded sample data");
    // Empty data carries no samples, so a bus accepts it.
    EXPECT_EQ(error_of([&] { engine.set_voice_data(bus, {}); }), "");
    // Handles start at 1, so 0 names no voice.
    EXPECT_EQ(error_of([&] { engine.set_voice_data(0, own); }), "Invalid native audio voice");
}

// An output whose stream is never drained: its lock is where a test steps in between the
// phases of an operation, as the runner's other threads could.
class SteppingOutput : public host::AudioOutput {
public:
    bool start_audio() const override { return true; }
    void stop_audio() const override {}
    host::AudioStream* open_playback_stream(int, int, const host::AudioStreamFill*) const override
    {
        // A null stream would mean that opening failed, so the address of a member serves as the
        // handle. The overrides here ignore it. The cast is needed because the method is const.
        return reinterpret_cast<host::AudioStream*>(const_cast<int*>(&stream_));
    }
    bool set_gain(host::AudioStream*, float) const override { return true; }
    bool resume(host::AudioStream*) const override { return true; }
    void destroy(host::AudioStream*) const override {}
    bool lock(host::AudioStream*) const override
    {
        // Counted before the comparison, so step_at = 1 means the first lock. The initial 0 never
        // matches.
        ++locks;
        // The step runs while the lock counts as held, before the engine goes on. The engine
        // therefore finds the change as if another thread had made it just before.
        if (locks == step_at && step)
            step();
        return true;
    }
    void unlock(host::AudioStream*) const override { ++unlocks; }

    mutable int locks = 0;
    mutable int unlocks = 0;
    int step_at = 0;
    std::function<void()> step;

private:
    int stream_ = 0;
};

TEST(OfflineVoices, SamplesAreCheckedAgainstTheFormatTheVoiceHasWhenTheyAreSwappedIn)
{
    // Declared before the engine, so that it is still there when the engine's destructor uses it.
    SteppingOutput output;
    // The engine is given a device here because the test works through the stream's lock.
    AudioEngine engine(true, false, output);
    const std::uint32_t voice = engine.create_audio_voice(pcm16_mono, false, audio_none);
    const std::vector<std::uint8_t> kept = pcm16({0x1000});
    engine.set_voice_data(voice, kept);
    // Six bytes are whole mono frames, but not whole stereo ones.
    output.locks = output.unlocks = 0;
    // set_voice_data takes the lock twice, and the samples are swapped in under the second one.
    // The format changes at that moment, after any check made under the first.
    output.step_at = 2;
    output.step = [&] { engine.voices[voice - 1].format = pcm16_stereo; };
    // Six bytes are three mono frames but one and a half stereo ones, so only a check against the
    // new format can refuse them.
    EXPECT_EQ(error_of([&] { engine.set_voice_data(voice, std::vector<std::uint8_t>(6)); }),
              "Audio region is not block-aligned");
    EXPECT_EQ(engine.voices[voice - 1].storage, kept) << "the voice keeps its samples";
    EXPECT_EQ(output.locks, 2);
    // The second lock is released although the operation throws under it.
    EXPECT_EQ(output.unlocks, 2);

    // Mixing nothing still takes the lock once.
    output.locks = output.unlocks = 0;
    output.step = nullptr;
    engine.mix_audio_frames({});
    EXPECT_EQ(output.locks, 1);
    EXPECT_EQ(output.unlocks, 1);
}

TEST(OfflineVoices, FormatChangesKeepRegionsInBytes)
{
    AudioEngine engine(false, false);
    const std::uint32_t voice = engine.create_audio_voice(pcm16_mono, false, audio_none);
    // 74 bytes of 16-bit mono are one 72-byte stereo ADPCM block; the last two are dropped.
    engine.set_voice_data(voice, std::vector<std::uint8_t>(74));
    // 36 bytes are frame 18 in the old format. The position is carried over as bytes, so it lands
    // in the middle of the 72-byte block and goes back to that block's start.
    engine.set_voice_position(voice, 36);
    engine.set_voice_format(voice, adpcm_stereo);
    // A reference to the slot itself, so the checks below see each later change.
    const AudioVoice& state = engine.voices[voice - 1];
    EXPECT_EQ(state.play_length, 64u);
    EXPECT_EQ(state.loop_length, 64u);
    EXPECT_EQ(state.cursor, 0.0) << "position 36 bytes is inside the first block";

    // A region that starts inside a block of the new format is refused, and nothing changes.
    engine.set_voice_format(voice, pcm16_mono);
    // Byte 2 is mono frame 1, but half of a 4-byte stereo frame.
    engine.set_voice_region(voice, false, 2, 0);
    EXPECT_EQ(error_of([&] { engine.set_voice_format(voice, pcm16_stereo); }), "Audio region is not block-aligned");
    EXPECT_EQ(state.format.channels, 1u);
    EXPECT_EQ(state.play_start, 1u);

    // The same format again drops a frequency set since.
    engine.set_voice_frequency(voice, 24000);
    engine.set_voice_format(voice, pcm16_mono);
    // 24000 Hz had set the step to 0.5. Giving the format again returns it to 1, while the region
    // keeps its start.
    EXPECT_EQ(state.step, 1.0);
    EXPECT_EQ(state.play_start, 1u);
    EXPECT_EQ(error_of([&] { engine.set_voice_format(voice, {audio_format_pcm, 1, 4, 24, 0, 48000}); }),
              "Invalid PCM format")
        << "24-bit samples are for buses";
}

TEST(OfflineVoices, RoutingRefusesCyclesAndFollowsFreedBuses)
{
    AudioEngine engine(false, false);
    const AudioFormat bus_format{audio_format_pcm, 1, 4, 24, 0, 48000};
    const std::uint32_t voice = engine.create_audio_voice(pcm16_mono, false, audio_none);
    const std::uint32_t first = engine.create_audio_voice(bus_format, true, audio_none);
    const std::uint32_t second = engine.create_audio_voice(bus_format, true, audio_none);
    // A voice that sends to itself is the shortest cycle.
    EXPECT_EQ(error_of([&] { engine.set_voice_output(voice, voice); }), "Audio routing contains a cycle");
    engine.set_voice_output(first, second);
    // The first bus already sends to the second, so this would close a ring of two.
    EXPECT_EQ(error_of([&] { engine.set_voice_output(second, first); }), "Audio routing contains a cycle");
    // A target has to be a voice in use, and slot 200 is free.
    EXPECT_EQ(error_of([&] { engine.set_voice_output(voice, 200); }), "Invalid native audio voice");
    EXPECT_EQ(error_of([&] { engine.set_voice_output(voice, 257); }), "Invalid native audio voice");
    engine.set_voice_output(voice, first);

    const std::vector<std::uint8_t> samples = pcm16({0x4000, 0x4000});
    engine.set_voice_data(voice, samples);
    engine.play_voice(voice, true);
    EXPECT_EQ(mix(engine, 1)[0], 0.5f);
    // The voice is still playing into this bus. Its target is cleared, so the handle cannot lead
    // to whatever takes the slot next.
    engine.destroy_audio_voice(first);
    EXPECT_EQ(engine.voices[voice - 1].target_voice, 0u) << "a freed bus unroutes its senders";
    engine.set_voice_output(voice, second);
    // -10000 is -100 dB, a factor of 0.00001 by calculation, but it counts as complete silence:
    // the result below is exactly 0.
    engine.set_voice_volume(second, -10000);
    EXPECT_EQ(mix(engine, 1)[0], 0.0f);
}

TEST(OfflineVoices, ThreeDimensionalAdjustmentsAreCheckedFieldByField)
{
    AudioEngine engine(false, false);
    const std::uint32_t voice = engine.create_audio_voice(pcm16_mono, false, audio_none);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the NaN is handed over
        // as an argument.
        void (*change)(Audio3dAdjustment&, float nan);
        bool accepted;
    } cases[] = {
        {"neutral", [](Audio3dAdjustment&, float) {}, true},
        {"gain -1", [](Audio3dAdjustment& a, float) { a.gain = -1.0f; }, false},
        {"gain above 1", [](Audio3dAdjustment& a, float) { a.gain = 1.0001f; }, false},
        {"negative zero", [](Audio3dAdjustment& a, float) { a.left = -0.0f; }, true},
        {"NaN", [](Audio3dAdjustment& a, float n) { a.rear_crosstalk = n; }, false},
        {"centre +10 dB", [](Audio3dAdjustment& a, float) { a.centre_gain = 3.1622777f; }, true},
        {"reverb above +10 dB", [](Audio3dAdjustment& a, float) { a.reverb_send = 3.2f; }, false},
        {"direct filter 1", [](Audio3dAdjustment& a, float) { a.direct_filter = 1.0f; }, false},
        {"reverb filter 1", [](Audio3dAdjustment& a, float) { a.reverb_filter = 1.0f; }, false},
        {"filter below 1", [](Audio3dAdjustment& a, float) { a.reverb_filter = 0.999f; }, true},
        {"doppler 0", [](Audio3dAdjustment& a, float) { a.doppler = 0.0; }, false},
        {"doppler infinite", [](Audio3dAdjustment& a, float) { a.doppler = HUGE_VAL; }, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a neutral adjustment, so only the field it changes can be the
        // reason for a refusal. Negative zero passes because it compares equal to 0, while NaN
        // fails every comparison and has to be refused all the same.
        Audio3dAdjustment adjustment;
        c.change(adjustment, nan);
        EXPECT_EQ(error_of([&] { engine.set_voice_3d(voice, adjustment); }),
                  c.accepted ? "" : "Invalid native 3D audio adjustment")
            << c.name;
    }
    // The next slot has no voice, so even a neutral adjustment is refused.
    EXPECT_EQ(error_of([&] { engine.set_voice_3d(voice + 1, {}); }), "Invalid native audio voice");
}

TEST(OfflineVoices, MixingOnTheCallersThreadThrowsWithoutLatching)
{
    AudioEngine engine(false, false);
    // Three values are one and a half stereo frames.
    std::vector<float> odd(3);
    EXPECT_EQ(error_of([&] { engine.mix_audio_frames(odd); }), "Audio mixer requires stereo frames");
    EXPECT_EQ(mix(engine, 3), std::vector<float>(6, 0.0f)) << "every value is overwritten";
    // Only the 3 frames of the second call count. The refused one added nothing.
    EXPECT_EQ(engine.frames_mixed, 3u);

    const std::uint32_t voice = engine.create_audio_voice(pcm16_mono, false, audio_none);
    engine.set_voice_data(voice, pcm16({0x4000}));
    Audio3dAdjustment reverb;
    // Bin 10 carries something only when the reverb factor is above 0, so both this and the send
    // below are needed to reach the error.
    reverb.reverb_send = 1.0f;
    engine.set_voice_3d(voice, reverb);
    const MixBinVolume send{10, 0};
    engine.set_voice_mix_bins(voice, {&send, 1}, false);
    engine.play_voice(voice, true);
    EXPECT_EQ(error_of([&] { mix(engine, 2); }), "Environmental audio requires an assigned reverb effect");
    // The device callback would have kept this error and stopped the engine. Here it goes to the
    // caller alone, and the voice plays on.
    EXPECT_EQ(engine.audio_engine_error(), "");
    EXPECT_EQ(engine.voice_status(voice), 5u);
}

TEST(OfflineVoices, MixBinHeadroomHalvesPerStep)
{
    AudioEngine engine(false, false);
    const std::uint32_t voice = engine.create_audio_voice(pcm16_mono, false, audio_none);
    engine.set_voice_data(voice, pcm16({0x4000}));
    engine.play_voice(voice, true);
    // Each step halves the bin: 0.5 becomes 0.25 on the right after one step and 0.0625 on the
    // left after three. A new voice sends to bins 0 and 1, so each side shows its own bin.
    engine.set_mix_bin_headroom(1, 1);
    engine.set_mix_bin_headroom(0, 3);
    const std::vector<float> out = mix(engine, 1);
    EXPECT_EQ(out[0], 0.0625f);
    EXPECT_EQ(out[1], 0.25f);
    // 31 is the highest value allowed for both the bin and the headroom.
    engine.set_mix_bin_headroom(31, 31);
    EXPECT_EQ(error_of([&] { engine.set_mix_bin_headroom(32, 0); }), "Invalid audio mix-bin headroom");
    EXPECT_EQ(error_of([&] { engine.set_mix_bin_headroom(1, 32); }), "Invalid audio mix-bin headroom");
    // The refused call has left the earlier setting of bin 1 in place.
    EXPECT_EQ(engine.bin_attenuation[1], 1u);
}

} // namespace
} // namespace qorn::test
