#pragma once
// The queue of reads and writes that finish in the background, straight into and out of
// guest memory, and its completion, which the scheduler polls.
#include <cstdint>

#include "kernel/state.h"

namespace qorn::Xbox {

// State::poll_async_io finishes every queued request whose host transfer is done: status
// block, events, the completion APC, the disc cache, the storage record; then it frees the
// slot with its references. It never waits.

// Teardown: stops every transfer (cancelled, or waited for when it runs) and frees the slots
// without touching guest memory.
void cancel_async_file_requests(State& state);

// The guest gives back host memory [host, host + size): every request whose buffer lies in
// it is stopped before this returns, and completes at the next poll as cancelled.
void cancel_io_into_memory(State& state, const std::uint8_t* host, std::uint64_t size);

} // namespace qorn::Xbox
