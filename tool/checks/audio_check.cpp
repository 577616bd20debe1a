/*
 * Runs the audio engine and its payload decoder through fixed inputs with known results.
 * check_audio first decodes small sample arrays, then drives three separate engines through
 * mixing, routing, 3D adjustment and gain ramps, comparing output samples, cursors and status.
 * Steps that share a voice lean on the state left by the step before, so they cannot be reordered
 * freely. The first mismatch throws CheckFailure, and the JSON summary is returned only when all
 * expectations hold.
 */
#include "checks/audio_check.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/audio_engine.h"
#include "checks/check_failure.h"

namespace qorn::checks {
namespace {

// Not counted at run time: it must be changed together with the steps, whose numbers run from 1 to
// 39 in check_audio.
constexpr int audio_cases = 39;
// For expected values that are rounded products; values exact in binary, such as 0.25, are
// compared with ==.
constexpr float tolerance = 0.000001f;

constexpr AudioFormat pcm16_mono{audio_format_pcm, 1, 2, 16, 0, 48000};
constexpr AudioFormat pcm16_stereo{audio_format_pcm, 2, 4, 16, 0, 48000};
constexpr AudioFormat pcm8_mono{audio_format_pcm, 1, 1, 8, 0, 48000};
// One block takes 36 bytes per channel and gives 64 samples, so the stereo block of 72 bytes gives
// 64 frames.
constexpr AudioFormat adpcm_mono{audio_format_xbox_adpcm, 1, 36, 4, 64, 48000};
constexpr AudioFormat adpcm_stereo{audio_format_xbox_adpcm, 2, 72, 4, 64, 48000};
constexpr AudioFormat bus_format{audio_format_pcm, 1, 4, 24, 0, 48000};

void expect(bool holds)
{
    if (!holds)
        throw CheckFailure("Offline audio check failed");
}

bool near(float value, float expected) { return std::fabs(value - expected) < tolerance; }

// Only exceptions derived from std::exception count as a refusal; others pass through to the
// caller.
template <class Operation>
bool raises(Operation operation)
{
    try {
        operation();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

template <class Operation>
void must_fail(Operation operation)
{
    expect(raises(operation));
}

template <std::size_t size>
std::span<const std::uint8_t> bytes_of(const std::array<std::uint8_t, size>& bytes, std::size_t count = size)
{
    return {bytes.data(), count};
}

// Output is interleaved stereo: frame k sits at output[2 * k] for left and output[2 * k + 1] for
// right. Mixing also moves the playing voices on, so a second call continues where the first
// ended.
std::vector<float> mix(AudioEngine& engine, std::size_t frames)
{
    std::vector<float> output(2 * frames, 0.0f);
    engine.mix_audio_frames(output);
    return output;
}

bool silent(const std::vector<float>& values)
{
    for (float value : values)
        if (value != 0.0f)
            return false;
    return true;
}

void expect_cursors(AudioEngine& engine, std::uint32_t voice, std::uint32_t play, std::uint32_t write)
{
    const VoicePosition position = engine.voice_position(voice);
    expect(position.play == play && position.write == write);
}

std::uint32_t source(AudioEngine& engine, const AudioFormat& format)
{
    return engine.create_audio_voice(format, false, audio_none);
}

// Starts from the default adjustment, so whatever the callback leaves alone goes back to its
// default when the result is applied. Lambdas passed here must capture nothing, or they would not
// convert to the function pointer.
Audio3dAdjustment adjustment(void (*change)(Audio3dAdjustment&))
{
    Audio3dAdjustment value;
    change(value);
    return value;
}

} // namespace

std::string check_audio()
{
    // Little-endian 16-bit 0x2000, 0xE000, 0x4000, 0xC000: 0.25, -0.25, 0.5, -0.5.
    const std::array<std::uint8_t, 8> pcm{0x00, 0x20, 0x00, 0xE0, 0x00, 0x40, 0x00, 0xC0};
    const std::array<std::uint8_t, 3> pcm8{0x00, 0x80, 0xFF};
    // One stereo block whose channels hold 1024 and -1024 throughout (step index 0, every
    // nibble 0); its first half is a mono block of 1024.
    std::array<std::uint8_t, 72> adpcm{};
    adpcm[0] = 0x00;
    adpcm[1] = 0x04;
    adpcm[4] = 0x00;
    adpcm[5] = 0xFC;
    // Eight frames of 0.5.
    std::array<std::uint8_t, 16> ramp{};
    for (std::size_t k = 0; k < ramp.size(); k += 2)
        ramp[k + 1] = 0x40;
    // Memory bound to voices is read while mixing: it outlives every engine below.
    std::array<std::uint8_t, 4> live{0x00, 0x20, 0x00, 0xE0};
    // Two bytes longer than one stereo block; playback below must end at 72 and ignore the
    // incomplete tail.
    std::array<std::uint8_t, 74> bound_block{};
    const std::vector<std::uint8_t> zeros(216, 0);

    // Steps 1 to 7: decoding without an engine.
    const std::vector<float> mono = decode_audio_payload(pcm16_mono, pcm);
    expect(mono.size() == 4 && mono[0] == 0.25f && mono[1] == -0.25f);
    expect(decode_audio_payload(pcm16_stereo, pcm) == mono);
    const std::vector<float> bytes8 = decode_audio_payload(pcm8_mono, pcm8);
    // 8-bit samples are unsigned around 128: 0xFF gives (255 - 128) / 128 = 0.9921875.
    expect(bytes8.size() >= 3 && bytes8[0] == -1.0f && bytes8[1] == 0.0f && bytes8[2] == 0.9921875f);
    const std::vector<float> block_mono = decode_audio_payload(adpcm_mono, bytes_of(adpcm, 36));
    // The held value scales to 1024 / 32768 = 0.03125.
    expect(block_mono.size() == 64 && block_mono[0] == 0.03125f);
    const std::vector<float> block = decode_audio_payload(adpcm_stereo, adpcm);
    expect(block.size() == 128 && block[0] == 0.03125f && block[126] == 0.03125f && block[1] == -0.03125f
           && block[127] == -0.03125f);
    // Byte 2 of the block header is the step index, whose table ends at 88.
    adpcm[2] = 89;
    must_fail([&] { decode_audio_payload(adpcm_mono, bytes_of(adpcm, 36)); });
    must_fail([&] { decode_audio_payload(pcm16_mono, bytes_of(pcm, 3)); });

    AudioEngine e1(false, false);
    AudioEngine e2(false, false);
    AudioEngine e3(false, false);

    // Steps 8 to 17: buses, own and bound samples, format changes, regions and cursors.
    const std::uint32_t a = source(e1, pcm16_mono);
    const std::uint32_t b = e1.create_audio_voice(bus_format, true, audio_none);
    must_fail([&] { e1.bind_voice_data(b, pcm, 0); });

    const std::uint32_t c = source(e1, pcm16_mono);
    e1.set_voice_data(c, pcm);
    // The bytes stay and are read anew: 8 bytes are 4 mono frames or 2 stereo frames.
    e1.set_voice_format(c, pcm16_stereo);
    e1.play_voice(c, false);
    expect(mix(e1, 2) == std::vector<float>{0.25f, -0.25f, 0.5f, -0.5f});
    expect(e1.voice_position(c).play == 8 && e1.voice_status(c) == 0);

    e1.set_voice_format(c, pcm16_mono);
    adpcm[2] = 0;
    e1.set_voice_data(c, adpcm);
    e1.set_voice_format(c, adpcm_stereo);
    e1.set_voice_format(c, adpcm_stereo);
    e1.play_voice(c, false);
    std::vector<float> out = mix(e1, 64);
    expect(out[0] == 0.03125f && out[126] == 0.03125f && out[1] == -0.03125f && out[127] == -0.03125f);
    expect(e1.voice_position(c).play == 72 && e1.voice_status(c) == 0);
    e1.destroy_audio_voice(c);

    const std::uint32_t d = source(e1, pcm16_mono);
    e1.bind_voice_data(d, live, 0);
    // Changed after binding and before mixing, so hearing 0.5 instead of 0.25 proves that the
    // voice reads this memory live.
    live[1] = 0x40;
    e1.play_voice(d, true);
    expect(mix(e1, 2) == std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f});
    expect(e1.voice_position(d).play == 0);

    e1.stop_voice(d);
    std::memcpy(bound_block.data(), adpcm.data(), adpcm.size());
    e1.bind_voice_data(d, bound_block, 0);
    e1.set_voice_format(d, adpcm_stereo);
    e1.play_voice(d, false);
    out = mix(e1, 64);
    expect(out[0] == 0.03125f && out[1] == -0.03125f);
    expect(e1.voice_position(d).play == 72 && e1.voice_status(d) == 0);
    e1.destroy_audio_voice(d);

    const std::uint32_t e = source(e1, pcm16_mono);
    e1.set_voice_data(e, {zeros.data(), 140});
    e1.set_voice_region(e, false, 10, 100);
    e1.play_voice(e, false);
    // The write cursor runs 64 bytes ahead of play and wraps at the 140 bytes of data: from 80 it
    // reaches 144, hence 4.
    expect_cursors(e1, e, 0, 64);
    e1.set_voice_position(e, 80);
    expect_cursors(e1, e, 80, 4);
    e1.set_voice_region(e, true, 6, 20);
    e1.set_voice_position(e, 10);
    e1.play_voice(e, true);
    expect_cursors(e1, e, 10, 20);
    e1.stop_voice(e);
    expect_cursors(e1, e, 10, 10);
    e1.destroy_audio_voice(e);

    const std::uint32_t f = source(e1, adpcm_stereo);
    e1.set_voice_data(f, zeros);
    e1.play_voice(f, false);
    // For ADPCM the lead is one whole 72-byte block.
    expect_cursors(e1, f, 0, 72);
    e1.destroy_audio_voice(f);

    // Steps 18 to 30: one voice through volume, a bus, loops, frequency, bins and headroom.
    e1.set_voice_data(a, pcm);
    e1.play_voice(a, false);
    out = mix(e1, 4);
    expect(out[0] == 0.25f && out[1] == 0.25f && out[6] == -0.5f);
    expect(e1.voice_status(a) == 0 && e1.voice_position(a).play == 8);

    e1.set_voice_position(a, 0);
    // Volumes are in hundredths of a decibel, so -2000 is a factor of 0.1. Voice and bus multiply:
    // 0.25 * 0.1 * 0.1 = 0.0025.
    e1.set_voice_volume(a, -2000);
    e1.set_voice_volume(b, -2000);
    e1.set_voice_output(a, b);
    e1.play_voice(a, true);
    expect(near(mix(e1, 4)[0], 0.0025f) && e1.voice_status(a) == 5);
    e1.stop_voice(a);
    expect(silent(mix(e1, 4)));

    e1.set_voice_output(a, 0);
    e1.set_voice_volume(a, 0);
    // Loops over 4 bytes from offset 2, the samples -0.25 and 0.5. Starting at 0 the voice gives
    // 0.25, -0.25, 0.5 and then repeats the last two.
    e1.set_voice_region(a, true, 2, 4);
    e1.set_voice_position(a, 0);
    e1.play_voice(a, true);
    out = mix(e1, 6);
    expect(out[0] == 0.25f && out[2] == -0.25f && out[4] == 0.5f && out[6] == -0.25f && out[10] == -0.25f);

    e1.stop_voice(a);
    e1.set_voice_region(a, false, 0, 8);
    e1.set_voice_position(a, 0);
    // At half the mix rate each output frame advances half a sample: frame 1 is the midpoint of
    // 0.25 and -0.25, and 4 frames use 2 samples, or 4 bytes.
    e1.set_voice_frequency(a, 24000);
    e1.play_voice(a, false);
    out = mix(e1, 4);
    expect(out[0] == 0.25f && out[2] == 0.0f && e1.voice_position(a).play == 4);

    // Whichever link closes the cycle is refused.
    expect(raises([&] { e1.set_voice_output(b, a); }) || raises([&] { e1.set_voice_output(a, b); }));
    // One of the two links may have been accepted above, so both outputs are reset before the next
    // step.
    e1.set_voice_output(b, 0);

    e1.set_voice_output(a, 0);
    e1.stop_voice(a);
    e1.set_voice_frequency(a, 48000);
    e1.set_voice_position(a, 0);
    const MixBinVolume right_only{1, -2000};
    e1.set_voice_mix_bins(a, {&right_only, 1}, false);
    // Headroom lowers the voice by 20 dB on top of the bin's -20 dB, giving 0.0025 again.
    e1.set_voice_headroom(a, 2000);
    e1.play_voice(a, true);
    out = mix(e1, 4);
    expect(out[0] == 0.0f && near(out[1], 0.0025f));

    e1.stop_voice(a);
    e1.set_voice_position(a, 0);
    e1.set_voice_headroom(a, 0);
    // One step of bin headroom halves the bin: 0.25 * 0.1 / 2 = 0.0125.
    e1.set_mix_bin_headroom(1, 1);
    e1.play_voice(a, true);
    out = mix(e1, 4);
    expect(out[0] == 0.0f && near(out[1], 0.0125f));

    const MixBinVolume muted{1, -10000};
    e1.set_voice_mix_bins(a, {&muted, 1}, true);
    expect(silent(mix(e1, 4)));
    must_fail([&] { e1.set_mix_bin_headroom(audio_mix_bin_count, 0); });
    const MixBinVolume too_loud{1, 1};
    must_fail([&] { e1.set_voice_mix_bins(a, {&too_loud, 1}, false); });
    e1.set_voice_mix_bins(a, {}, false);
    expect(silent(mix(e1, 4)));
    e1.destroy_audio_voice(a);
    must_fail([&] { e1.voice_status(a); });

    // Steps 31 to 36: 3D gain, side, doppler and the centre with its filter.
    const std::uint32_t g = source(e2, pcm16_mono);
    e2.set_voice_data(g, pcm);
    e2.play_voice(g, true);
    e2.set_voice_3d(g, adjustment([](Audio3dAdjustment& v) { v.gain = 0.5f; }));
    out = mix(e2, 4);
    expect(out[0] == 0.125f && out[1] == 0.125f);
    e2.set_voice_position(g, 0);
    e2.set_voice_3d(g, adjustment([](Audio3dAdjustment& v) { v.left = 0.0f; }));
    out = mix(e2, 4);
    expect(out[0] == 0.0f && out[1] == 0.25f);
    e2.set_voice_position(g, 0);
    e2.set_voice_3d(g, adjustment([](Audio3dAdjustment& v) { v.doppler = 0.5; }));
    out = mix(e2, 4);
    expect(out[0] == 0.25f && out[2] == 0.0f);
    must_fail([&] { e2.set_voice_3d(g, adjustment([](Audio3dAdjustment& v) { v.gain = -1.0f; })); });
    e2.set_voice_position(g, 0);
    e2.set_voice_3d(g, adjustment([](Audio3dAdjustment& v) {
        v.centre_gain = 0.5f;
        v.direct_filter = 0.5f;
    }));
    const MixBinVolume centre{2, 0};
    e2.set_voice_mix_bins(g, {&centre, 1}, false);
    // The sample 0.25 times 0.5 for the gain, 0.5 for the filter's first output from silence and
    // 0.7071 for sharing the centre between two sides gives 0.0441942.
    out = mix(e2, 4);
    expect(near(out[0], 0.0441942f) && out[1] == out[0]);
    // Repositioning restarts the filter from silence.
    e2.set_voice_position(g, 0);
    expect(near(mix(e2, 4)[0], 0.0441942f));

    // Steps 37 to 39: gain ramps, one that stops its voice.
    const std::uint32_t h = source(e3, pcm16_mono);
    e3.set_voice_data(h, ramp);
    // A ramp over 0 frames sets the gain at once. The next one climbs through 0, 0.25, 0.5, 0.75
    // and 1, scaling the constant 0.5.
    e3.set_voice_ramp(h, 0.0f, 0, false);
    e3.play_voice(h, true);
    e3.set_voice_ramp(h, 1.0f, 4, false);
    out = mix(e3, 6);
    expect(out[0] == 0.0f && out[2] == 0.125f && out[4] == 0.25f && out[6] == 0.375f && out[8] == 0.5f
           && out[11] == 0.5f);
    // The voice loops, so it would not end by itself; status 0 must come from the ramp's stop
    // flag.
    e3.set_voice_ramp(h, 0.0f, 2, true);
    out = mix(e3, 4);
    expect(out[0] == 0.5f && out[2] == 0.25f && out[4] == 0.0f && out[6] == 0.0f);
    expect(e3.voice_status(h) == 0);

    return "{\"format\":\"qorn-audio-check-v1\",\"passed\":true,\"game_booted\":false,\"audio_device_opened\":false,"
           "\"cases\":"
        + std::to_string(audio_cases) + "}";
}

} // namespace qorn::checks
