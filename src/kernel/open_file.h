#pragma once
// The records of the I/O manager that the kernel state holds: the open file shared by handles,
// objects and requests in flight, the slots of the asynchronous request queue, and what the
// I/O manager needs of the scheduler to finish a request.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/async_file_io.h"
#include "host/file.h"
#include "host/storage_tree.h"
#include "io/disc_image.h"

namespace qorn::Xbox {

struct GuestThread;

inline constexpr std::size_t async_request_slots = 32;

// An open file, directory, disc volume or symbolic link. The host file closes when the last
// reference goes.
struct OpenFile {
    DiscEntry entry;
    std::string guest_path;
    std::string disc_key;
    std::string link_target;
    std::string search_pattern;
    std::uint64_t position = 0;
    std::uint32_t access = 0;
    std::uint32_t share_access = 0;
    std::uint32_t options = 0;
    bool is_volume = false;
    bool listing_loaded = false;
    host::File host_handle;
    std::filesystem::path host_path;
    std::vector<DiscEntry> listing;
    std::uint64_t cursor = 0;
    // Share and delete state of a storage file among the host's other opens of it.
    host::StorageOpen sharing;

    bool has_host_handle() const { return host_handle.is_open(); }
};

// One slot of the queue of reads and writes that complete in the background.
struct AsyncFileRequest {
    host::AsyncTransfer overlapped;
    std::shared_ptr<OpenFile> open_file;
    int host_file = -1;
    std::uint32_t file_object = 0;
    std::uint32_t event = 0;
    std::uint32_t io_status_block = 0;
    std::uint32_t ordinal = 0;
    std::uint32_t callsite = 0;
    std::uint32_t length = 0;
    std::uint32_t buffer = 0;
    GuestThread* thread = nullptr;
    std::uint64_t file_offset = 0;
    std::uint32_t apc_routine = 0;
    std::uint32_t apc_context = 0;
    std::uint8_t in_use = 0;
    // The guest gave the buffer's memory back while the request ran: the transfer was
    // cancelled or waited for, and nothing may read or write the buffer any more.
    bool buffer_released = false;
};

// An entry of a guest thread's user APC queue: the routine is called with the context, the
// status block address and 0.
struct UserApc {
    std::uint32_t routine = 0;
    std::uint32_t context = 0;
    std::uint32_t status_block = 0;
};

inline constexpr std::size_t user_apc_limit = 1024;

// The scheduler's side of finishing a request. Without one, a signal only sets the object's
// signal state and there is no guest thread to queue an APC on.
class IoCompletionSink {
public:
    virtual ~IoCompletionSink() = default;
    // Sets the signal state of the dispatcher object at `object` and releases its waiters.
    virtual void set_signal_state(std::uint32_t object, std::int32_t signal_state) = 0;
    // The guest thread that runs the current kernel service; null outside guest threads.
    virtual GuestThread* current_thread() = 0;
    virtual bool thread_ended(GuestThread* thread) = 0;
    virtual std::size_t user_apc_count(GuestThread* thread) = 0;
    virtual void append_user_apc(GuestThread* thread, const UserApc& apc) = 0;
};

} // namespace qorn::Xbox
