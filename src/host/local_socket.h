#pragma once
// A connected local stream socket (a Unix domain socket named by a path), with sends that wait
// a bounded time and receives that never wait.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "host/file.h"

namespace qorn::host {

// The folder where the user's programs put their sockets: $XDG_RUNTIME_DIR, else $TMPDIR,
// $TMP or $TEMP, else /tmp.
std::filesystem::path user_runtime_folder();

// A closed File when nothing listens at the path, the path does not fit a socket address, or
// the listener belongs to another user.
File connect_local_socket(const std::filesystem::path& path);

// Sends every byte, each wait for room at most `timeout_ms`; false on an error, a time-out,
// a closed peer or a send that moves nothing.
bool send_on_socket(const File& socket, std::span<const std::uint8_t> bytes, int timeout_ms);

enum class ReceiveResult { received, nothing, failed };

// Takes what has already arrived, up to the span's size, into `bytes`; `nothing` when no byte
// is waiting, `failed` on an error or when the peer has closed the connection.
ReceiveResult receive_waiting(const File& socket, std::span<std::uint8_t> bytes, std::size_t& received);

} // namespace qorn::host
