/*
 * Measures how long the GPU spends on frames, using timestamp queries that are read later without
 * stalling. A timer slot is filled by start_timer_span, marked in flight by end_timer_span and
 * freed by gpu_timing once its results arrive. Results feed the renderer's live status and, during
 * a capture, a per-frame record that may gather several spans. Closing a capture frame writes its
 * record to the recorder, and spans that finish later write it again.
 */
#include "recording/performance_recorder.h"
#include "render/renderer.h"

#include <chrono>
#include <thread>

namespace qorn {
namespace {

bool recording(const Renderer& renderer)
{
    return performance_capturing(renderer.performance);
}

FrameTimingRecord& timing_record(Renderer& renderer, std::uint64_t id)
{
    // Records form a ring: ids that differ by timer_slot_count share an entry, and the newer id
    // replaces the older record with an empty one.
    FrameTimingRecord& record = renderer.frame_timing[id % timer_slot_count];
    if (record.capture_frame_id != id)
        record = FrameTimingRecord{id};
    return record;
}

void write_into_capture(PerformanceRecorder& recorder, const FrameTimingRecord& record)
{
    PerformanceFrame* entry = find_performance_frame(recorder, record.capture_frame_id);
    if (!entry)
        return;
    entry->gpu_ns[0] = record.gpu_ns;
    entry->gpu_ns[1] = entry->gpu_ns[2] = 0;
    entry->gpu_spans = record.spans;
    // Spans still waiting for a result count as dropped for now. With 3 spans, 2 completed and
    // none dropped, this gives 1 and status 2; when the third arrives, the entry is rewritten with
    // 0 and status 1.
    entry->gpu_dropped = record.spans - record.completed + record.dropped;
    entry->gpu_status = record.spans == record.completed && record.dropped == 0 && entry->gpu_dropped == 0 ? 1 : 2;
}

} // namespace

void start_timer_span(Renderer& renderer)
{
    bool capturing = recording(renderer);
    if (capturing)
        ++timing_record(renderer, renderer.capture_frame_id).spans;
    for (std::uint32_t i = 0; i < timer_slot_count; ++i) {
        GpuTimerSlot& slot = renderer.timer_slots[i];
        if (slot.in_flight)
            continue;
        // The slot is not yet in flight; that happens in end_timer_span, so a second span must not
        // start before this one ends.
        renderer.current_timer_slot = i;
        slot.frame_number = renderer.frame_counter;
        slot.capture_frame_id = capturing ? renderer.capture_frame_id : 0;
        slot.capture_generation = renderer.capture_generation;
        // The disjoint query has to enclose both timestamps, because it supplies their frequency
        // and tells whether they can be compared.
        renderer.context->begin(*slot.disjoint);
        renderer.context->end(*slot.start);
        return;
    }
    if (capturing) {
        FrameTimingRecord& record = timing_record(renderer, renderer.capture_frame_id);
        // Without a free slot the span moves from spans to dropped. Left in both, it would be
        // counted twice in gpu_dropped.
        --record.spans;
        ++record.dropped;
    }
}

void end_timer_span(Renderer& renderer)
{
    GpuTimerSlot& slot = renderer.timer_slots[renderer.current_timer_slot];
    renderer.context->end(*slot.finish);
    renderer.context->end(*slot.disjoint);
    slot.in_flight = true;
}

void gpu_timing(Renderer& renderer)
{
    gpu::Context& c = *renderer.context;
    for (GpuTimerSlot& slot : renderer.timer_slots) {
        if (!slot.in_flight)
            continue;
        gpu::TimestampDisjoint interval;
        gpu::Result got = c.get_data(*slot.disjoint, &interval, sizeof interval, gpu::query_flags::do_not_flush);
        check_result(got, "GPU timing query");
        // Not ready yet: the slot stays in flight and is tried again on the next call.
        if (got != gpu::result::ok)
            continue;
        std::uint64_t start = 0, finish = 0;
        gpu::Result started = c.get_data(*slot.start, &start, sizeof start, gpu::query_flags::do_not_flush);
        gpu::Result finished = c.get_data(*slot.finish, &finish, sizeof finish, gpu::query_flags::do_not_flush);
        check_result(started, "GPU start query");
        check_result(finished, "GPU finish query");
        if (started != gpu::result::ok || finished != gpu::result::ok)
            continue;
        // Cleared once all three queries have answered, so that a slot is not reused while a
        // result is outstanding.
        slot.in_flight = false;
        bool usable = !interval.disjoint && interval.frequency != 0 && finish >= start;
        // A span from an earlier capture generation is kept out of the current records but can
        // still update the live status below.
        if (renderer.performance && slot.capture_generation == renderer.capture_generation &&
            slot.capture_frame_id != 0) {
            FrameTimingRecord& record = timing_record(renderer, slot.capture_frame_id);
            ++record.completed;
            // Multiplying before dividing keeps the precision: 50,000 ticks at 10 MHz become
            // 5,000,000 ns.
            if (usable)
                record.gpu_ns += (finish - start) * 1'000'000'000ull / interval.frequency;
            else
                ++record.dropped;
            // A closed frame has already been written without this span, so its entry is
            // refreshed. An open one is written when it closes.
            if (record.closed)
                write_into_capture(*renderer.performance, record);
        }
        // Slots are not visited in frame order. If frame 9 is collected before frame 8, the older
        // time must not replace the newer one.
        if (!interval.disjoint && interval.frequency != 0 && slot.frame_number >= renderer.last_collected_frame) {
            renderer.status.gpu_milliseconds =
                static_cast<double>(finish - start) * 1000.0 / static_cast<double>(interval.frequency);
            renderer.status.gpu_valid = true;
            renderer.last_collected_frame = slot.frame_number;
        }
    }
}

void finish_gpu_timing(Renderer& renderer)
{
    // The polling below asks the queries not to flush, so pending commands are submitted here
    // first.
    renderer.context->flush();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        gpu_timing(renderer);
        bool waiting = false;
        // Spans of older generations are not waited for. The wait ends after about 100 ms even if
        // some are still in flight.
        for (const GpuTimerSlot& slot : renderer.timer_slots)
            waiting = waiting || (slot.in_flight && slot.capture_generation == renderer.capture_generation);
        if (!waiting || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::yield();
    }
    if (!renderer.performance)
        return;
    for (const FrameTimingRecord& record : renderer.frame_timing)
        if (record.capture_frame_id != 0 && record.closed)
            write_into_capture(*renderer.performance, record);
}

void close_frame_timing(Renderer& renderer, std::uint64_t next_frame)
{
    if (recording(renderer)) {
        FrameTimingRecord& record = timing_record(renderer, renderer.capture_frame_id);
        // Closed before gpu_timing runs below, so that spans collected there rewrite the entry
        // just made.
        record.closed = true;
        write_into_capture(*renderer.performance, record);
    }
    renderer.capture_frame_id = next_frame;
    gpu_timing(renderer);
    sample_gpu_memory(renderer);
}

void sample_gpu_memory(Renderer& renderer)
{
    if (renderer.performance == nullptr || !perf_resource_sample_due(*renderer.performance))
        return;
    PerfScope scope(renderer.performance, phase_recorder_overhead);
    gpu::VideoMemoryInfo local, non_local;
    bool valid = !gpu::failed(renderer.device->video_memory_info(local, non_local));
    // A failed query is reported as zeros with the valid flag at 0.
    if (!valid)
        local = non_local = {};
    std::uint64_t views = 0;
    for (const auto& view : renderer.texture_views)
        views += view ? 1 : 0;
    const std::uint64_t fxaa_bytes = fxaa_image_bytes(renderer.fxaa.get());
    perf_sample_resources(*renderer.performance, local.current_usage, local.budget, non_local.current_usage,
                          valid ? 1 : 0, views, renderer.targets.size(), renderer.texture_bytes,
                          renderer.target_bytes + renderer.presentation_bytes + fxaa_bytes);
}

} // namespace qorn
