// The voice operations on an engine without a device: formats, the 256 slots, data binding,
// regions, positions, gains, ramps, mix bins and frequencies, with their refusals.
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_engine.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

// The values are codec, channel count, block size in bytes, bits per sample, frames per block and
// sample rate. A PCM block is one frame, so mono 16-bit takes 2 bytes and stereo 4, and its
// frames-per-block value stays 0.
constexpr AudioFormat pcm16_mono{audio_format_pcm, 1, 2, 16, 0, 48000};
constexpr AudioFormat pcm16_stereo{audio_format_pcm, 2, 4, 16, 0, 44100};
// One stereo block is 72 bytes, 36 for each channel, and holds 64 frames. The byte counts in the
// ADPCM cases below are built from these two numbers.
constexpr AudioFormat adpcm_stereo{audio_format_xbox_adpcm, 2, 72, 4, 64, 22050};

// Googletest builds a new fixture for each test, so every test starts with an engine whose slots
// are free and whose first handle is 1. The tests call the engine through handles, then read or
// overwrite the slot fields directly, which lets them set a cursor or a cached block without
// rendering any sound.
struct Voices : ::testing::Test {
    // Creates an ordinary voice and binds it to that many zero bytes. The voice keeps a pointer
    // into the shared vector, and a second call refills that vector, so a voice made here has to
    // be destroyed before the next call.
    std::uint32_t voice_with(const AudioFormat& format, std::size_t bytes)
    {
        const std::uint32_t handle = engine.create_audio_voice(format, false, audio_none);
        data.assign(bytes, 0);
        engine.bind_voice_data(handle, data, 0x00120000);
        return handle;
    }
    // Handles count from 1 and slots from 0. Nothing is checked here, so handle 0 or one above 256
    // must not be passed.
    AudioVoice& voice(std::uint32_t handle) { return engine.voices[handle - 1]; }

    AudioEngine engine{false, false};
    std::vector<std::uint8_t> data;
};

TEST_F(Voices, FormatsAreCheckedBeforeAnySlotIsTaken)
{
    struct Case {
        AudioFormat format;
        bool mix_bus;
        std::uint32_t input_bin;
        const char* error;
    };
    // The 24-bit stereo format appears twice on purpose: it is accepted for a mix bus and refused
    // for an ordinary voice. Each refused row departs from a valid one in a single respect, such
    // as 36 bytes instead of 72 for stereo ADPCM, or a rate of 99 where 100 passes. An input bin
    // is refused on an ordinary voice, and on a bus when it is 32, one past the last bin.
    const Case cases[] = {
        {pcm16_mono, false, audio_none, ""},
        {{audio_format_pcm, 1, 1, 8, 0, 100}, false, audio_none, ""},
        {{audio_format_pcm, 2, 8, 24, 0, 48000}, true, audio_none, ""},
        {adpcm_stereo, false, audio_none, ""},
        {{audio_format_pcm, 1, 4, 16, 0, 48000}, false, audio_none, "Invalid PCM format"},
        {{audio_format_pcm, 2, 8, 24, 0, 48000}, false, audio_none, "Invalid PCM format"},
        {{audio_format_xbox_adpcm, 2, 36, 4, 64, 48000}, false, audio_none, "Invalid Xbox ADPCM format"},
        {{audio_format_xbox_adpcm, 1, 36, 4, 32, 48000}, false, audio_none, "Invalid Xbox ADPCM format"},
        {{audio_format_pcm, 3, 6, 16, 0, 48000}, false, audio_none,
         "Unsupported audio channel count or sample rate"},
        {{audio_format_pcm, 1, 2, 16, 0, 99}, false, audio_none,
         "Unsupported audio channel count or sample rate"},
        {{audio_format_pcm, 1, 2, 16, 0, 200001}, false, audio_none,
         "Unsupported audio channel count or sample rate"},
        {{2, 1, 2, 16, 0, 48000}, false, audio_none, "Unsupported audio codec"},
        {pcm16_mono, false, 3, "Invalid audio input mix bin"},
        {pcm16_mono, true, 32, "Invalid audio input mix bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The returned handles are dropped and the voices stay alive, because the slot checks
        // after the loop count on them.
        EXPECT_EQ(error_of([&] { engine.create_audio_voice(c.format, c.mix_bus, c.input_bin); }), c.error);
    }
    // Four succeeded, in the lowest slots.
    EXPECT_TRUE(engine.voices[3].in_use);
    // All ten refusals come after the four successes, so a refused call that kept its slot would
    // show up here.
    EXPECT_FALSE(engine.voices[4].in_use);
}

TEST_F(Voices, CreationSetsTheStepBinVolumesAndInputBin)
{
    const std::uint32_t handle = engine.create_audio_voice(pcm16_stereo, false, audio_none);
    EXPECT_EQ(handle, 1u);
    // The step is the number of source frames consumed per output frame at 48000 Hz, here 0.91875.
    EXPECT_DOUBLE_EQ(voice(handle).step, 44100.0 / 48000.0);
    EXPECT_EQ(voice(handle).bin_volumes[0], 1.0f);
    EXPECT_EQ(voice(handle).bin_volumes[31], 1.0f);
    EXPECT_EQ(voice(handle).format.block_align, 4);

    const std::uint32_t bus = engine.create_audio_voice(pcm16_mono, true, audio_none);
    // A bus created without an input bin gets the last one, 31.
    EXPECT_EQ(voice(bus).input_bin, 31u);
    EXPECT_EQ(voice(bus).takes_input, 1u);
    // Four bytes are two whole mono frames, so the refusal comes from the voice being a bus and
    // not from the size.
    EXPECT_EQ(error_of([&] { engine.bind_voice_data(bus, std::vector<std::uint8_t>(4), 0); }),
              "Mix buses cannot bind encoded sample data");
    // A bus has no data of its own, yet it may be played; an ordinary voice without data may not.
    EXPECT_EQ(error_of([&] { engine.play_voice(bus, false); }), "");
}

TEST_F(Voices, SlotsRunOutAtTwoHundredFiftySixAndTheLowestFreeIsReused)
{
    // The assertion stops the test at the first wrong handle, since the steps below rely on
    // exactly 256 slots being taken.
    for (std::uint32_t i = 1; i <= 256; ++i)
        ASSERT_EQ(engine.create_audio_voice(pcm16_mono, false, audio_none), i);
    EXPECT_EQ(error_of([&] { engine.create_audio_voice(pcm16_mono, false, audio_none); }),
              "Native audio voice capacity exhausted");
    // Slot 200 is freed before 17, but 17 is handed out first. The choice follows the slot number
    // and not the order of freeing.
    engine.destroy_audio_voice(200);
    engine.destroy_audio_voice(17);
    EXPECT_EQ(engine.create_audio_voice(pcm16_mono, false, audio_none), 17u);
    EXPECT_EQ(engine.create_audio_voice(pcm16_mono, false, audio_none), 200u);
}

TEST_F(Voices, HandlesOutsideTheSlotsOrFreeAreRefused)
{
    const std::uint32_t handle = engine.create_audio_voice(pcm16_mono, false, audio_none);
    engine.destroy_audio_voice(handle);
    // The three values are one below the range, one above it, and a handle that was valid until
    // its voice was destroyed.
    for (std::uint32_t bad : {0u, 257u, handle}) {
        EXPECT_EQ(error_of([&] { engine.stop_voice(bad); }), "Invalid native audio voice");
        EXPECT_EQ(error_of([&] { engine.voice_status(bad); }), "Invalid native audio voice");
    }
}

TEST_F(Voices, DestroyingABusReroutesItsInputsToTheMainMix)
{
    // The bus gets an explicit bin, 5, so that the reset to audio_none after destruction is a
    // visible change.
    const std::uint32_t bus = engine.create_audio_voice(pcm16_mono, true, 5);
    const std::uint32_t feeder = engine.create_audio_voice(pcm16_mono, false, audio_none);
    // The link is written straight into the slot. A target of 0 stands for the main mix, which
    // works because no handle is 0.
    voice(feeder).target_voice = bus;
    engine.destroy_audio_voice(bus);
    EXPECT_EQ(voice(feeder).target_voice, 0u);
    EXPECT_FALSE(voice(bus).in_use);
    EXPECT_EQ(voice(bus).input_bin, audio_none);
}

TEST_F(Voices, BindingCountsWholeBlocksAndRewinds)
{
    struct Case {
        AudioFormat format;
        std::size_t bytes;
        std::uint32_t frames;
    };
    // Bytes are divided by the block size and the remainder is ignored: 72 * 3 + 50 = 266 bytes
    // hold 3 ADPCM blocks, so 192 frames, and 4001 bytes of stereo PCM hold 1000 frames. Data
    // shorter than one block is accepted and gives 0 frames.
    const Case cases[] = {
        {adpcm_stereo, 71, 0},   {adpcm_stereo, 72, 64}, {adpcm_stereo, 72 * 3 + 50, 192},
        {pcm16_stereo, 4001, 1000}, {pcm16_mono, 2, 1},
    };
    for (const Case& c : cases) {
        const std::uint32_t handle = voice_with(c.format, c.bytes);
        EXPECT_EQ(voice(handle).play_length, c.frames) << c.bytes;
        EXPECT_EQ(voice(handle).loop_length, c.frames);
        // The size is stored as given, including the trailing bytes that make up no whole block.
        EXPECT_EQ(voice(handle).guest_size, c.bytes);
        EXPECT_EQ(voice(handle).guest_address, 0x00120000u);
        // The next pass refills the vector this voice points into, so the voice has to go first.
        engine.destroy_audio_voice(handle);
    }

    const std::uint32_t handle = voice_with(pcm16_stereo, 4000);
    engine.play_voice(handle, true);
    voice(handle).cursor = 12.5;
    // Binding the very same bytes again still stops the voice, rewinds it and forgets the decoded
    // block.
    engine.bind_voice_data(handle, data, 0x00120000);
    EXPECT_EQ(engine.voice_status(handle), 0u);
    EXPECT_EQ(voice(handle).cursor, 0.0);
    EXPECT_EQ(voice(handle).decoded_block_index, audio_none);
}

TEST_F(Voices, PlayingNeedsDataAndRestartsAFinishedVoice)
{
    const std::uint32_t empty = engine.create_audio_voice(pcm16_mono, false, audio_none);
    EXPECT_EQ(error_of([&] { engine.play_voice(empty, false); }), "Cannot play an empty audio buffer");

    const std::uint32_t handle = voice_with(pcm16_mono, 200);
    // 200 bytes of 16-bit mono are 100 frames, so this cursor stands exactly at the end, where a
    // finished voice rests. Playing from there has to rewind and drop the cached block index.
    voice(handle).cursor = 100.0;
    voice(handle).decoded_block_index = 3;
    engine.play_voice(handle, false);
    EXPECT_EQ(voice(handle).cursor, 0.0);
    EXPECT_EQ(voice(handle).decoded_block_index, audio_none);
    EXPECT_EQ(engine.voice_status(handle), 1u);
    // Playing a voice that already plays updates its loop flag. The status reads 0 when stopped, 1
    // when playing and 5 when playing in a loop, which is 1 plus 4.
    engine.play_voice(handle, true);
    EXPECT_EQ(engine.voice_status(handle), 5u);
    voice(handle).cursor = 40.0;
    // Stopping keeps the position, unlike binding, which rewinds.
    engine.stop_voice(handle);
    EXPECT_EQ(engine.voice_status(handle), 0u);
    EXPECT_EQ(voice(handle).cursor, 40.0);
}

TEST_F(Voices, RegionsAreCheckedAgainstTheDataAndThePlayRegion)
{
    // 1000 frames of 16-bit mono.
    const std::uint32_t handle = voice_with(pcm16_mono, 2000);
    EXPECT_EQ(error_of([&] { engine.set_voice_region(handle, true, 3, 0); }), "Audio region is not block-aligned");
    EXPECT_EQ(error_of([&] { engine.set_voice_region(handle, true, 0, 5); }), "Audio region is not block-aligned");
    // Start and length are in bytes, and a length of 0 means up to the end. Byte 500 is frame 250,
    // which leaves 1000 - 250 = 750 frames.
    engine.set_voice_region(handle, true, 500, 0);
    EXPECT_EQ(voice(handle).loop_start, 250u);
    EXPECT_EQ(voice(handle).loop_length, 750u);
    // The start lies exactly at the end of the data. That is within bounds but leaves no frame to
    // loop over, hence a different text from the cases that run past the end.
    EXPECT_EQ(error_of([&] { engine.set_voice_region(handle, true, 2000, 0); }),
              "Audio loop must contain a complete sample block");
    // 1000 + 1002 = 2002 bytes, one frame more than the 2000 available.
    EXPECT_EQ(error_of([&] { engine.set_voice_region(handle, true, 1000, 1002); }),
              "Audio region exceeds its buffer");
    EXPECT_EQ(error_of([&] { engine.set_voice_region(handle, false, 2002, 0); }),
              "Audio region exceeds its buffer");
    // The refusals changed nothing.
    EXPECT_EQ(voice(handle).loop_start, 250u);

    voice(handle).cursor = 7.0;
    // With false the call sets the play region: byte 400 is frame 200 and 800 bytes are 400
    // frames. It also replaces the earlier loop with one over the whole new region and rewinds.
    // The loop start is counted from the start of the play region, so it becomes 0 and not 200.
    engine.set_voice_region(handle, false, 400, 800);
    EXPECT_EQ(voice(handle).play_start, 200u);
    EXPECT_EQ(voice(handle).play_length, 400u);
    EXPECT_EQ(voice(handle).loop_start, 0u);
    EXPECT_EQ(voice(handle).loop_length, 400u);
    EXPECT_EQ(voice(handle).cursor, 0.0);
    // A loop now lies inside the play region.
    EXPECT_EQ(error_of([&] { engine.set_voice_region(handle, true, 802, 0); }), "Audio region exceeds its buffer");
}

TEST_F(Voices, AdpcmRegionsAndPositionsCountBlocks)
{
    // Four blocks: 256 frames.
    const std::uint32_t handle = voice_with(adpcm_stereo, 72 * 4);
    // One block in, two blocks long: 72 bytes become 64 frames and 144 bytes become 128.
    engine.set_voice_region(handle, true, 72, 144);
    EXPECT_EQ(voice(handle).loop_start, 64u);
    EXPECT_EQ(voice(handle).loop_length, 128u);
    EXPECT_EQ(error_of([&] { engine.set_voice_position(handle, 36); }), "Audio region is not block-aligned");
    // The position just past the last frame is allowed, 4 * 64 = 256; one block further is
    // refused.
    engine.set_voice_position(handle, 72 * 4);
    EXPECT_EQ(voice(handle).cursor, 256.0);
    EXPECT_EQ(error_of([&] { engine.set_voice_position(handle, 72 * 5); }), "Audio position exceeds the play region");
}

TEST_F(Voices, SettingThePositionDropsTheCacheAndTheFilterState)
{
    const std::uint32_t handle = voice_with(pcm16_stereo, 4000);
    // The cached block and the filter values are planted by hand, so that the checks below see
    // them being cleared.
    voice(handle).decoded_block_index = 0;
    voice(handle).mix_state[0][1] = 0.5f;
    voice(handle).mix_state[1][0] = 0.25f;
    engine.set_voice_position(handle, 400);
    EXPECT_EQ(voice(handle).cursor, 100.0);
    EXPECT_EQ(voice(handle).decoded_block_index, audio_none);
    EXPECT_EQ(voice(handle).mix_state[0][1], 0.0f);
    EXPECT_EQ(voice(handle).mix_state[1][0], 0.0f);
    // 4000 bytes is the end of the data and still accepted. 4004 is one frame past it, and 2 would
    // split a stereo frame.
    engine.set_voice_position(handle, 4000);
    EXPECT_EQ(error_of([&] { engine.set_voice_position(handle, 4004); }), "Audio position exceeds the play region");
    EXPECT_EQ(error_of([&] { engine.set_voice_position(handle, 2); }), "Audio region is not block-aligned");
}

TEST_F(Voices, CursorsOfStoppedAndPlayingVoices)
{
    struct Case {
        AudioFormat format;
        std::size_t bytes;
        bool play;
        bool loop;
        double cursor;
        std::uint32_t loop_start_bytes;
        std::uint32_t play_bytes;
        std::uint32_t write_bytes;
    };
    // Cursors are reported in bytes. At frame 10.7 the play cursor is 10 * 4 = 40 and the write
    // cursor (10 + 32) * 4 = 168. At frame 990 the lead reaches 1022, wraps to 22 and gives 88.
    // For ADPCM, frame 130 falls in block 2, at byte 144, with block 3 next at 216; frame 200
    // falls in block 3, the last, so the write cursor wraps to 0.
    const Case cases[] = {
        // Stopped: both cursors at the frame, truncated.
        {pcm16_stereo, 4000, false, false, 10.7, 0, 40, 40},
        // Playing PCM leads by 32 frames, wrapping around the data.
        {pcm16_stereo, 4000, true, false, 10.7, 0, 40, 168},
        {pcm16_stereo, 4000, true, false, 990.0, 0, 3960, 88},
        // Inside a loop the lead wraps within the loop.
        {pcm16_stereo, 4000, true, true, 900.0, 2000, 3600, 2000 + 3728 % 2000},
        // Playing ADPCM: the block that holds the position, and one block ahead.
        {adpcm_stereo, 72 * 4, true, false, 130.0, 0, 144, 216},
        {adpcm_stereo, 72 * 4, true, false, 200.0, 0, 216, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        const std::uint32_t handle = voice_with(c.format, c.bytes);
        // A start of 0 in the table leaves the loop that binding set up, which covers all the
        // data.
        if (c.loop_start_bytes != 0)
            engine.set_voice_region(handle, true, c.loop_start_bytes, 0);
        if (c.play)
            engine.play_voice(handle, c.loop);
        // The cursor is written last, because binding rewinds the voice and would discard it.
        voice(handle).cursor = c.cursor;
        const VoicePosition position = engine.voice_position(handle);
        EXPECT_EQ(position.play, c.play_bytes);
        EXPECT_EQ(position.write, c.write_bytes);
        engine.destroy_audio_voice(handle);
    }
}

TEST_F(Voices, VolumesAndHeadroomAreHundredthsOfADecibel)
{
    const std::uint32_t handle = engine.create_audio_voice(pcm16_mono, false, audio_none);
    // The lowest volume is exact silence, not the 1e-5 that -100 dB would give. Headroom of 10000
    // has no such special case and does give 1e-5.
    engine.set_voice_volume(handle, -10000);
    EXPECT_EQ(voice(handle).gain_factors[volume_gain], 0.0f);
    // -2000 hundredths are -20 dB, and 10 to the power of -20 / 20 is 0.1.
    engine.set_voice_volume(handle, -2000);
    EXPECT_FLOAT_EQ(voice(handle).gain_factors[volume_gain], 0.1f);
    engine.set_voice_volume(handle, 0);
    EXPECT_EQ(voice(handle).gain_factors[volume_gain], 1.0f);
    EXPECT_EQ(error_of([&] { engine.set_voice_volume(handle, 1); }), "Audio volume is outside -10000..0");
    EXPECT_EQ(error_of([&] { engine.set_voice_volume(handle, -10001); }), "Audio volume is outside -10000..0");

    // Headroom is given as a positive number but lowers the gain: 600 means -6 dB, a factor of
    // about 0.5.
    engine.set_voice_headroom(handle, 600);
    EXPECT_FLOAT_EQ(voice(handle).gain_factors[headroom_gain], std::pow(10.0f, -0.3f));
    engine.set_voice_headroom(handle, 10000);
    EXPECT_FLOAT_EQ(voice(handle).gain_factors[headroom_gain], 1e-5f);
    EXPECT_EQ(error_of([&] { engine.set_voice_headroom(handle, 10001); }), "Audio headroom is outside 0..10000");
    // Values are checked before the handle.
    EXPECT_EQ(error_of([&] { engine.set_voice_headroom(0, 10001); }), "Audio headroom is outside 0..10000");
}

TEST_F(Voices, RampsSetAtOnceOrPerFrame)
{
    const std::uint32_t handle = voice_with(pcm16_mono, 200);
    // With 0 frames there is nothing to spread the change over, so the gain jumps and the
    // increment stays 0.
    engine.set_voice_ramp(handle, 0.5f, 0, false);
    EXPECT_EQ(voice(handle).ramp_gain, 0.5f);
    EXPECT_EQ(voice(handle).ramp_increment, 0.0f);
    // The increment is the distance from the current gain divided by the frames: (1.0 - 0.5) / 100
    // = 0.005.
    engine.set_voice_ramp(handle, 1.0f, 100, true);
    EXPECT_FLOAT_EQ(voice(handle).ramp_increment, 0.005f);
    EXPECT_EQ(voice(handle).ramp_frames, 100u);
    EXPECT_TRUE(voice(handle).stop_after_ramp);

    // The voice has to be playing, or the stop caused by the next ramp could not be seen.
    engine.play_voice(handle, false);
    // Negative zero compares equal to zero, so it passes the range check. A ramp of 0 frames that
    // ends in a stop takes effect at once, before any rendering.
    engine.set_voice_ramp(handle, -0.0f, 0, true);
    EXPECT_EQ(engine.voice_status(handle), 0u);
    // NaN makes every ordered comparison false, so a check that merely looks for values below 0 or
    // above 1 would let it through.
    for (float bad : {-0.25f, 1.5f, NAN}) {
        EXPECT_EQ(error_of([&] { engine.set_voice_ramp(handle, bad, 10, false); }), "Audio ramp gain must be 0..1");
    }
}

TEST_F(Voices, MixBinsAreAssignedOrOnlyTheirVolumesSet)
{
    const std::uint32_t handle = engine.create_audio_voice(pcm16_mono, false, audio_none);
    // Each entry is a bin and a volume in hundredths of a decibel, so these give factors of 1, 0.1
    // and 0.
    const MixBinVolume assignment[] = {{2, 0}, {4, -2000}, {5, -10000}};
    engine.set_voice_mix_bins(handle, assignment, false);
    EXPECT_EQ(voice(handle).mix_bin_count, 3u);
    EXPECT_EQ(voice(handle).mix_bins[1], 4u);
    EXPECT_FLOAT_EQ(voice(handle).bin_volumes[4], 0.1f);
    EXPECT_EQ(voice(handle).bin_volumes[5], 0.0f);
    // Volumes only: the assignment stays.
    const MixBinVolume volumes[] = {{0, -2000}, {4, 0}};
    // Bin 0 is not among the assigned bins 2, 4 and 5, yet its volume is set too.
    engine.set_voice_mix_bins(handle, volumes, true);
    EXPECT_EQ(voice(handle).mix_bin_count, 3u);
    EXPECT_EQ(voice(handle).mix_bins[0], 2u);
    EXPECT_FLOAT_EQ(voice(handle).bin_volumes[0], 0.1f);
    EXPECT_EQ(voice(handle).bin_volumes[4], 1.0f);

    // Nine entries are too many to assign but fit a volumes-only call, whose limit is higher; 33
    // exceeds that one as well. All entries name bin 0, so repeated bins are accepted.
    const std::vector<MixBinVolume> nine(9, MixBinVolume{0, 0});
    const std::vector<MixBinVolume> thirty_three(33, MixBinVolume{0, 0});
    EXPECT_EQ(error_of([&] { engine.set_voice_mix_bins(handle, nine, false); }),
              "Audio mix-bin count exceeds its native capacity");
    EXPECT_EQ(error_of([&] { engine.set_voice_mix_bins(handle, nine, true); }), "");
    EXPECT_EQ(error_of([&] { engine.set_voice_mix_bins(handle, thirty_three, true); }),
              "Audio mix-bin count exceeds its native capacity");
    // Bins end at 31 and volumes at 0. Both calls use a short list, so the count cannot be the
    // cause of the refusal.
    const MixBinVolume bad_bin[] = {{32, 0}};
    const MixBinVolume bad_volume[] = {{3, 10}};
    EXPECT_EQ(error_of([&] { engine.set_voice_mix_bins(handle, bad_bin, true); }),
              "Invalid audio mix-bin assignment or volume");
    EXPECT_EQ(error_of([&] { engine.set_voice_mix_bins(handle, bad_volume, false); }),
              "Invalid audio mix-bin assignment or volume");
}

TEST_F(Voices, FrequencyZeroMeansTheFormatRate)
{
    const std::uint32_t handle = engine.create_audio_voice(pcm16_stereo, false, audio_none);
    engine.set_voice_frequency(handle, 96000);
    EXPECT_EQ(voice(handle).step, 2.0);
    // Zero lies outside the permitted range but is accepted as a request for the format's own
    // rate, 44100 Hz here.
    engine.set_voice_frequency(handle, 0);
    EXPECT_DOUBLE_EQ(voice(handle).step, 44100.0 / 48000.0);
    EXPECT_EQ(error_of([&] { engine.set_voice_frequency(handle, 99); }), "Audio frequency is outside 100..200000");
    EXPECT_EQ(error_of([&] { engine.set_voice_frequency(handle, 200001); }), "Audio frequency is outside 100..200000");
}

TEST_F(Voices, AFailedEngineRefusesVoiceWorkWithItsText)
{
    // The voice has data and could be played, so the refusal below can only stem from the failure.
    const std::uint32_t handle = voice_with(pcm16_mono, 200);
    engine.failed = true;
    // The text goes into a fixed array inside the engine; snprintf cuts it to that size and always
    // terminates it.
    std::snprintf(engine.failure_text, sizeof engine.failure_text, "%s", "Effect send requires a compiled audio image");
    EXPECT_EQ(error_of([&] { engine.play_voice(handle, false); }), "Effect send requires a compiled audio image");
    EXPECT_EQ(engine.audio_engine_error(), "Effect send requires a compiled audio image");
    // Creation still works: it does not look at the failure.
    EXPECT_EQ(error_of([&] { engine.create_audio_voice(pcm16_mono, false, audio_none); }), "");
}

TEST_F(Voices, DetachingUnbindsOnlyVoicesThatReadTheRange)
{
    std::vector<std::uint8_t> memory(4096, 0);
    const std::uint32_t inside = engine.create_audio_voice(pcm16_mono, false, audio_none);
    const std::uint32_t outside = engine.create_audio_voice(pcm16_mono, false, audio_none);
    // This voice reads bytes 1000 to 1199 and the other one bytes 0 to 999, so the two ranges
    // touch without sharing a byte.
    engine.bind_voice_data(inside, std::span(memory).subspan(1000, 200), 0x80100000);
    engine.bind_voice_data(outside, std::span(memory).subspan(0, 1000), 0x80200000);
    engine.play_voice(inside, true);
    engine.play_voice(outside, true);

    // The range touches the last byte of `inside` only.
    engine.detach_voice_data(memory.data() + 1199, 2000);
    EXPECT_EQ(voice(inside).bound_data, nullptr);
    EXPECT_EQ(voice(inside).play_length, 0u);
    // Losing its data also stops a playing voice, and it cannot be played again until new data is
    // bound.
    EXPECT_EQ(engine.voice_status(inside), 0u);
    EXPECT_EQ(error_of([&] { engine.play_voice(inside, false); }), "Cannot play an empty audio buffer");
    // The stored pointer is the caller's own memory, not a copy. That is why memory has to be
    // detached before it goes away.
    EXPECT_EQ(voice(outside).bound_data, memory.data());
    EXPECT_EQ(engine.voice_status(outside), 5u);
}

} // namespace
} // namespace qorn::test
