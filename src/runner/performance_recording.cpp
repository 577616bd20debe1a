/*
 * Controls one recording from start to stop and gathers the totals it is built from. Starting
 * takes a first set of totals, hangs the recorder on the renderer and tells the mixer to time
 * itself; stopping undoes this and writes the files. PerformanceRecording carries the shared
 * state, and whether its recorder is capturing decides which of the two calls has any effect. Both
 * need the renderer, the graphics state and the frame callback to be set beforehand.
 */
#include "runner/performance_recording.h"

#include <fmt/format.h>

#include "audio/audio_engine.h"
#include "diagnostics/performance_files.h"
#include "diagnostics/run_actions.h"
#include "io/publish.h"
#include "io/text.h"
#include "kernel/state.h"
#include "nv2a/gpu.h"
#include "overlay/settings_overlay.h"
#include "recording/session_log.h"
#include "render/renderer.h"
#include "runner/graphics_settings.h"
#include "runner/motion_sample.h"
#include "runtime/memory.h"

namespace qorn {
namespace {


// The renderer's recorder changes, and so does the generation its timings are kept for.
void attach_renderer(Renderer& renderer, PerformanceRecorder* recorder, std::uint64_t frame)
{
    // A null recorder detaches. The frame passed in is the last one finished, so the next frame
    // gets the number after it: with 100 frames done, timing goes on with 101.
    renderer.performance = recorder;
    renderer.capture_frame_id = frame + 1;
    ++renderer.capture_generation;
    renderer.frame_timing = {};
}

} // namespace

PerformanceCounters performance_counters(const Xbox::State& game, std::uint64_t displayed_frames)
{
    // The positions are the meaning of this array, so an entry must keep its index. Value
    // initialization leaves zeros for a renderer, GPU or mixer that is absent, and the later
    // entries do not shift.
    PerformanceCounters counters{};
    if (game.renderer != nullptr) {
        RendererStatus status;
        renderer_info(*game.renderer, status);
        counters[0] = status.draws;
        counters[1] = status.vertices;
        counters[2] = status.buffer_maps;
        counters[3] = status.buffer_bytes;
        counters[4] = status.texture_uploads;
        counters[5] = status.texture_upload_bytes;
        counters[6] = status.target_creations;
        counters[7] = status.target_copies;
        counters[8] = status.state_cache_misses;
        counters[9] = status.layout_cache_misses;
        counters[10] = status.sampler_cache_misses;
        counters[11] = status.program_creations;
        counters[12] = status.shader_compilations;
    }
    if (game.gpu) {
        const GpuStatistics& totals = game.gpu->statistics;
        counters[13] = totals.submissions;
        counters[14] = totals.packets;
        counters[15] = totals.method_words;
        counters[16] = totals.completions;
    }
    counters[17] = displayed_frames;
    counters[18] = game.steps;
    if (game.audio_engine) {
        // These totals are atomics, loaded one at a time, so the three need not belong to the same
        // instant.
        counters[19] = game.audio_engine->timed_chunks.load();
        counters[20] = game.audio_engine->mix_nanoseconds.load();
        counters[21] = game.audio_engine->late_chunks.load();
    }
    return counters;
}

std::string format_benchmark_window(const BenchmarkWindow& window, const std::string& end)
{
    // Both samples are inserted as they are, without quotes, and must already be JSON objects. The
    // first frame is counted from the one after the start: a window opened with 100 frames done
    // and closed at 160 is reported as 101 to 160.
    return fmt::format("{{\"format\":\"qorn-benchmark-window-v1\",\"complete\":{},\"requested_ticks\":{},"
                       "\"first_tick\":{},\"last_tick\":{},\"first_frame\":{},\"last_frame\":{},\"mode_changes\":{},"
                       "\"ball_state_changes\":{},\"start\":{},\"end\":{}}}\n",
                       window.complete, window.requested_ticks, window.first_tick, window.ticks,
                       window.first_frame + 1, window.frames, window.mode_changes, window.ball_state_changes,
                       window.start_sample, end);
}

void start_performance_recording(PerformanceRecording& recording)
{
    // A second start would otherwise reset the baseline of the recording in progress.
    if (recording.game == nullptr || performance_capturing(&recording.recorder))
        return;
    Xbox::State& game = *recording.game;
    Renderer& renderer = *recording.renderer;
    RendererStatus status;
    renderer_info(renderer, status);
    const Settings& settings = *recording.graphics->settings;
    const std::uint64_t displayed = recording.window_presentations ? recording.window_presentations() : 0;
    start_performance_capture(recording.recorder, renderer.adapter_description,
                              static_cast<std::uint32_t>(settings.refresh_rate), status.scale, settings.vsync,
                              performance_counters(game, displayed));
    const std::uint64_t frame = recording.frame();
    attach_renderer(renderer, &recording.recorder, frame);
    BenchmarkWindow& benchmark = recording.benchmark;
    benchmark.first_frame = frame;
    // Ticks holds the latest tick given to the window pump, so it is the start of the window. The
    // mode and ball state are also kept as plain values, because the counting of changes compares
    // against them.
    if (benchmark.requested_ticks != 0) {
        benchmark.first_tick = benchmark.ticks;
        benchmark.start_sample = sample_motion(game.memory);
        benchmark.start_mode = game.memory.load<std::uint32_t>(motion_mode_address);
        benchmark.start_ball_state = game.memory.load<std::uint8_t>(motion_ball_state_address);
    }
    if (game.audio_engine)
        game.audio_engine->recording.store(true);
    sample_gpu_memory(renderer);
    if (recording.overlay != nullptr)
        log_settings_activity(*recording.overlay, "Recording performance. Recording stops after 60 seconds.");
}

void stop_performance_recording(PerformanceRecording& recording)
{
    if (!performance_capturing(&recording.recorder))
        return;
    Renderer& renderer = *recording.renderer;
    try {
        // Runs while the recorder is still attached and capturing; the capture is closed
        // afterwards, before its contents are written.
        finish_gpu_timing(renderer);
        stop_performance_capture(recording.recorder);
        if (recording.game != nullptr && recording.game->audio_engine)
            recording.game->audio_engine->recording.store(false);
        // With a fixed directory every save goes to the same place; without one each save gets its
        // own.
        const std::filesystem::path directory = recording.directory.empty()
                                                    ? new_capture_directory(recording.application_folder, "performance")
                                                    : recording.directory;
        write_performance_capture(recording.recorder, directory);
        // Set as soon as the main capture is written. The exit checks take a non-empty value as
        // proof of a save, so it must stay behind the write.
        recording.last_directory = directory;
        write_settings(applied_settings_snapshot(*recording.graphics), directory / "settings.cfg");
        // A recording the player starts during a benchmark run clears the automated mark and gets
        // no benchmark file. The end sample needs the game, so stop before the game is released.
        if (recording.benchmark.requested_ticks != 0 && recording.benchmark.automated_recording)
            publish_output_text(directory / "benchmark.json",
                                format_benchmark_window(recording.benchmark, sample_motion(recording.game->memory)),
                                false);
        publish_output_text(directory / "window.json", recording.window_state(), false);
        const std::string text = path_to_utf8(directory);
        if (recording.overlay != nullptr)
            log_settings_activity(*recording.overlay, "Performance saved: " + text);
        write_log_record("{\"type\":\"performance_saved\",\"directory\":" + json_escape(text) + "}");
    } catch (const std::exception& error) {
        // The failure may have come before the capture was closed above, so it is closed here too.
        stop_performance_capture(recording.recorder);
        recording.last_error = error.what();
        if (recording.overlay != nullptr)
            log_settings_activity(*recording.overlay, error.what());
    }
    // Outside the try block, so the renderer lets go of the recorder after a failed save as well.
    attach_renderer(renderer, nullptr, recording.frame());
}

} // namespace qorn
