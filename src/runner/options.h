#pragma once
// The runner's command line: everything an automated run, a benchmark or a capture script
// asks for, parsed and checked before the window system starts. A player's start passes
// nothing.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace qorn {

struct MotionWatch {
    std::uint32_t address = 0;
    std::uint32_t bytes = 4;
};

inline constexpr std::size_t write_watch_limit = 4;
inline constexpr std::size_t motion_watch_limit = 16;
inline constexpr std::uint64_t seconds_limit = 3600;
inline constexpr std::uint64_t benchmark_tick_limit = 3600;
inline constexpr std::uint64_t motion_frame_limit = 4096;

struct RunOptions {
    // Empty when not given; relative paths stay relative until their use makes them absolute.
    std::filesystem::path xbe;
    std::filesystem::path disc;
    std::filesystem::path input;
    std::filesystem::path report;
    std::filesystem::path capture;
    std::filesystem::path storage;
    std::filesystem::path settings;
    std::filesystem::path performance;
    std::filesystem::path trace_calls;
    std::filesystem::path capture_frame;
    std::filesystem::path motion_report;
    std::filesystem::path settings_capture;

    // 0 means off for frames, seconds, benchmark ticks and restart-at.
    std::uint64_t frames = 0;
    std::uint64_t seconds = 0;
    std::uint64_t capture_at = 1;
    std::uint64_t restart_at = 0;
    std::uint64_t performance_at = 1;
    std::uint64_t performance_frames = 3600;
    std::uint64_t benchmark_ticks = 0;
    std::uint64_t motion_at = 2600;
    std::uint64_t motion_frames = 120;

    bool hidden = false;
    bool mute = false;
    bool stop_after_input = false;
    bool trace_storage = false;
    bool capture_at_given = false;
    bool performance_limits_given = false;

    std::vector<std::uint32_t> write_watches;
    std::vector<MotionWatch> motion_watches;

    // Derived once the options are checked.
    bool audio_muted = false;
    // No wait for the player, no presence, and the summary line with its exit code at the end.
    bool automated = false;
};

extern const std::string_view run_usage_text;

// `arguments` are the options (the program path left out), as UTF-8. `settings_path` is the
// default of --settings; a path given with --settings must name a regular file or a new file
// in a folder that exists. Every refusal is a runtime error with the message the option table
// gives; the existence tests of new paths raise the file-system error of "exists" for
// anything but absence.
RunOptions parse_run_options(std::span<const std::string_view> arguments,
                             const std::filesystem::path& settings_path);

} // namespace qorn
