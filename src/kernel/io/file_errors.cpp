/*
 * Translates host file error codes into the kernel status values that guest code expects, and
 * throws for a code it has no translation for.
 */
#include "kernel/io/file_errors.h"

#include <stdexcept>

#include <fmt/format.h>

#include "host/file_error_codes.h"
#include "kernel/status.h"

namespace qorn::Xbox {

// There is no case for success, so call this only after a host operation has failed. Several host
// codes can share one status, so the original code cannot be recovered from the result.
std::uint32_t native_file_error_status(std::uint32_t error)
{
    switch (error) {
    case host::error_file_not_found:
        return status_object_name_not_found;
    case host::error_path_not_found:
        return status_object_path_not_found;
    case host::error_access_denied:
        return status_access_denied;
    case host::error_not_enough_memory:
        return status_no_memory;
    case host::error_write_protect:
        return status_media_write_protected;
    case host::error_sharing_violation:
        return status_sharing_violation;
    case host::error_handle_end_of_file:
        return status_end_of_file;
    case host::error_handle_disk_full:
    case host::error_disk_full:
        return status_disk_full;
    case host::error_file_exists:
    case host::error_already_exists:
        return status_object_name_collision;
    case host::error_invalid_parameter:
    case host::error_invalid_name:
        return status_invalid_parameter;
    case host::error_directory_not_empty:
        return status_directory_not_empty;
    case host::error_operation_aborted:
        return status_cancelled;
    default:
        // An unknown code stops with its number in the message, so the guest never receives a
        // made-up status. A new host error needs its own case above.
        throw std::runtime_error(fmt::format("Unmapped native file error {}", error));
    }
}

} // namespace qorn::Xbox
