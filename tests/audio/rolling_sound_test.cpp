// The classic rolling sound: the pitch curve, gains and frequencies, the player that the
// kernel state keeps, and triggers and adjustments heard through the mixer, on synthetic
// recordings from a synthetic sound bank on a synthetic disc.
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "audio/rolling_sound.h"
#include "kernel/state.h"
#include "support/error_text.h"
#include "support/kernel_state_fixture.h"
#include "support/mixed_output.h"
#include "support/sound_bank_builder.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

// With level and strength both 127 the gain is 1, so once the fade-in is over this is the whole
// factor between a recording's sample / 32768 and the left output.
constexpr float weight = 0.70710677f;
// The curve value at which a recording plays at the output rate, one frame per frame.
constexpr double output_rate_pitch = 8192.0 * 48000.0 / 44100.0;

// A segment takes its starting slope from the left key's outgoing and its ending slope from the
// right key's incoming. An x of 0xFFFF marks the end of a curve.
struct Key {
    std::int32_t x;
    float value;
    float incoming;
    float outgoing;
};

// Lays the keys out as the 16-byte records the curve reader takes, four 32-bit words each in the
// host's byte order. No terminator is added: a test that wants one lists it as a key.
std::vector<std::uint8_t> curve(std::initializer_list<Key> keys)
{
    std::vector<std::uint8_t> bytes;
    for (const Key& key : keys) {
        // bit_cast keeps a float's bit pattern; a static_cast would store 8192.0f as the integer
        // 8192, which reads back as a different float.
        const std::uint32_t words[4] = {static_cast<std::uint32_t>(key.x), std::bit_cast<std::uint32_t>(key.value),
                                        std::bit_cast<std::uint32_t>(key.incoming),
                                        std::bit_cast<std::uint32_t>(key.outgoing)};
        const auto* raw = reinterpret_cast<const std::uint8_t*>(words);
        bytes.insert(bytes.end(), raw, raw + 16);
    }
    return bytes;
}

TEST(RollingCurve, HermiteSegmentsBetweenKeys)
{
    // With zero slopes the curve passes the mean of its two keys halfway: x = 68.5 is at t = 58.5
    // / 117 = 0.5, so (8192 + 16384) / 2 = 12288.
    const std::vector<std::uint8_t> flat = curve({{10, 8192, 0, 0}, {127, 16384, 0, 0}});
    // Below the first key the value holds at that key's value instead of being extrapolated.
    EXPECT_EQ(rolling_curve_value(flat, 9.5f), 8192.0);
    EXPECT_EQ(rolling_curve_value(flat, 10.0f), 8192.0);
    EXPECT_EQ(rolling_curve_value(flat, 127.0f), 16384.0);
    EXPECT_DOUBLE_EQ(rolling_curve_value(flat, 68.5f), 12288.0);
    // An x exactly on the last key still evaluates, but past it, with no terminator, the scan runs
    // out of keys and must refuse.
    EXPECT_EQ(error_of([&] { rolling_curve_value(flat, 127.5f); }), "Rolling curve exceeds its table");

    // Slopes: d = 100, t = 0.5: 1000 / 2 + 3000 / 2 + 100 * (10 * 0.125 + 20 * -0.125).
    const std::vector<std::uint8_t> sloped = curve({{0, 1000, 0, 10}, {100, 3000, 20, 0}});
    EXPECT_DOUBLE_EQ(rolling_curve_value(sloped, 50.0f), 2000.0 - 125.0);

    // The scan passes key 1, reaches key 2, and a terminator after it evaluates the segment
    // before the terminator past its end.
    const std::vector<std::uint8_t> three = curve({{0, 0, 0, 0}, {40, 4000, 0, 0}, {80, 2000, 0, 0}, {0xFFFF, 0, 0, 0}});
    EXPECT_DOUBLE_EQ(rolling_curve_value(three, 60.0f), 3000.0);
    // t = 2 here, so the expected value is 4000 * 5 + 2000 * -4 = 12000: the last segment's cubic
    // runs on, and the curve does not hold at the last key's 2000.
    const double t = (120.0 - 40.0) / 40.0;
    EXPECT_DOUBLE_EQ(rolling_curve_value(three, 120.0f),
                     4000 * (2 * t * t * t - 3 * t * t + 1) + 2000 * (3 * t * t - 2 * t * t * t));
    const std::vector<std::uint8_t> ended = curve({{0, 100, 0, 0}, {50, 300, 0, 0}, {0xFFFF, 9, 9, 9}});
    // (100 - 0) / 50 = 2 again, giving 100 * 5 + 300 * -4 = -700. The terminator's own value and
    // slopes, the 9s, must not enter the result.
    const double u = 2.0;
    EXPECT_DOUBLE_EQ(rolling_curve_value(ended, 100.0f), 100 * (2 * u * u * u - 3 * u * u + 1) + 300 * (3 * u * u - 2 * u * u * u));
}

TEST(RollingCurve, MalformedCurvesAreRefused)
{
    struct Case {
        std::vector<std::uint8_t> keys;
        float x;
        const char* error;
    };
    // Fifteen bytes, one short of a whole key, so even the first key cannot be read.
    std::vector<std::uint8_t> short_key = curve({{0, 1, 0, 0}});
    short_key.pop_back();
    // An empty error text means the curve is accepted. At x = 70000, beyond the terminator's
    // 65535, the single key before it makes no pair to interpolate between. The NaN and the
    // infinity are evaluated at t = 0.5, where the terms they enter have the weights 0.5 and
    // 0.125, so both reach the result.
    const Case cases[] = {
        {short_key, 0.0f, "Rolling curve exceeds its table"},
        // Below the first key a single key is enough.
        {curve({{5, 1, 0, 0}}), 4.0f, ""},
        {curve({{5, 1, 0, 0}}), 5.0f, "Rolling curve exceeds its table"},
        {curve({{0, 1, 0, 0}, {0xFFFF, 2, 0, 0}}), 70000.0f, "Rolling curve has no segment"},
        // Two keys at one x would divide by zero.
        {curve({{20, 1, 0, 0}, {20, 2, 0, 0}}), 20.0f, "Rolling curve has a segment of zero length"},
        {curve({{0, NAN, 0, 0}, {20, 2, 0, 0}}), 10.0f, "Rolling curve value is not finite"},
        {curve({{0, 1, 0, INFINITY}, {20, 2, 0, 0}}), 10.0f, "Rolling curve value is not finite"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { rolling_curve_value(c.keys, c.x); }), c.error) << c.error;
}

TEST(RollingSound, GainFollowsLevelAndStrength)
{
    struct Case {
        std::uint32_t level;
        std::int32_t strength;
        float gain;
    };
    // The gain is (r / 127) ^ 2.15 with r = strength * level / o and o = floor(1.5 * strength),
    // both held to 127. For level 64 and strength 127, floor(190.5) is cut to 127, so r is 64;
    // without that cap it would be about 42.8. Strength 0 would make the divisor o zero, so it has
    // to give silence by a path of its own.
    const Case cases[] = {
        {0, 100, 0.0f},
        {100, 0, 0.0f},
        {100, -5, 0.0f},
        // o = 15, r = 133.33 capped at 127.
        {200, 10, 1.0f},
        {127, 127, 1.0f},
        {64, 127, static_cast<float>(std::pow(64.0 / 127.0, 2.15))},
        // o = floor(75) = 75, r = 50 * 60 / 75 = 40.
        {60, 50, static_cast<float>(std::pow(40.0 / 127.0, 2.15))},
        // o = floor(1.5) = 1.
        {3, 1, static_cast<float>(std::pow(3.0 / 127.0, 2.15))},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(rolling_gain(c.level, c.strength), c.gain) << c.level << " " << c.strength;
}

TEST(RollingSound, FrequencyFromThePitchIsClampedBeforeRounding)
{
    // The frequency is 44100 * pitch / 8192, held to 100..200000 Hz. A pitch of 40000 would be
    // about 215332 Hz and is cut to the upper limit.
    EXPECT_EQ(rolling_frequency(8192.0), 44100u);
    EXPECT_EQ(rolling_frequency(output_rate_pitch), 48000u);
    EXPECT_EQ(rolling_frequency(0.0), 100u);
    EXPECT_EQ(rolling_frequency(40000.0), 200000u);
    // Converting a double this large to an integer is undefined in C++, so the limits must be
    // applied while the value is still a double. A NaN compares false with both limits and
    // therefore needs its own refusal.
    EXPECT_EQ(rolling_frequency(-1e300), 100u);
    EXPECT_EQ(rolling_frequency(1e300), 200000u);
    EXPECT_EQ(error_of([] { rolling_frequency(NAN); }), "Rolling curve value is not finite");
}

// The state is built with a disc that holds a good sound bank but without an audio engine;
// player() adds the engine and loads the recordings.
struct RollingPlayer : ::testing::Test {
    void SetUp() override
    {
        const std::filesystem::path image = XisoBuilder()
                                                .add_file("default.xbe", kernel.built.bytes)
                                                .add_file("media/snd/tbw/allse.acx", rolling_sound_bank())
                                                .build()
                                                .write(kernel.folder / "disc.iso");
        state = &kernel.build({}, image);
    }

    // Call this once per test and before engine(): each call replaces the state's engine, which
    // ends the references to the earlier one and its voices.
    RollingSoundPlayer& player()
    {
        state->audio_engine = std::make_unique<AudioEngine>(false, false);
        RollingSoundPlayer* found = rolling_sound_player(*state);
        EXPECT_NE(found, nullptr);
        return *found;
    }
    AudioEngine& engine() { return *state->audio_engine; }
    // The mixed output is interleaved stereo, so frame n has its left sample at 2n; at() throws if
    // a test asks beyond what it mixed.
    static float left(const std::vector<float>& out, std::size_t frame) { return out.at(2 * frame); }

    KernelFixture kernel;
    Xbox::State* state = nullptr;
    MixedOutput output;
};

TEST_F(RollingPlayer, ThePlayerNeedsAnEngineAndTheDisc)
{
    // Without an engine the answer is null rather than an error, and this holds before the disc is
    // looked at, as the discless state below shows.
    EXPECT_EQ(rolling_sound_player(*state), nullptr);
    RollingSoundPlayer& first = player();
    EXPECT_EQ(first.recordings[0].size(), 6393u);
    EXPECT_EQ(first.recordings[2].size(), 17584u);
    // A later call returns the player already kept in the state, so its active flags and voice
    // handles carry over.
    EXPECT_EQ(rolling_sound_player(*state), &first);

    KernelFixture bare;
    Xbox::State& discless = bare.build();
    EXPECT_EQ(rolling_sound_player(discless), nullptr);
    discless.audio_engine = std::make_unique<AudioEngine>(false, false);
    EXPECT_EQ(error_of([&] { rolling_sound_player(discless); }), "Classic rolling sound requires the mounted game disc");
    EXPECT_EQ(discless.rolling_sound, nullptr);

    KernelFixture broken;
    std::vector<std::uint8_t> bank = rolling_sound_bank();
    // Entry 111's directory record takes bytes 888 to 895 and can still be read, but the recording
    // it points to lies past the cut. The load fails and no player is kept.
    bank.resize(900);
    const std::filesystem::path image = XisoBuilder()
                                            .add_file("default.xbe", broken.built.bytes)
                                            .add_file("media/snd/tbw/allse.acx", bank)
                                            .build()
                                            .write(broken.folder / "disc.iso");
    Xbox::State& failing = broken.build({}, image);
    failing.audio_engine = std::make_unique<AudioEngine>(false, false);
    EXPECT_EQ(error_of([&] { rolling_sound_player(failing); }), "Invalid allse.acx entry");
    EXPECT_EQ(failing.rolling_sound, nullptr);
}

TEST_F(RollingPlayer, ATriggerFadesInALoopOfTheLayersRecording)
{
    RollingSoundPlayer& rolling = player();
    rolling_trigger_voice(rolling, engine(), 3, 0, 127, 127, output_rate_pitch);
    EXPECT_EQ(rolling.active[3], 1);
    // Each layer keeps two voice handles, and current tells which was triggered last. A handle is
    // the voice's index plus one, so 0 means no voice.
    const std::uint32_t handle = rolling.layers[3][0].handle[rolling.layers[3][0].current];
    ASSERT_NE(handle, 0u);
    const AudioVoice& voice = engine().voices[handle - 1];
    EXPECT_EQ(voice.format.sample_rate, 44100u);
    // A step of 1 reads one recording frame per output frame, which lets the checks below compare
    // samples without interpolation.
    EXPECT_EQ(voice.step, 1.0);
    EXPECT_EQ(voice.loop_length, 6393u);
    EXPECT_EQ(voice.mix_bin_count, 1u);
    EXPECT_EQ(voice.mix_bins[0], 2u);
    EXPECT_EQ(engine().voice_status(handle), 5u);

    const std::vector<std::int16_t>& recording = rolling.recordings[0];
    const std::vector<float> out = output.mix_frames(engine(), 6393 + 400);
    EXPECT_EQ(left(out, 0), 0.0f);
    // The fade-in takes 240 frames, 5 ms at 48000 Hz, so frame 120 is at half gain. From frame 240
    // on the gain is full and the comparison is exact.
    EXPECT_NEAR(left(out, 120), weight * (recording[120] / 32768.0f) * 0.5f, 1e-5f);
    for (std::size_t f : {240u, 1000u, 6392u})
        EXPECT_EQ(left(out, f), weight * (recording[f] / 32768.0f)) << f;
    // The loop starts over.
    EXPECT_EQ(left(out, 6393 + 300), weight * (recording[300] / 32768.0f));
}

TEST_F(RollingPlayer, ASecondTriggerCrossfadesToTheLayersOtherVoice)
{
    RollingSoundPlayer& rolling = player();
    rolling_trigger_voice(rolling, engine(), 0, 1, 127, 127, output_rate_pitch);
    const std::uint32_t first = rolling.layers[0][1].handle[rolling.layers[0][1].current];
    // Lets the first voice finish its fade-in, so that the second trigger starts from a voice at
    // full gain.
    output.mix_frames(engine(), 1000);
    rolling_trigger_voice(rolling, engine(), 0, 1, 127, 127, output_rate_pitch);
    const std::uint32_t second = rolling.layers[0][1].handle[rolling.layers[0][1].current];
    EXPECT_NE(second, first);
    // The old voice fades over 1440 frames, 30 ms, and then stops by itself, while the new one is
    // at full gain after 240 frames, 5 ms.
    EXPECT_EQ(engine().voices[first - 1].ramp_frames, 1440u);
    EXPECT_TRUE(engine().voices[first - 1].stop_after_ramp);
    EXPECT_EQ(engine().voices[second - 1].ramp_frames, 240u);

    const std::vector<float> out = output.mix_frames(engine(), 1440 + 100);
    EXPECT_EQ(engine().voice_status(first), 0u);
    EXPECT_EQ(engine().voice_status(second), 5u);
    // The new voice started from the beginning; the old one is gone.
    const std::vector<std::int16_t>& recording = rolling.recordings[1];
    EXPECT_EQ(left(out, 1500), weight * (recording[1500] / 32768.0f));

    // A third trigger reuses the first voice: two per layer at most.
    rolling_trigger_voice(rolling, engine(), 0, 1, 127, 127, output_rate_pitch);
    // By now the first voice has ended its fade-out; it is taken again and rewound rather than a
    // third one being created.
    EXPECT_EQ(rolling.layers[0][1].handle[rolling.layers[0][1].current], first);
    EXPECT_EQ(engine().voices[first - 1].cursor, 0.0);
    int in_use = 0;
    for (const AudioVoice& voice : engine().voices)
        in_use += voice.in_use;
    EXPECT_EQ(in_use, 2);
}

TEST_F(RollingPlayer, AdjustmentsFollowLevelAndPitchOfActivePlayersOnly)
{
    RollingSoundPlayer& rolling = player();
    // Player 2 has not been triggered and player 9 does not exist: an adjustment ignores both
    // without creating a voice. A trigger, in contrast, refuses a player number out of range, as
    // the end of this test shows.
    rolling_adjust_voice(rolling, engine(), 2, 0, 127, 127, 8192.0);
    rolling_adjust_voice(rolling, engine(), 9, 0, 127, 127, 8192.0);
    for (const AudioVoice& voice : engine().voices)
        EXPECT_FALSE(voice.in_use);

    // Strength 0: silent, with the pitch still following the curve.
    rolling_trigger_voice(rolling, engine(), 2, 2, 127, 0, 16384.0);
    const std::uint32_t handle = rolling.layers[2][2].handle[rolling.layers[2][2].current];
    EXPECT_EQ(engine().voices[handle - 1].ramp_target, 0.0f);
    // 16384 is twice the natural pitch of 8192, so 88200 Hz, or 1.8375 recording frames per output
    // frame.
    EXPECT_DOUBLE_EQ(engine().voices[handle - 1].step, 88200.0 / 48000.0);
    // Another layer of the active player that was never triggered has no voice yet.
    rolling_adjust_voice(rolling, engine(), 2, 1, 127, 127, 8192.0);
    EXPECT_EQ(rolling.layers[2][1].handle[0] + rolling.layers[2][1].handle[1], 0u);

    rolling_adjust_voice(rolling, engine(), 2, 2, 64, 127, 8192.0);
    EXPECT_FLOAT_EQ(engine().voices[handle - 1].ramp_target, static_cast<float>(std::pow(64.0 / 127.0, 2.15)));
    // A new level is reached over 240 frames instead of at once, while the new pitch shows in the
    // step immediately.
    EXPECT_EQ(engine().voices[handle - 1].ramp_frames, 240u);
    EXPECT_DOUBLE_EQ(engine().voices[handle - 1].step, 44100.0 / 48000.0);

    // Layers run from 0 to 2. Player 2 is active here, so the adjustment gets as far as checking
    // the layer.
    EXPECT_EQ(error_of([&] { rolling_adjust_voice(rolling, engine(), 2, 3, 1, 1, 8192.0); }),
              "Invalid rolling sound player or layer");
    EXPECT_EQ(error_of([&] { rolling_trigger_voice(rolling, engine(), 8, 0, 1, 1, 8192.0); }),
              "Invalid rolling sound player or layer");
    EXPECT_EQ(error_of([&] { rolling_trigger_voice(rolling, engine(), 0, 3, 1, 1, 8192.0); }),
              "Invalid rolling sound player or layer");
}

} // namespace
} // namespace qorn::test
