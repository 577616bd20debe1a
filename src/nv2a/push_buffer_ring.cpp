// The library's push-buffer ring: each newly written stretch goes to the interpreter exactly
// once and in order, and reservations wrap the ring the way the library expects.
#include "kernel/guest_thread.h"
#include "kernel/state.h"
#include "nv2a/graphics_bridge.h"
#include "nv2a/gpu.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

#include <algorithm>
#include <stdexcept>

namespace qorn {
namespace {

namespace g = graphics_globals;

// The library never gets a write limit closer than this to the ring's end.
constexpr std::uint64_t reserve_margin = 516;
constexpr std::uint32_t alternate_flag = 4;

} // namespace

void submit_push_buffer(Xbox::State& state)
{
    if (!state.gpu)
        throw std::runtime_error("Graphics submission precedes native device creation");
    Memory& memory = state.memory;
    const bool alternate = memory.load<std::uint32_t>(g::device_flags) & alternate_flag;
    const std::uint32_t position = memory.load<std::uint32_t>(alternate ? g::alternate_write_position : g::write_position);
    const std::uint32_t start = memory.load<std::uint32_t>(g::ring_start);
    const std::uint32_t end = memory.load<std::uint32_t>(g::ring_end);
    const std::uint32_t last = state.last_submitted;
    if (!(position <= end && start <= last && last <= position))
        throw std::runtime_error("Graphics submission left its SDK push-buffer ring");
    if (position == last)
        return;
    Gpu& gpu = *state.gpu;
    std::uint32_t callsite = 0;
    if (state.current_thread != nullptr && gpu.capture.pending)
        callsite = memory.load<std::uint32_t>(Xbox::initial_stack_frame(*state.current_thread));
    nv2a_execute(gpu, last, position, callsite);
    state.last_submitted = position;
}

std::uint32_t reserve_push_buffer(Xbox::State& state, std::uint32_t site, std::uint32_t minimum, std::uint32_t wanted)
{
    Memory& memory = state.memory;
    std::uint32_t position = memory.load<std::uint32_t>(g::write_position);
    if (memory.load<std::uint32_t>(g::device_flags) & alternate_flag) {
        const std::uint32_t resume = memory.load<std::uint32_t>(memory.load<std::uint32_t>(g::alternate_record) + 4);
        memory.store<std::uint32_t>(g::alternate_offset,
                                    memory.load<std::uint32_t>(g::alternate_offset) + position - resume);
        memory.store<std::uint32_t>(g::write_position, resume);
        return resume;
    }
    const std::uint32_t start = memory.load<std::uint32_t>(g::ring_start);
    const std::uint32_t end = memory.load<std::uint32_t>(g::ring_end);
    // A ring shorter than the margin plus the request is refused, with no arithmetic that
    // could wrap around 32 bits.
    if (wanted < minimum || end < position || position < start ||
        std::uint64_t{end} - start < std::uint64_t{wanted} + reserve_margin)
        throw NativeBoundary(site, "invalid SDK push-buffer reservation");
    if (std::uint64_t{end} - position < std::uint64_t{wanted} + reserve_margin) {
        submit_push_buffer(state);
        state.last_submitted = start;
        memory.store<std::uint32_t>(g::write_position, start);
        memory.store<std::uint32_t>(g::wrap_counter, memory.load<std::uint32_t>(g::wrap_counter) + 1);
        memory.store<std::uint32_t>(g::bytes_before_wrap, position - start);
        position = start;
    }
    const std::uint64_t limit = std::min<std::uint64_t>(std::uint64_t{position} + wanted, end) - reserve_margin;
    memory.store<std::uint32_t>(g::write_limit, static_cast<std::uint32_t>(limit));
    return position;
}

} // namespace qorn
