// The mixer's cost per 10 ms block of output (480 frames at 48000 Hz) with 64 voices playing,
// as PCM and as Xbox ADPCM. After the table, the processor time a block takes over the 10 ms
// it plays for, the share of one core that the audio thread needs, beside its target.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/audio_engine.h"
#include "support/mixed_output.h"
#include "support/xbox_adpcm_encoder.h"

namespace {

using namespace qorn;

constexpr std::uint32_t voices = 64;
constexpr int block_bytes = 480 * 8;
constexpr double block_seconds = 0.010;
constexpr double target_percent = 3.0;

std::vector<std::int16_t> tone(std::size_t frames, unsigned channels, double cycles)
{
    std::vector<std::int16_t> samples(frames * channels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(cycles * static_cast<double>(i / channels)));
    return samples;
}

// Looping voices at rates other than the output's, so that every frame interpolates, spread
// over the front bins.
void play_all(AudioEngine& engine, const AudioFormat& format, const std::vector<std::uint8_t>& data)
{
    for (std::uint32_t v = 0; v < voices; ++v) {
        const std::uint32_t handle = engine.create_audio_voice(format, false, audio_none);
        engine.bind_voice_data(handle, data, 0);
        const MixBinVolume bins[] = {{v % 6, -600}, {(v + 1) % 6, -1200}};
        engine.set_voice_mix_bins(handle, bins, false);
        engine.set_voice_frequency(handle, 22050 + 300 * v);
        engine.play_voice(handle, true);
    }
}

void mix_blocks(benchmark::State& state, AudioEngine& engine)
{
    test::MixedOutput output;
    std::vector<float> drained(block_bytes / sizeof(float) + 8);
    for (auto _ : state) {
        audio_mix_callback(&engine, output.stream, block_bytes, block_bytes);
        host::take_audio_data(output.stream, drained.data(), static_cast<int>(drained.size() * sizeof(float)));
    }
    if (engine.failed)
        state.SkipWithError(engine.failure_text);
}

void BM_MixPcmVoices(benchmark::State& state)
{
    AudioEngine engine(false, false);
    const std::vector<std::int16_t> samples = tone(48000, 1, 0.031);
    std::vector<std::uint8_t> data(samples.size() * 2);
    std::memcpy(data.data(), samples.data(), data.size());
    play_all(engine, {audio_format_pcm, 1, 2, 16, 0, 44100}, data);
    mix_blocks(state, engine);
}
BENCHMARK(BM_MixPcmVoices);

void BM_MixAdpcmVoices(benchmark::State& state)
{
    AudioEngine engine(false, false);
    const test::EncodedAdpcm encoded = test::encode_xbox_adpcm(tone(48000, 2, 0.017), 2);
    play_all(engine, {audio_format_xbox_adpcm, 2, 72, 4, 64, 44100}, encoded.bytes);
    mix_blocks(state, engine);
}
BENCHMARK(BM_MixAdpcmVoices);

// Keeps each benchmark's processor time per block, in seconds: the median of repetitions,
// else the last run.
class ShareReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || median)
                && !medians.contains(run.run_name.function_name)) {
                seconds[run.run_name.function_name] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                if (median)
                    medians.insert(run.run_name.function_name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> seconds;
    std::set<std::string> medians;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.seconds.empty())
        std::printf("\n%-20s %18s %8s\n", "benchmark", "share of one core", "target");
    for (const auto& [name, seconds] : reporter.seconds)
        std::printf("%-20s %17.2f%% %6s%g%%\n", name.c_str(), 100.0 * seconds / block_seconds, "<=", target_percent);
    return 0;
}
