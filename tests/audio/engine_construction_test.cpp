// Construction and destruction of the engine: the values of every slot, the order of the
// host audio calls, what each failure undoes and reports, and a real stream on the audio
// library's silent driver.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/audio_engine.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

using ::testing::ElementsAre;

// The audio library with one call made to fail and every call written down. The error text
// changes with each call, as the library's own does, so a report of the wrong call shows.
class WatchedOutput : public host::AudioOutput {
public:
    // record runs first and && stops at a false result, so the call that is to fail is written
    // down but never reaches the real library.
    bool start_audio() const override { return record("start") && host::AudioOutput::start_audio(); }
    void stop_audio() const override
    {
        record("stop");
        host::AudioOutput::stop_audio();
    }
    host::AudioStream* open_playback_stream(int channels, int rate, const host::AudioStreamFill* fill) const override
    {
        return record("open") ? host::AudioOutput::open_playback_stream(channels, rate, fill) : nullptr;
    }
    bool set_gain(host::AudioStream* stream, float gain) const override
    {
        return record("gain " + std::to_string(gain)) && host::AudioOutput::set_gain(stream, gain);
    }
    bool resume(host::AudioStream* stream) const override
    {
        return record("resume") && host::AudioOutput::resume(stream);
    }
    void destroy(host::AudioStream* stream) const override
    {
        record("destroy");
        host::AudioOutput::destroy(stream);
    }
    std::string last_error() const override { return error; }

    // Start of the call that is to fail, so "gain" also matches "gain 0.000000". While it is empty
    // every call goes through.
    std::string failing;
    // Mutable because the overrides that write to it are const.
    mutable std::vector<std::string> calls;
    mutable std::string error;

private:
    // False for the call that is to fail.
    bool record(const std::string& call) const
    {
        calls.push_back(call);
        // rfind with position 0 tests for a prefix. An empty prefix matches every string, which is
        // why the second condition is needed.
        const bool fails = call.rfind(failing, 0) == 0 && !failing.empty();
        // A call that succeeds replaces the text as well: after a refused "open", the undoing
        // "stop" leaves "after stop". The engine has to take the text before it undoes anything.
        error = fails ? call + " refused" : "after " + call;
        return !fails;
    }
};

// Expects the state of a slot that no voice has taken: a 16-bit mono format, no data, neutral
// gains and no routing.
void expect_free_slot(const AudioVoice& voice)
{
    EXPECT_EQ(voice.format.format_tag, 1);
    EXPECT_EQ(voice.format.channels, 1);
    EXPECT_EQ(voice.format.block_align, 2);
    EXPECT_EQ(voice.format.bits_per_sample, 16);
    EXPECT_EQ(voice.format.samples_per_block, 0);
    EXPECT_EQ(voice.format.sample_rate, 48000u);
    EXPECT_TRUE(voice.storage.empty());
    EXPECT_EQ(voice.bound_data, nullptr);
    // No block has been decoded yet. A 0 here would claim that block 0 is already in the cache.
    EXPECT_EQ(voice.decoded_block_index, 0xFFFFFFFFu);
    EXPECT_EQ(voice.cursor, 0.0);
    EXPECT_EQ(voice.step, 1.0);
    EXPECT_THAT(voice.gain_factors, ElementsAre(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(voice.ramp_gain, 1.0f);
    EXPECT_EQ(voice.ramp_target, 1.0f);
    EXPECT_EQ(voice.ramp_frames, 0u);
    EXPECT_THAT(voice.pan, ElementsAre(1.0f, 1.0f));
    EXPECT_THAT(voice.mix_factors, ElementsAre(1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(voice.frequency_factor, 1.0);
    EXPECT_THAT(voice.mix_bins, ElementsAre(0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u));
    EXPECT_EQ(voice.bin_volumes[0], 0.0f);
    EXPECT_EQ(voice.mix_bin_count, 2u);
    EXPECT_EQ(voice.input_bin, 0xFFFFFFFFu);
    // Handles are the slot index plus one, so 0 can stand for no target.
    EXPECT_EQ(voice.target_voice, 0u);
    EXPECT_EQ(voice.takes_input, 0u);
    EXPECT_FALSE(voice.in_use);
    EXPECT_FALSE(voice.playing);
    EXPECT_FALSE(voice.looping);
}

struct EngineConstruction : ::testing::Test {
    WatchedOutput output;
};

TEST_F(EngineConstruction, WithoutADeviceNothingOfTheAudioLibraryIsCalled)
{
    {
        // The first argument asks for a device, the second for a muted start. With no device the
        // muted start has nothing to act on.
        AudioEngine engine(false, true, output);
        EXPECT_EQ(engine.stream, nullptr);
        for (const AudioVoice& voice : engine.voices)
            expect_free_slot(voice);
        EXPECT_EQ(engine.frames_mixed, 0u);
        EXPECT_FALSE(engine.recording);
        EXPECT_FALSE(engine.failed);
        EXPECT_EQ(engine.failure_text[0], '\0');
    }
    // Checked after the inner scope has closed, so the destructor is covered too: it may not stop
    // or destroy what was never started.
    EXPECT_TRUE(output.calls.empty());
}

TEST_F(EngineConstruction, AMutedStartSetsTheGainBeforeTheDeviceRuns)
{
    {
        AudioEngine engine(true, true, output);
        ASSERT_NE(engine.stream, nullptr);
    }
    // The gain comes before "resume", so no sound can get out at full volume. The last two calls
    // are the destructor's, in the reverse order of starting. std::to_string writes six decimals,
    // hence "0.000000".
    EXPECT_THAT(output.calls, ElementsAre("start", "open", "gain 0.000000", "resume", "destroy", "stop"));
    output.calls.clear();
    { AudioEngine engine(true, false, output); }
    EXPECT_THAT(output.calls, ElementsAre("start", "open", "resume", "destroy", "stop"));
}

TEST_F(EngineConstruction, EachFailureUndoesWhatWasStartedAndReportsItsOwnText)
{
    struct Case {
        const char* failing;
        bool muted;
        std::vector<std::string> calls;
        const char* error;
    };
    // The text is the failing call's, not that of the undoing calls after it.
    const Case cases[] = {
        {"start", false, {"start"}, "start refused"},
        {"open", false, {"start", "open", "stop"}, "open refused"},
        {"gain", true, {"start", "open", "gain 0.000000", "destroy", "stop"}, "gain 0.000000 refused"},
        {"resume", true, {"start", "open", "gain 0.000000", "resume", "destroy", "stop"}, "resume refused"},
    };
    for (const Case& c : cases) {
        output.failing = c.failing;
        output.calls.clear();
        // The destructor of an object whose constructor throws is not run, so the undoing calls
        // have to come from the construction itself.
        EXPECT_EQ(error_of([&] { AudioEngine engine(true, c.muted, output); }), c.error);
        // Only what was reached is undone: a refused "open" has no stream to destroy, while a
        // refused "gain" destroys the stream and then stops the library.
        EXPECT_EQ(output.calls, c.calls) << c.failing;
    }
}

TEST_F(EngineConstruction, ARealStreamIsFilledOnTheAudioThread)
{
    AudioEngine engine(true, false);
    ASSERT_NE(engine.stream, nullptr);
    const AudioFormat format{audio_format_pcm, 1, 2, 16, 0, 48000};
    // 9600 bytes are 4800 mono frames, a tenth of a second at 48000 Hz. The voice loops, so it is
    // still playing however long the wait below takes.
    std::vector<std::uint8_t> silence(9600, 0);
    const std::uint32_t handle = engine.create_audio_voice(format, false, audio_none);
    engine.bind_voice_data(handle, silence, 0);
    engine.play_voice(handle, true);
    // Chunks are timed only while recording is on, and the loop below waits for timed chunks.
    engine.recording = true;
    // The audio thread starts in its own time, so the test polls for two chunks and gives up after
    // ten seconds instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.timed_chunks.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(engine.timed_chunks.load(), 2u);
    EXPECT_GT(engine.frames_mixed.load(), 0u);
    EXPECT_GT(engine.mix_nanoseconds.load(), 0u);
    EXPECT_EQ(engine.audio_engine_error(), "");
    // 5 is the status of a voice that plays in a loop. A voice that has ended reports 0.
    EXPECT_EQ(engine.voice_status(handle), 5u);
}

} // namespace
} // namespace qorn::test
