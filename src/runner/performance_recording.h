#pragma once
// Performance recordings of a running game: started and stopped by the player (F9) or by the
// automation options, attached to the renderer and the mixer while they run, and saved into
// a directory with the settings in force, a window-state record and, for a benchmark, the
// benchmark window with the game's motion sample at its start and end.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "recording/performance_recorder.h"

namespace qorn {

struct Renderer;
struct SettingsOverlay;
struct GraphicsSettingsState;
namespace Xbox {
class State;
}

// The benchmark window of --benchmark-ticks: a recording that starts once the controller
// timeline is played and covers a number of ticks.
struct BenchmarkWindow {
    std::uint64_t requested_ticks = 0;
    // The automation, not the player, started the current recording.
    bool automated_recording = false;
    bool complete = false;
    std::uint64_t first_tick = 0;
    std::uint64_t ticks = 0;
    std::uint64_t first_frame = 0;
    std::uint64_t frames = 0;
    std::uint64_t mode_changes = 0;
    std::uint64_t ball_state_changes = 0;
    std::uint32_t start_mode = 0;
    std::uint8_t start_ball_state = 0;
    std::string start_sample;
};

struct PerformanceRecording {
    PerformanceRecorder recorder;
    BenchmarkWindow benchmark;
    // --performance, made absolute; empty: a new directory under build/captures each time.
    std::filesystem::path directory;
    std::filesystem::path application_folder;
    std::filesystem::path last_directory;
    // The last save's failure; empty when it succeeded.
    std::string last_error;

    Renderer* renderer = nullptr;
    SettingsOverlay* overlay = nullptr;
    GraphicsSettingsState* graphics = nullptr;
    // The running game; null while none runs.
    Xbox::State* game = nullptr;
    // The current game frame number.
    std::function<std::uint64_t()> frame;
    // The run's window-state record, "playing" true.
    std::function<std::string()> window_state;
    std::function<std::uint64_t()> window_presentations;
};

// The 22 running totals the recorder takes at start and at every frame end, from the
// renderer, the interpreter, the game clock and the mixer of the running game.
PerformanceCounters performance_counters(const Xbox::State& game, std::uint64_t displayed_frames);

// Nothing when no game runs or a recording is active.
void start_performance_recording(PerformanceRecording& recording);
// Nothing unless recording. A failed save is kept as `last_error` and shown, not thrown.
void stop_performance_recording(PerformanceRecording& recording);

// "benchmark.json" with the sample `end` taken at the stop.
std::string format_benchmark_window(const BenchmarkWindow& window, const std::string& end);

} // namespace qorn
