/*
 * Turns the result of a boot into a verdict and a JSON report, and fills the graphics part of that
 * result from the GPU. gather_graphics_result has to run before the other two, because the report
 * prints the counters it copies and boot_passed reads the capture error it may set. The report is
 * built by appending to one string whose outer object stays open until the last line, so each
 * section must bring its own commas and brackets.
 */
#include "diagnostics/boot_report.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/frame_capture.h"
#include "diagnostics/kernel_names.h"
#include "io/text.h"
#include "nv2a/gpu.h"
#include "render/image.h"
#include "render/readback.h"
#include "render/renderer.h"

namespace qorn {
namespace {


std::string_view boolean(bool value)
{
    return value ? "true" : "false";
}

std::string quoted_hex(std::uint32_t value)
{
    // JSON has no hexadecimal numbers, so the value goes out as a string.
    return "\"" + hex32(value) + "\"";
}

} // namespace


bool boot_passed(const Xbox::BootResult& result)
{
    constexpr std::string_view budget_end = "execution diagnostic budget exhausted";
    const std::string& boundary = result.boundary;
    // The window text must match exactly, while the budget text need only end the boundary and may
    // follow other words. The size test comes first because the subtraction would wrap on a
    // shorter boundary.
    const bool quiet = boundary.empty() || boundary == Xbox::window_closed_boundary
                    || (boundary.size() >= budget_end.size()
                        && boundary.compare(boundary.size() - budget_end.size(), budget_end.size(), budget_end) == 0);
    return result.capture_error.empty() && quiet;
}

std::string write_boot_report(std::string_view target_sha256, const Xbox::BootResult& result)
{
    const Xbox::BootResult& r = result;
    // Doubled braces are fmt's escape for a literal brace.
    std::string text = fmt::format(
        "{{\"format\":\"qorn-boot-v1\",\"sha256\":{},\"passed\":{},\"entry_returned\":{},\"main_reached\":{},"
        "\"boundary\":{},\"eip\":{},\"active_thread\":{},\"threads_created\":{},\"checkpoints\":{},"
        "\"apcs_delivered\":{},",
        json_escape(target_sha256), boolean(boot_passed(r)), boolean(r.entry_returned), boolean(r.main_reached),
        json_escape(r.boundary), quoted_hex(r.cpu.eip), r.active_thread, r.threads_created,
        r.diagnostics.checkpoints, r.apcs_delivered);
    text += fmt::format(
        "\"graphics\":{{\"adapter\":{},\"draws\":{},\"frames\":{},\"submissions\":{},\"vertices\":{},\"blits\":{},"
        "\"completion_callbacks\":{},\"capture_written\":{},\"capture_error\":{}}},",
        json_escape(r.adapter), r.draws, r.frames, r.submissions, r.vertices, r.blits, r.completion_callbacks,
        boolean(r.capture_written), json_escape(r.capture_error));
    text += fmt::format("\"simulation\":{{\"hz\":60,\"steps\":{},\"epochs\":{},\"milliseconds\":{}}},", r.steps,
                        r.epochs, json_general(r.milliseconds, 6));

    const auto hex_list = [](const std::uint32_t* words, std::size_t count) {
        std::string list;
        format_hex_words(list, words, count);
        return list;
    };
    text += "\"registers\":" + hex_list(r.cpu.registers.data(), 8);
    const std::uint64_t checkpoints = r.diagnostics.checkpoints;
    // `recent` is a ring of 64 entries, so no more than the last 64 checkpoints can be listed.
    const std::uint64_t history = std::min<std::uint64_t>(checkpoints, 64);
    std::array<std::uint32_t, 64> newest_first{};
    // Walks the ring backwards from the last one written. After 70 checkpoints the newest is in
    // slot 69 % 64 = 5 and the oldest kept in slot 6; after 3, slots 2, 1 and 0 are read.
    for (std::uint64_t k = 0; k < history; ++k)
        newest_first[k] = r.diagnostics.recent[(checkpoints - 1 - k) % 64];
    text += ",\"history\":" + hex_list(newest_first.data(), history);
    text += ",\"stack\":" + hex_list(r.stack, std::min<std::uint32_t>(r.stack_count, 64));
    const Xbox::FailedAllocation& failed = r.last_failed_allocation;
    const std::uint32_t failed_words[5] = {failed.size, failed.alignment, failed.fixed_address, failed.lowest,
                                           failed.highest};
    text += ",\"last_failed_allocation\":" + hex_list(failed_words, 5);

    text += ",\"allocations\":[";
    for (std::size_t i = 0; i < r.allocations.size(); ++i) {
        const Xbox::AllocationSnapshot& a = r.allocations[i];
        text += fmt::format("{}{{\"address\":{},\"size\":{},\"committed\":{}}}", i == 0 ? "" : ",",
                            quoted_hex(a.address), a.size, a.committed_bytes);
    }
    text += "],\"services\":[";
    // Ordinals without calls are skipped, so the index cannot tell whether a comma is due, as it
    // does in the other lists; this flag does.
    bool first = true;
    for (std::uint32_t ordinal = 0; ordinal < r.services.size(); ++ordinal) {
        if (r.services[ordinal] == 0)
            continue;
        text += fmt::format("{}{{\"ordinal\":{},\"name\":{},\"calls\":{}}}", first ? "" : ",", ordinal,
                            json_escape(kernel_ordinal_name(ordinal)), r.services[ordinal]);
        first = false;
    }
    text += "],\"io\":[";
    for (std::size_t i = 0; i < r.io.size(); ++i) {
        const Xbox::StorageIoRecord& io = r.io[i];
        text += fmt::format("{}{{\"ordinal\":{},\"path\":{},\"status\":{},\"bytes\":{}}}", i == 0 ? "" : ",",
                            io.ordinal, json_escape(io.path), quoted_hex(io.status), io.bytes);
    }
    text += "],\"threads\":[";
    for (std::size_t i = 0; i < r.threads.size(); ++i) {
        const Xbox::ThreadSnapshot& t = r.threads[i];
        text += fmt::format("{}{{\"id\":{},\"routine\":{},\"eip\":{},\"state\":{},\"optional_callback_record\":{}}}",
                            i == 0 ? "" : ",", t.id, quoted_hex(t.routine), quoted_hex(t.eip), json_escape(t.state),
                            quoted_hex(t.optional_callback_record));
    }
    text += "],\"failure_context\":";
    // Inserted without escaping, so the context must already be a valid JSON value; an empty one
    // becomes null to keep the object well formed.
    text += r.failure_context.empty() ? "null" : r.failure_context;
    text += "}";
    return text;
}

void gather_graphics_result(Xbox::State& state, Xbox::BootResult& result)
{
    // Without a GPU the result keeps the values it came with.
    if (!state.gpu)
        return;
    Gpu& gpu = *state.gpu;
    // The run is over and no later frame will complete this capture, so it is ended here with the
    // stop reason as its error.
    if (gpu.capture.pending)
        fail_pending_capture(&gpu, "Execution stopped before the captured frame completed: " + state.stop_reason);
    const GpuStatistics& totals = gpu.statistics;
    result.draws = totals.draws;
    result.frames = totals.presented_frames;
    result.submissions = totals.submissions;
    result.vertices = totals.vertices;
    result.blits = totals.blits;
    result.completion_callbacks = totals.callbacks;
    result.adapter = gpu.renderer.adapter_description;
    // Clears count as drawing here although the report has no field for them: a run that only
    // cleared the screen still gets its picture.
    const bool drawn = totals.draws != 0 || totals.presented_frames != 0 || totals.clears != 0 || totals.blits != 0;
    // Leaving here sets no capture error, so a run that drew nothing can still pass even though a
    // picture was asked for.
    if (state.host.capture_path.empty() || !drawn)
        return;
    try {
        // Draws still held back must reach the renderer first, or the picture would lack them.
        flush_for_readback(gpu);
        RgbaImage image;
        encode_png(read_back_frame(gpu.renderer, image), state.host.capture_path, true);
        // Reached only once the file is written. A failure before it goes into capture_error
        // instead of leaving this function, and makes boot_passed false.
        result.capture_written = true;
    } catch (const std::exception& error) {
        result.capture_error = error.what();
    }
}

} // namespace qorn
