/*
 * Fills a caller's buffer from the kernel's generator with getrandom.
 */
#include "host/random.h"

#include <cerrno>
#include <sys/random.h>

namespace qorn::host {

bool fill_random(std::span<std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A call may deliver fewer bytes than asked, so the next one continues behind them.
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace qorn::host
