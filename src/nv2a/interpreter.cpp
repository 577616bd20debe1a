// The interpreter record, its creation and teardown, and the completion ring: fences,
// semaphores and callbacks that complete in command order once the host GPU has passed
// every draw before them.
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "recording/performance_recorder.h"
#include "render/renderer.h"
#include "runtime/memory.h"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qorn {
namespace {

// Five seconds, in the nanoseconds that steady_ns counts. The limit covers one whole blocking
// wait, since the start time is taken once and not per entry.
constexpr std::int64_t completion_timeout_ns = 5'000'000'000;

// The steady clock only moves forward, so setting the system clock can neither cut a wait short
// nor stretch it.
std::int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void query_failed(gpu::Result result)
{
    throw std::runtime_error(fmt::format("GPU completion query failed: 0x{:08X}", result));
}

} // namespace

Gpu::Gpu(Renderer& renderer_, Memory& memory_, std::uint32_t block)
    : renderer(renderer_), memory(memory_), notification_block(block), cached_image(colour_images.end())
{
    // (0, 0, 0, 1) is also what set_current_attribute gives the components that a short write
    // leaves out; entry 3 alone starts at all ones.
    for (std::uint32_t i = 0; i < current.size(); ++i)
        current[i] = i == 3 ? std::array<float, 4>{1, 1, 1, 1} : std::array<float, 4>{0, 0, 0, 1};
    draw_queue.resize(draw_queue_size);
    constant_snapshots.reserve(draw_queue_size);
    flush_list.reserve(draw_queue_size);
    inline_elements.reserve(4096);
    inline_vertex_bytes.reserve(4096 * 4);
}

Gpu::~Gpu()
{
    // A teardown never throws: what the capture could not finish is only logged.
    if (capture.pending)
        end_capture_quietly(*this, "Game ended before the captured frame completed");
}

std::unique_ptr<Gpu> create_nv2a_interpreter(Renderer& renderer, Memory& memory, std::uint32_t notification_block,
                                             std::span<const ObjectClass> objects)
{
    auto gpu = std::make_unique<Gpu>(renderer, memory, notification_block);
    for (const ObjectClass& object : objects) {
        // emplace refuses a handle that is already there, so a duplicate throws before it can
        // clear registers.
        if (!gpu->object_classes.emplace(object.handle, object.object_class).second)
            throw std::runtime_error("Duplicate native graphics object handle");
        // Creates the register file as well as clearing it: object_method only looks handles up
        // and throws for one without a file.
        gpu->object_registers[object.handle].fill(0);
    }
    // Each ring slot keeps this one query; issue_completion ends it again whenever the slot comes
    // round.
    for (CompletionEntry& entry : gpu->completions) {
        gpu::Result made = renderer.device->create_query(gpu::QueryKind::event, entry.query);
        if (gpu::failed(made))
            query_failed(made);
    }
    return gpu;
}

void issue_completion(Gpu& gpu, std::uint32_t address, std::uint32_t value, bool callback)
{
    // Draws still in the queue have to reach the context before the query ends, or the fence would
    // pass ahead of them.
    flush_draw_queue(gpu);
    // A blocking wait empties the whole ring, not just one slot.
    if (gpu.outstanding == completion_ring_size)
        gpu_wait_completion(gpu, true);
    // First free slot after the outstanding ones: with head 5 and 3 outstanding it is 8, taken
    // modulo the ring size.
    CompletionEntry& entry = gpu.completions[(gpu.completion_head + gpu.outstanding) % completion_ring_size];
    entry.address = address;
    entry.value = value;
    entry.callback = callback;
    gpu.renderer.context->end(*entry.query);
    ++gpu.outstanding;
    ++gpu.statistics.completions;
}

void gpu_wait_completion(Gpu& gpu, bool block)
{
    // Reason 4 waits for the GPU to go idle, 1 polls.
    PerfScope scope(gpu.renderer.performance, phase_gpu_waits, block ? 4 : 1);
    const std::int64_t started = steady_ns();
    gpu::Context& context = *gpu.renderer.context;
    if (block)
        context.flush();
    // Oldest entry first. A poll stops at the first unfinished one, so entries behind it wait
    // their turn.
    while (gpu.outstanding != 0) {
        CompletionEntry& entry = gpu.completions[gpu.completion_head];
        std::uint32_t done = 0;
        const gpu::Result result =
            context.get_data(*entry.query, &done, sizeof done, block ? 0 : gpu::query_flags::do_not_flush);
        if (gpu::failed(result))
            query_failed(result);
        if (result != gpu::result::ok || done == 0) {
            if (!block)
                return;
            if (steady_ns() - started >= completion_timeout_ns)
                throw std::runtime_error("Native GPU completion timed out");
            std::this_thread::yield();
            continue;
        }
        // The slot is retired before its effect runs, so a callback sees the ring without its own
        // entry.
        gpu.completion_head = (gpu.completion_head + 1) % completion_ring_size;
        --gpu.outstanding;
        if (entry.callback) {
            ++gpu.statistics.callbacks;
            // Address 0 without a callback stores nothing: it is a bare fence, as flush_and_wait
            // and the end of nv2a_execute use it.
            gpu.completion(entry.address, entry.value);
        } else if (entry.address != 0) {
            gpu.memory.store<std::uint32_t>(entry.address, entry.value);
        }
    }
}

void flush_and_wait(Gpu& gpu)
{
    // The pending array range has to become a queued draw first, because issue_completion empties
    // only the queue.
    flush_pending_draw(gpu);
    flush_draw_queue(gpu);
    issue_completion(gpu, 0, 0, false);
    gpu_wait_completion(gpu, true);
}

} // namespace qorn
