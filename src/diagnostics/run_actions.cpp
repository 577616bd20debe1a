/*
 * Builds capture paths, sleeps in bounded slices and tests a recording's age, keeping no state
 * between calls.
 */
#include "diagnostics/run_actions.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "host/gamepads.h"
#include "host/pacing.h"
#include "io/runner_outputs.h"
#include "recording/performance_recorder.h"

namespace qorn {
namespace {

// In nanoseconds: a target 20 ms away takes three calls, of about 8, 8 and 4 ms.
constexpr std::int64_t longest_pacing_sleep = 8'000'000;
// One nanosecond short of a minute, so the strict comparison below already expires a recording at
// exactly 60 s.
constexpr std::uint64_t longest_recording = 59'999'999'999;

} // namespace

std::filesystem::path new_capture_directory(const std::filesystem::path& application_folder, std::string_view kind,
                                            std::uint64_t unix_ms, std::uint64_t ticks_ns)
{
    return runner_output_path(application_folder, captures_output) / fmt::format("{}-{}-{}", kind, unix_ms, ticks_ns);
}

std::filesystem::path new_capture_directory(const std::filesystem::path& application_folder, std::string_view kind)
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return new_capture_directory(application_folder, kind, static_cast<std::uint64_t>(unix_ms), host::ticks_ns());
}

void pacing_wait(std::int64_t target, std::int64_t now)
{
    // Without this test a past target would give a negative difference, which the unsigned cast
    // turns into a huge delay.
    if (target > now)
        host::delay_ns(static_cast<std::uint64_t>(std::min(target - now, longest_pacing_sleep)));
}

bool performance_recording_expired(const PerformanceRecorder& recorder)
{
    // Testing capturing first keeps record from being dereferenced while nothing is recorded.
    return recorder.capturing == 1 && performance_now(recorder) - recorder.record->live.start_ns > longest_recording;
}

} // namespace qorn
