// The rolling sound check on synthetic recordings, curves and a synthetic game: how a loop's
// seam and levels are measured, the sweep through the runtime's player and mixer with its
// silences and pitch range, the WAV writer, and the command's gates and report.
#include "checks/rolling_check.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "io/text.h"
#include "io/xbe.h"
#include "support/error_text.h"
#include "support/sound_bank_builder.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"
#include "support/xiso_builder.h"

namespace qorn::checks {
namespace {

// Tests the rolling sound check from its measures up to the command: seams and levels of small
// loops, a sweep rendered through the player and AudioEngine, the WAV bytes, and the report.
// sine_loop() and line_curve() supply the recordings and curves, which clean_player() and
// game_like_curves() bundle for the render and report tests. SyntheticGame writes the same curves
// into an executable and pairs it with a sound bank on a disc. Many expected numbers follow from
// these helpers, so changing a loop length or a curve's end changes them too.
constexpr double pi = 3.14159265358979323846;

// A loop of whole sine periods, which joins its start without a jump.
std::vector<std::int16_t> sine_loop(std::size_t periods, std::size_t period, double amplitude)
{
    std::vector<std::int16_t> samples(periods * period);
    // The product with pi comes first, which makes the division by the period a floating-point
    // one; k / period alone would be an integer division and give a constant 0 within the first
    // period.
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * pi * k / period)));
    return samples;
}

// Two keys of a cubic Hermite curve: a straight line from (0, from) to (127, to).
std::vector<std::uint8_t> line_curve(float from, float to)
{
    // When both keys carry the slope of the line between them, the cubic has no bend left. From 20
    // to 127 the slope is 107 / 127, about 0.84 for each step of x.
    const float slope = (to - from) / 127.0f;
    const std::int32_t x[2] = {0, 127};
    const float values[2] = {from, to};
    // Two keys of 16 bytes: an integer position, the value, and two slopes, which are equal here.
    std::vector<std::uint8_t> bytes(32);
    for (int k = 0; k < 2; ++k) {
        std::memcpy(bytes.data() + 16 * k, &x[k], 4);
        std::memcpy(bytes.data() + 16 * k + 4, &values[k], 4);
        std::memcpy(bytes.data() + 16 * k + 8, &slope, 4);
        std::memcpy(bytes.data() + 16 * k + 12, &slope, 4);
    }
    return bytes;
}

// Three level curves, one for each recording of clean_player(), and one for the pitch. All of them
// rise with x, which is what lets the sweep's tests expect fast rolling to be louder and higher
// than slow rolling.
RollingCurves game_like_curves()
{
    RollingCurves curves;
    curves.levels = {line_curve(20, 127), line_curve(10, 100), line_curve(0, 90)};
    curves.doppler = line_curve(4608, 15615);
    return curves;
}

RollingSoundPlayer clean_player()
{
    RollingSoundPlayer player;
    // The loops are 6300, 12600 and 17600 samples long; the first length comes back in the report
    // as loop_frames.
    player.recordings = {sine_loop(60, 105, 9000), sine_loop(70, 180, 7000), sine_loop(80, 220, 5000)};
    return player;
}

TEST(RollingMeasures, ASeamIsComparedWithTheOrdinaryStepsOfTheLoop)
{
    const LoopSeam clean = measure_loop_seam(sine_loop(20, 110, 10000));
    EXPECT_EQ(clean.frames, 2200u);
    EXPECT_TRUE(clean.passed()) << clean.seam_step << " " << clean.step_99_9;
    EXPECT_NEAR(clean.seam_level_change_db, 0.0, 0.01);
    EXPECT_LT(clean.level_change_99_db, 0.5);

    // A rising ramp jumps back by its whole height at the seam.
    std::vector<std::int16_t> ramp(1000);
    // Ordinary steps are 10 and the last sample is 9990, so the way back to the first sample is
    // 999 times as large as any other step.
    for (std::size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = static_cast<std::int16_t>(10 * k);
    const LoopSeam jump = measure_loop_seam(ramp);
    EXPECT_FALSE(jump.passed());
    EXPECT_EQ(jump.seam_step, 9990.0);
    EXPECT_EQ(jump.step_99_9, 10.0);

    // A loop that fades to a tenth of its amplitude: its end is 20 dB below its start, and
    // so is the last window against the one before it, at the 99th percentile.
    std::vector<std::int16_t> fading(440);
    // The sign alternates from sample to sample, so the level is exactly the amplitude in both
    // halves. 10000 against 1000 is a ratio of ten, or 20 dB.
    for (std::size_t k = 0; k < fading.size(); ++k)
        fading[k] = static_cast<std::int16_t>((k % 2 ? 1 : -1) * (k < 220 ? 10000 : 1000));
    const LoopSeam fade = measure_loop_seam(fading);
    EXPECT_NEAR(fade.seam_level_change_db, 20.0, 1e-6);
    EXPECT_NEAR(fade.level_change_99_db, 20.0, 1e-6);

    // Shorter than a window: its samples wrap.
    const LoopSeam tiny = measure_loop_seam(std::vector<std::int16_t>{0, 10, 20, 30});
    // The seam goes from 30 back to 0. Windows that wrap hold the same few samples over and over,
    // so no level change is found.
    EXPECT_EQ(tiny.step_99_9, 10.0);
    EXPECT_EQ(tiny.seam_step, 30.0);
    EXPECT_EQ(tiny.seam_level_change_db, 0.0);
    EXPECT_EQ(tiny.level_change_99_db, 0.0);
}

TEST(RollingMeasures, LevelsOfEmptyAndSilentRangesAreTheFloor)
{
    // The logarithm of zero would be minus infinity; a fixed floor keeps levels finite and
    // comparable.
    EXPECT_EQ(level_db({}), -1000.0);
    EXPECT_EQ(level_db(std::vector<float>(10, 0.0f)), -1000.0);
    // The root mean square is 0.1, and 20 times its decimal logarithm is -20. The tolerance is
    // there because 0.1f is not exactly a tenth.
    EXPECT_NEAR(level_db(std::vector<float>{0.1f, -0.1f}), -20.0, 1e-5);
}

TEST(RollingMeasures, TheSweepIsSilentUntilTheBallRollsAndAfterItsRelease)
{
    RollingSoundPlayer player = clean_player();
    AudioEngine engine(false, false);
    const RollingRender render = render_rolling_sweep(player, engine, game_like_curves());
    // The samples are interleaved stereo, so 408000 frames give 816000 values, 8.5 seconds at
    // 48000 Hz.
    ASSERT_EQ(render.samples.size(), 816000u);
    EXPECT_EQ(engine.frames_mixed, 408000u);
    // The bounds are in frames and not in samples, and each segment starts where the one before it
    // ends.
    const std::array<std::array<std::size_t, 2>, 6> segments = {
        {{0, 24000}, {24000, 216000}, {216000, 223200}, {223200, 288000}, {288000, 384000}, {384000, 408000}}};
    EXPECT_EQ(render.segments, segments);

    // The roll starts on game frame 32: the first on an eighth frame with the ball past the
    // speed that makes a sound.
    const std::span<const float> all(render.samples);
    // One game frame is 800 audio frames of two samples, so the silence covers 51200 samples. The
    // first segment ends at 24000 / 800 = 30, two game frames before the sound begins.
    EXPECT_EQ(level_db(all.subspan(0, 2 * 32 * 800)), -1000.0);
    EXPECT_GT(level_db(all.subspan(2 * 32 * 800, 2 * 800)), -1000.0);

    const RenderMeasures measures = measure_render(render);
    EXPECT_TRUE(measures.silent_before_roll);
    EXPECT_TRUE(measures.silent_after_release);
    EXPECT_EQ(measures.clipped, 0u);
    EXPECT_LT(measures.slow_rms_db, measures.fast_rms_db);
    EXPECT_LT(render.doppler_min, 5000.0);
    // The sweep must reach the very end of the pitch curve, 15615, but its lowest pitch is merely
    // bounded, as the ball already moves when the sound starts.
    EXPECT_EQ(render.doppler_max, 15615.0);
    EXPECT_TRUE(measures.passed(render));
}

TEST(RollingMeasures, OneFullScaleSampleFailsTheRender)
{
    // The render is made by hand, so one property can be broken at a time without the player or
    // the mixer.
    RollingRender render;
    render.samples.assign(2 * 200000, 0.0f);
    render.segments = {{{0, 10}, {10, 60000}, {60000, 60010}, {60010, 100000}, {100000, 150000}, {150000, 200000}}};
    render.doppler_min = 4700;
    render.doppler_max = 15615;
    // Sound fills frames 10 to 150000, quiet up to 60000 and louder after that, so the first and
    // last segments stay silent and the slow part is below the fast one.
    for (std::size_t k = 2 * 10; k < 2 * 150000; ++k)
        render.samples[k] = k < 2 * 60000 ? 0.01f : 0.2f;
    // The render has to pass before it is damaged; otherwise the failure below could have another
    // cause.
    EXPECT_TRUE(measure_render(render).passed(render));
    // Frame 70000 lies in the fast part. The sample is negative, so the peak and the clipping
    // count must go by magnitude.
    render.samples[2 * 70000] = -1.0f;
    const RenderMeasures clipped = measure_render(render);
    EXPECT_EQ(clipped.clipped, 1u);
    EXPECT_EQ(clipped.peak, 1.0f);
    EXPECT_FALSE(clipped.passed(render));
    // A span that lies past the render counts as silent.
    render.segments[5] = {{190000, 190100}};
    EXPECT_TRUE(measure_render(render).silent_after_release);
}

TEST(RollingWav, SamplesAreClampedBeforeRoundingAndNonNumbersAreSilence)
{
    // The scale is 32767 on both sides: 0.5 gives 16383.5, rounded to 16384, and -1.5 is clamped
    // to -32767 and not -32768. Infinities are silenced like NaN and not clamped, and 1e-6 rounds
    // to 0.
    const float samples[] = {0.5f, -1.5f, 1.0f, 2.0f, std::nanf(""), INFINITY, -INFINITY, -0.25f, 1e-6f};
    const std::vector<std::uint8_t> wav = rolling_wav(samples);
    ASSERT_EQ(wav.size(), 44u + 18u);
    // The numbers are little-endian. The first size is 36 + 18 = 54, the rate 0xBB80 is 48000, and
    // the bytes per second are 48000 * 4 = 192000, or 0x2EE00. The data size is nine samples of
    // two bytes.
    const std::uint8_t header[44] = {'R', 'I', 'F', 'F', 54, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                     16,  0,   0,   0,   1,  0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0,
                                     4,   0,   16,  0,   'd', 'a', 't', 'a', 18, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44), std::vector<std::uint8_t>(header, header + 44));
    std::vector<std::int16_t> values(9);
    std::memcpy(values.data(), wav.data() + 44, 18);
    EXPECT_EQ(values, (std::vector<std::int16_t>{16384, -32767, 32767, 32767, 0, 0, 0, -8192, 0}));
}

TEST(RollingCheck, TheReportAndTheWavOfARenderThatPassesOrNot)
{
    test::TempDirectory folder;
    std::filesystem::create_directories(folder / "out");
    // An old file is put in the way to show that the new WAV replaces it; the size and the absent
    // .tmp file are checked below.
    std::ofstream(folder / "out" / "classic-rolling.wav") << "old";
    RollingSoundPlayer player = clean_player();
    const std::string report = check_rolling_recordings(player, game_like_curves(), folder / "out");
    // rfind with position 0 can match at the beginning alone, so this tests how the report starts.
    EXPECT_EQ(report.rfind("{\"format\":\"qorn-rolling-check-v1\",\"passed\":true,\"layers\":[{\"entry\":111,"
                           "\"loop_start\":0,\"loop_frames\":6300,",
                           0),
              0u)
        << report;
    const std::string render = ",\"render\":{\"wav\":"
        + json_escape(path_to_utf8(folder / "out" / "classic-rolling.wav")) + ",\"seconds\":8.50,";
    EXPECT_NE(report.find(render), std::string::npos) << report;
    EXPECT_NE(report.find("\"clipped\":0,\"silent_before_roll\":true,\"silent_after_release\":true,"), std::string::npos);
    // The rates go in proportion to the pitch: 15615 / 4694.67 and 84060 / 25273 are both about
    // 3.326. 4694.67 is the pitch line's value at x = 1, printed as 4695.
    EXPECT_NE(report.find(",\"doppler\":[4695,15615],\"rate_hz\":[25273,84060]}}"), std::string::npos) << report;
    EXPECT_EQ(std::filesystem::file_size(folder / "out" / "classic-rolling.wav"), 44u + 816000u * 2);
    EXPECT_FALSE(std::filesystem::exists(folder / "out" / "classic-rolling.wav.tmp"));

    // A recording whose loop jumps fails the check; the WAV is written all the same.
    RollingSoundPlayer jumping = clean_player();
    // The second loop now ends at 30000 and starts again at 0. One bad recording is enough to fail
    // the whole check.
    jumping.recordings[1].back() = 30000;
    // The position is compared too: directly after the format field stands the verdict of the
    // whole check, while a layer's own verdict would come later. The output folder does not exist
    // yet and has to be created, its parent included.
    EXPECT_EQ(check_rolling_recordings(jumping, game_like_curves(), folder / "new" / "deeper").find("\"passed\":false"),
              std::string("{\"format\":\"qorn-rolling-check-v1\",").size());
    EXPECT_TRUE(std::filesystem::exists(folder / "new" / "deeper" / "classic-rolling.wav"));
}

// An executable with the game's rolling tables where the game has them, and a disc with it
// and a sound bank.
struct SyntheticGame {
    SyntheticGame()
    {
        constexpr std::uint32_t start = 0x00579000;
        // 0x9000 bytes from the start reach to 0x00582000, past the last curve, which ends at
        // 0x005817E0.
        std::vector<std::uint8_t> data(0x9000);
        // Turns a guest address into an offset in the section. There is no bounds check, so an
        // address outside the section would write outside the vector.
        auto put = [&](std::uint32_t address, const void* bytes, std::size_t size) {
            std::memcpy(data.data() + (address - start), bytes, size);
        };
        const std::uint16_t sounds[3] = {248, 273, 274};
        // The tables are chained: the layer's entry names a record from 82 on, the record starts
        // with the 16-bit number of its sound, and a separate list holds the address of the
        // layer's level curve.
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t record = 82 + k;
            const std::uint32_t curve = 0x00581780 + 32 * k;
            put(0x00581624 + 8 * k, &record, 4);
            put(0x00579960 + 16 * (82 + k), &sounds[k], 2);
            put(0x00581740 + 4 * k, &curve, 4);
            put(curve, game_like_curves().levels[k].data(), 32);
        }
        put(0x0058174C, game_like_curves().doppler.data(), 32);
        test::XbeBuilder builder;
        test::XbeSectionContent tables = test::xbe_section(".data", xbe_section_preload, std::move(data));
        // The addresses above hold only if the section is mapped where the data was laid out.
        tables.virtual_address = start;
        builder.sections.push_back(std::move(tables));
        built = builder.build();
        xbe_path = built.write(folder / "default.xbe");
        // Taken from the bytes just built, so the identity check accepts this executable.
        knowledge = test::knowledge_for_executable(built.bytes);
    }

    // Takes the executable as an argument so that a patched one can be put on the disc as well.
    std::filesystem::path disc(const std::vector<std::uint8_t>& executable)
    {
        return test::XisoBuilder()
            .add_file("default.xbe", executable)
            .add_file("media/snd/tbw/allse.acx", test::rolling_sound_bank())
            .build()
            .write(folder / "disc.iso");
    }

    test::TempDirectory folder;
    test::BuiltXbe built;
    std::filesystem::path xbe_path;
    TargetKnowledge knowledge;
};

TEST(RollingCheck, TheCommandReadsTheGamesTablesAndRecordings)
{
    SyntheticGame game;
    const std::filesystem::path iso = game.disc(game.built.bytes);
    const Xbe xbe = parse_xbe(game.xbe_path);
    const std::string report = check_rolling_sound(xbe, iso, game.folder / "out", game.knowledge);
    // Accepts either verdict: this test is about reading the tables and the bank. The loop lengths
    // below differ from clean_player()'s because they come from the bank.
    EXPECT_EQ(report.rfind("{\"format\":\"qorn-rolling-check-v1\",\"passed\":", 0), 0u) << report;
    EXPECT_NE(report.find("[{\"entry\":111,\"loop_start\":0,\"loop_frames\":6393,"), std::string::npos) << report;
    EXPECT_NE(report.find("{\"entry\":2,\"loop_start\":0,\"loop_frames\":12682,"), std::string::npos) << report;
    EXPECT_NE(report.find("\"seconds\":8.50,"), std::string::npos) << report;

    // Another executable is refused before the disc is opened.
    EXPECT_EQ(test::error_of([&] {
                  check_rolling_sound(xbe, game.folder / "missing.iso", game.folder / "other",
                                      test::knowledge_for_executable(std::vector<std::uint8_t>{1}));
              }),
              "Rolling sound check requires the verified executable");

    // A changed table or pitch curve is not the game the player was built for.
    const std::uint32_t section = game.built.layout.section_raw.back();
    // Each change is slight: the second layer's record goes from 83 to 99, the third layer's sound
    // from 274 to 275, and the first pitch value from 4608.0 to 4609.0, which as a float is
    // 0x45900800.
    const struct {
        std::uint32_t address;
        std::uint32_t value;
        const char* error;
    } changes[] = {
        {0x00581624 + 8, 99, "Original rolling layer table differs"},
        {0x00579960 + 16 * 84, 275, "Original rolling layer table differs"},
        {0x0058174C + 4, 0x45900800, "Original rolling doppler curve differs"},
    };
    for (const auto& change : changes) {
        // A new game for each change, so that a case has one difference and not those of earlier
        // cases too.
        SyntheticGame changed;
        changed.built.patch_u32(section + change.address - 0x00579000, change.value);
        changed.built.write(changed.xbe_path);
        // The identity is taken again after the patch. With the old one the command would refuse
        // the executable before it compared any table.
        changed.knowledge = test::knowledge_for_executable(changed.built.bytes);
        const std::filesystem::path changed_iso = changed.disc(changed.built.bytes);
        const Xbe other = parse_xbe(changed.xbe_path);
        EXPECT_EQ(test::error_of([&] { check_rolling_sound(other, changed_iso, changed.folder / "out", changed.knowledge); }),
                  change.error);
    }
}

} // namespace
} // namespace qorn::checks
