/*
 * Records two short frames, writes them out as a capture and runs the inspector over the result.
 * It then checks that the inspector refuses a damaged copy and that the summary handles an
 * unlimited refresh rate. The order matters: the in-memory record is altered for the last step
 * only after the files have been written from it.
 */
#include "checks/performance_check.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "checks/check_failure.h"
#include "checks/performance_inspection.h"
#include "diagnostics/performance_files.h"
#include "io/file_reader.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "recording/performance_recorder.h"

namespace qorn::checks {
namespace {

namespace fs = std::filesystem;

// Long enough for an open scope to gather a measurable time, as the phases are later required to
// be nonzero.
void sleep_2_ms() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// The GPU's times of a frame arrive later than the frame; they go to the newest frame of the id.
void attach_gpu_result(PerformanceRecord& record, std::uint64_t frame_id)
{
    // Walks from the newest frame back. The test comes before the decrement, so a count of 2
    // visits 1 and 0 and then stops without wrapping, and an empty record is skipped. An id that
    // is not found changes nothing.
    for (std::uint32_t k = record.header.frame_count; k-- > 0;) {
        PerformanceFrame& frame = record.frames[k];
        if (frame.id != frame_id)
            continue;
        frame.gpu_ns[0] = 1'000'000;
        frame.gpu_ns[1] = 0;
        frame.gpu_ns[2] = 0;
        frame.gpu_spans = 1;
        frame.gpu_dropped = 0;
        frame.gpu_status = 1;
        return;
    }
}

} // namespace

std::string run_performance_check(const fs::path& output_directory)
{
    const NewOutputFolder folder(output_directory, "Use a fresh performance check directory");

    PerformanceRecorder recorder;
    PerformanceCounters counters{};
    start_performance_capture(recorder, "offline diagnostic", 60, 1, 0, counters);
    PerformanceScope kernel_services;
    PerformanceScope draw_submission;
    perf_scope_begin(kernel_services, &recorder, phase_kernel_services, 7);
    perf_scope_begin(draw_submission, &recorder, phase_draw_submission, 3);
    sleep_2_ms();
    perf_scope_end(draw_submission);
    // Only kernel_services is still open here, so it gets time that draw_submission does not
    // share. The inner scope is ended before the outer one.
    sleep_2_ms();
    perf_scope_end(kernel_services);
    perf_sample_resources(recorder, 1024, 4096, 0, 1, 2, 1, 256, 768);
    perf_sample_checkpoint(recorder, 0x00001000, 4);
    perf_end_frame(recorder, 1, counters);
    // Raised between the two frame ends, so the change belongs to the second frame: id 2, stored
    // at frames[1].
    counters[0] = 1;
    sleep_2_ms();
    perf_end_frame(recorder, 2, counters);
    PerformanceRecord& record = *recorder.record;
    attach_gpu_result(record, 2);
    stop_performance_capture(recorder);

    const fs::path capture = folder.path() / "capture";
    write_performance_capture(recorder, capture);
    if (record.header.frame_count != 2 || record.frames[1].counters[0] != 1
        || record.frames[0].phase_ns[phase_kernel_services] == 0
        || record.frames[0].phase_ns[phase_draw_submission] == 0 || record.frames[1].gpu_status != 1)
        throw CheckFailure("Performance scopes, counters or GPU association failed");

    // The intact recording has to pass first; otherwise the refusal below would prove nothing
    // about the extra byte.
    inspect_performance_capture(capture / "performance.bin", folder.path() / "inspected");

    // The recording with one byte too many, published like every file of the folder, so that
    // the folder goes whole when the check cannot finish.
    const fs::path invalid = folder.path() / "invalid.bin";
    const FileReader recorded = open_input_file(capture / "performance.bin");
    std::vector<std::uint8_t> bytes = read_file_range(recorded, 0, recorded.size);
    bytes.push_back(0);
    publish_output_file(invalid, bytes, false);
    bool refused = false;
    try {
        inspect_performance_capture(invalid, folder.path() / "invalid-report");
    } catch (const std::runtime_error&) {
        refused = true;
    }
    // Thrown outside the try block on purpose: CheckFailure is itself a runtime_error, so the
    // catch above would take it for a refusal.
    if (!refused)
        throw CheckFailure("Malformed performance capture was accepted");

    // The files keep 60 Hz; only the summary of the record in memory sees an unlimited rate.
    record.header.refresh_rate = 0;
    // A refresh rate of 0 leaves no frame budget to compute, so both budgets must be null, while
    // the game logic must still be given as 60 Hz.
    const std::string summary = format_performance_summary(performance_data_of(record));
    for (const char* text : {"\"display_frame_budget_ms\":null", "\"source_frame_budget_ms\":null", "\"logic_hz\":60",
                             "\"interpolation\":false"})
        if (summary.find(text) == std::string::npos)
            throw CheckFailure("Unlimited scene rendering changed the rule clock");
    return "{\"format\":\"qorn-performance-check-v1\",\"passed\":true,\"game_booted\":false}";
}

} // namespace qorn::checks
