// The rolling-sound hooks of the game's routine 0x000E9180, the draw-distance switch, the
// user's volume handed to the output stream, and the status snapshot.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/rolling_sound.h"
#include "hook_fixture.h"
#include "hooks/runtime_natives.h"
#include "kernel/guest_thread.h"
#include "runtime/game_hooks.h"
#include "support/sound_bank_builder.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

// The initializer runs before main, so the variable is set before any test can open audio. setenv
// returns 0 on success, which makes the constant true; the one test that opens an output asserts
// it first.
const bool silent_driver = [] { return setenv("SDL_AUDIO_DRIVER", "dummy", 1) == 0; }();

class RuntimeNatives : public HookTest {};

// State with one playing slot: slot 5, layer 0 holds a real voice in its first handle and is
// marked active, so a release can be seen both in the player and in the engine's voice.
struct Rolling : HookState {
    RollingSoundPlayer* player = nullptr;
    std::uint32_t voice = 0;

    explicit Rolling(bool classic = true)
    {
        state->host.classic_rolling_sound = classic;
        state->audio_engine = std::make_unique<AudioEngine>(false, false);
        state->rolling_sound = std::make_unique<RollingSoundPlayer>();
        player = state->rolling_sound.get();
        voice = state->audio_engine->create_audio_voice(AudioFormat{}, false, audio_none);
        player->layers[5][0].handle[0] = voice;
        player->active[5] = 1;
    }
    // Voice handles count from 1, so the handle less one is the index into the engine's voices.
    const AudioVoice& ramped() const { return state->audio_engine->voices[voice - 1]; }
};

TEST_F(RuntimeNatives, TheRollingModeFollowsTheGamesSlotWord)
{
    Rolling s;
    EXPECT_EQ(rolling_sound_mode(s.cpu, 8), 0U) << "no such slot";

    // The expiry is given a nonzero value so that the check below can tell a cleared field from
    // one that was never set.
    s.state->hooks.rolling_slots[5].expiry = 9;
    // Each slot has 8 bytes in the game's table, so slot 5 is at 0x00765708 + 40 = 0x00765730. A
    // word of 1 means in use and 0 means free.
    s.store32(0x00765708 + 8 * 5, 1);
    EXPECT_EQ(rolling_sound_mode(s.cpu, 5), 2U) << "in use under another mode";
    EXPECT_EQ(s.state->hooks.rolling_slots[5].expiry, 0U);
    EXPECT_EQ(s.player->active[5], 1);

    // Only a free slot may change its mode, since a sound in progress has to finish under the one
    // it began with. Taking the mode also releases voices left over from before.
    s.store32(0x00765708 + 8 * 5, 0);
    EXPECT_EQ(rolling_sound_mode(s.cpu, 5), 1U) << "free: takes the current mode";
    EXPECT_EQ(s.player->active[5], 0) << "the free slot's voices are released";
    EXPECT_EQ(s.ramped().ramp_target, 0.0f);
    // At 48000 frames a second, 1440 frames are a fade of 30 ms, so the voice is not cut off at
    // once.
    EXPECT_EQ(s.ramped().ramp_frames, 1440U);
    // The slot word is the same 1 that gave mode 2 above. The answer is now 1 because the call on
    // the free slot stored the current mode.
    s.store32(0x00765708 + 8 * 5, 1);
    EXPECT_EQ(rolling_sound_mode(s.cpu, 5), 1U) << "in use under the mode it remembers";
}

TEST_F(RuntimeNatives, StoppingASlotRampsItsCurrentVoicesDown)
{
    Rolling s;
    // A slot number outside the eight slots is ignored and leaves slot 5 playing.
    rolling_sound_stop(s.cpu, 9);
    EXPECT_EQ(s.player->active[5], 1);
    rolling_sound_stop(s.cpu, 5);
    EXPECT_EQ(s.player->active[5], 0);
    EXPECT_EQ(s.ramped().ramp_target, 0.0f);
    EXPECT_TRUE(s.ramped().stop_after_ramp);

    // The hooks reach the runtime through the Cpu's kernel pointer. A copy without it still shares
    // this state's player only through that link, so neither the stop nor the trigger may have an
    // effect.
    Cpu unbound = s.cpu;
    unbound.kernel = nullptr;
    s.player->active[5] = 1;
    rolling_sound_stop(unbound, 5);
    rolling_sound_layer(unbound, 5, 0, 100, 0x4010, true);
    EXPECT_EQ(s.player->active[5], 1) << "nothing without the provider";
}

// The game's layers on the player built from the disc's sound bank, with the game's curve in
// guest memory.
struct RollingLayers : KernelFixture {
    // A host copy of the 32 curve bytes, from which the test computes the expected pitch without
    // going through the hook.
    std::vector<std::uint8_t> curve;

    RollingLayers()
    {
        const std::filesystem::path image = XisoBuilder()
                                                .add_file("default.xbe", built.bytes)
                                                .add_file("media/snd/tbw/allse.acx", rolling_sound_bank())
                                                .build()
                                                .write(folder / "disc.iso");
        build({}, image);
        cpu.registers[esp] = guest_stack_top;
        state->audio_engine = std::make_unique<AudioEngine>(false, false);
        // Two keys from pitch 8192 at 0 to 16384 at 127.
        const std::uint32_t keys[8] = {0, bits(8192.0f), 0, 0, 127, bits(16384.0f), 0, 0};
        for (std::uint32_t i = 0; i < 8; ++i)
            store32(0x0058174C + 4 * i, keys[i]);
        curve.assign(memory->access(0x0058174C, 32), memory->access(0x0058174C, 32) + 32);
    }
    int voices_in_use() const
    {
        int count = 0;
        for (const AudioVoice& voice : state->audio_engine->voices)
            count += voice.in_use;
        return count;
    }
};

TEST_F(RuntimeNatives, ALayerRequestCarriesItsCurvePointAndSignedStrengthToATriggerOrAnAdjustment)
{
    RollingLayers s;
    // The low byte of volume is the level: 0x140 gives 64 and 0x17F gives 127. The high byte of
    // request is the signed strength and its low byte the curve point, limited to 127. So 0x40FF
    // is strength 64 at point 127, and 0x8080 is strength -128 at point 127.
    struct Step {
        const char* what;
        std::uint32_t slot, layer, volume, request;
        bool play;
        int voices;
        // What the layer's current voice then plays with; level 0 for a step that changes nothing.
        std::uint32_t level;
        std::int32_t strength;
        std::uint32_t curve_point;
    };
    // The steps build on one another. An adjustment reuses the current voice, so the count stays
    // at 1, while the second trigger takes the layer's other voice and raises it to 2. Requests
    // outside the slots or layers leave it there.
    const Step steps[] = {
        {"an adjustment of a player never triggered", 2, 1, 0x17F, 0x7F10, false, 0, 0, 0, 0},
        {"a trigger", 2, 1, 0x140, 0x7F10, true, 1, 64, 127, 16},
        {"an adjustment of the same voice", 2, 1, 0x17F, 0x40FF, false, 1, 127, 64, 127},
        {"a negative strength", 2, 1, 0x7F, 0x8080, false, 1, 127, -128, 127},
        {"a trigger on the layer's other voice", 2, 1, 0x7F, 0x7F05, true, 2, 127, 127, 5},
        {"slot 8", 8, 0, 0x7F, 0x7F10, true, 2, 0, 0, 0},
        {"layer 3", 2, 3, 0x7F, 0x7F10, true, 2, 0, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(error_of([&] { rolling_sound_layer(s.cpu, step.slot, step.layer, step.volume, step.request, step.play); }),
                  "");
        EXPECT_EQ(s.voices_in_use(), step.voices);
        // These steps have no voice to look at, and for slot 8 or layer 3 the lookup below would
        // index past the player's arrays.
        if (step.level == 0)
            continue;
        const RollingSoundPlayer& player = *s.state->rolling_sound;
        const RollingSoundPlayer::LayerVoices& layer = player.layers[step.slot][step.layer];
        const AudioVoice& voice = s.state->audio_engine->voices.at(layer.handle[layer.current] - 1);
        EXPECT_EQ(voice.ramp_target, rolling_gain(step.level, step.strength));
        const double pitch = rolling_curve_value(s.curve, static_cast<float>(step.curve_point));
        // The step is the number of source frames consumed per output frame, so the frequency is
        // divided by the 48000 Hz output rate.
        EXPECT_EQ(voice.step, rolling_frequency(pitch) / 48000.0);
    }
    EXPECT_EQ(s.state->rolling_sound->active[2], 1);
}

TEST_F(RuntimeNatives, TheDrawDistanceSwitchReachesEveryThread)
{
    GuestProgram p;
    p.boot([&](Cpu& cpu) {
        p.spawn(cpu, p.function([](Cpu&) {}), 0, true);
        p.spawn(cpu, p.function([](Cpu&) {}), 0, true);
        // The setting is kept in the host options and copied into each thread's Cpu, so a switch
        // has to update the threads that already exist as well. The three here are the boot thread
        // and the two spawned ones.
        set_unlimited_render_distance(*p.state, true);
        for (const auto& thread : p.state->threads)
            EXPECT_TRUE(thread->cpu.unlimited_render_distance);
        set_unlimited_render_distance(*p.state, false);
        EXPECT_FALSE(cpu.unlimited_render_distance);
    });
    p.run();
    EXPECT_EQ(p.state->threads.size(), 3U);
    EXPECT_FALSE(p.state->host.unlimited_render_distance);
}

// The output stream's gain calls, on the audio library's silent driver.
class GainOutput : public host::AudioOutput {
public:
    // The call is noted and then passed on, so the real stream still receives the gain.
    bool set_gain(host::AudioStream* stream, float gain) const override
    {
        gains.push_back(gain);
        return host::AudioOutput::set_gain(stream, gain);
    }
    // Mutable because set_gain is const in the base class.
    mutable std::vector<float> gains;
};

TEST_F(RuntimeNatives, TheVolumeMustBeAUnitGainUnlessMuted)
{
    ASSERT_TRUE(silent_driver);
    HookState s;
    set_audio_gain(*s.state, 7.0f);
    EXPECT_EQ(s.state->audio_gain, 7.0f) << "kept without an audio system";

    GainOutput output;
    s.state->audio_engine = std::make_unique<AudioEngine>(true, false, output);
    // Gains set while the engine was being built are dropped.
    output.gains.clear();
    struct Case {
        float gain;
        bool muted;
        std::string error;
        float stream_gain;
    };
    // 1.0000001f is the next float above 1, so the upper limit is exact. Negative zero passes
    // because it compares equal to 0, and NaN fails the range. When muted the range is not checked
    // and the stream gets 0, whatever the stored gain.
    const Case cases[] = {
        {1.0f, false, "", 1.0f},
        {-0.0f, false, "", -0.0f},
        {0.25f, false, "", 0.25f},
        {1.0000001f, false, "Audio gain must be 0..1", 0},
        {std::numeric_limits<float>::quiet_NaN(), false, "Audio gain must be 0..1", 0},
        {-0.5f, false, "Audio gain must be 0..1", 0},
        {std::numeric_limits<float>::quiet_NaN(), true, "", 0.0f},
        {3.0f, true, "", 0.0f},
    };
    for (const Case& c : cases) {
        s.state->host.muted = c.muted;
        output.gains.clear();
        EXPECT_EQ(error_of([&] { set_audio_gain(*s.state, c.gain); }), c.error) << c.gain;
        // The bits are compared because NaN is not equal to itself and -0 would equal 0. A refused
        // gain is stored too, so the check comes after the assignment or does not prevent it.
        EXPECT_EQ(bits(s.state->audio_gain), bits(c.gain)) << "stored either way";
        if (c.error.empty())
            EXPECT_EQ(output.gains, std::vector<float>{c.stream_gain}) << c.gain;
        else
            EXPECT_TRUE(output.gains.empty()) << c.gain;
    }
    // The output was declared after the state and is therefore destroyed first. The engine was
    // built on that output, so it has to go before the scope ends.
    s.state->audio_engine.reset();
}

TEST_F(RuntimeNatives, TheStatusSnapshotIsZeroWhereItsSourcesAreMissing)
{
    HookState s;
    const RuntimeStatus empty = runtime_status(*s.state);
    const RuntimeStatus zero{};
    // The whole object is compared as bytes, so a single field left unset would fail.
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
    s.state->audio_engine = std::make_unique<AudioEngine>(false, false);
    // Only the audio source exists now, so its counter appears while the renderer's part stays
    // zero.
    s.state->audio_engine->frames_mixed = 480;
    EXPECT_EQ(runtime_status(*s.state).audio[0], 480U);
    EXPECT_EQ(runtime_status(*s.state).renderer[0], 0U);
}

} // namespace
} // namespace qorn::test
