#pragma once
// The records of the I/O manager that the kernel state holds: the open file shared by handles,
// objects and requests in flight, and the slots of the asynchronous request queue.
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

} // namespace qorn::Xbox
