#include "host/local_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qorn::host {

std::filesystem::path user_runtime_folder()
{
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return "/tmp";
}

File connect_local_socket(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    if (name.empty() || name.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return File();
    }
    std::memcpy(address.sun_path, name.data(), name.size());
    // Non-blocking from the start: neither the connect nor a transfer may stall the caller.
    File socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.is_open())
        return File();
    if (::connect(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return File();
    // Only a peer of the same user may receive what the program sends: a socket in a shared
    // folder can be made by anyone.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(socket.descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        errno = EACCES;
        return File();
    }
    return socket;
}

bool send_on_socket(const File& socket, std::span<const std::uint8_t> bytes, int timeout_ms)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd wait{socket.descriptor(), POLLOUT, 0};
        const int ready = ::poll(&wait, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return false;
        // No signal for a peer that has gone: the send fails instead.
        const ssize_t moved = ::send(socket.descriptor(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (moved < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (moved <= 0)
            return false;
        sent += static_cast<std::size_t>(moved);
    }
    return true;
}

ReceiveResult receive_waiting(const File& socket, std::span<std::uint8_t> bytes, std::size_t& received)
{
    received = 0;
    if (bytes.empty())
        return ReceiveResult::nothing;
    for (;;) {
        const ssize_t moved = ::recv(socket.descriptor(), bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (moved > 0) {
            received = static_cast<std::size_t>(moved);
            return ReceiveResult::received;
        }
        if (moved == 0)
            return ReceiveResult::failed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveResult::nothing : ReceiveResult::failed;
    }
}

} // namespace qorn::host
