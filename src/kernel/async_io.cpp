// The completion side of the asynchronous file requests.
#include "kernel/state.h"

namespace qorn::Xbox {

void State::poll_async_io()
{
    // No request slots exist yet: every file request completes synchronously.
    if (async_requests_in_flight == 0)
        return;
}

} // namespace qorn::Xbox
