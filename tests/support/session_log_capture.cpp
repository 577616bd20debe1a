/*
 * Opens one session log per process in a temporary state folder and lets each capture return the
 * bytes appended after its construction, by remembering the file's size at that moment.
 */
#include "support/session_log_capture.h"

#include <stdlib.h>

#include "recording/session_log.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

const std::filesystem::path& private_log()
{
    static const TempDirectory state;
    // Decided once: a log that was already open leaves this path empty for the whole process.
    static const std::filesystem::path path = [] {
        if (!session_log_path().empty())
            return std::filesystem::path();
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        open_session_log();
        return session_log_path();
    }();
    return path;
}

} // namespace

SessionLogCapture::SessionLogCapture() : path_(private_log())
{
    if (!path_.empty())
        start_ = std::filesystem::file_size(path_);
}

std::string SessionLogCapture::text() const
{
    if (path_.empty())
        return "";
    const std::vector<std::uint8_t> bytes = read_file(path_);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(start_), bytes.end()};
}

} // namespace qorn::test
