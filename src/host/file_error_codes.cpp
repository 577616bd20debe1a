/*
 * Maps errno values to the shared Win32 numbering with one switch; it keeps no state, and several
 * errno values can fall together on one code.
 */
#include "host/file_error_codes.h"

#include <cerrno>

namespace qorn::host {

std::uint32_t file_error_code(int error_number)
{
    switch (error_number) {
    case ENOENT:
        return error_file_not_found;
    case ENOTDIR:
        return error_path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
        return error_access_denied;
    case EBADF:
        return error_invalid_handle;
    case ENOMEM:
        return error_not_enough_memory;
    case EROFS:
        return error_write_protect;
    case EBUSY:
    case ETXTBSY:
        return error_sharing_violation;
    case EEXIST:
        return error_file_exists;
    case EINVAL:
        return error_invalid_parameter;
    // A used-up quota and a file over the size limit count as a full disk, 112.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return error_disk_full;
    case ENAMETOOLONG:
        return error_invalid_name;
    case ENOTEMPTY:
        return error_directory_not_empty;
    case ECANCELED:
        return error_operation_aborted;
    case EIO:
        return error_io_device;
    // Zero lands here too, so the errno 0 that read_at leaves at an early end becomes 31, not
    // error_handle_end_of_file.
    default:
        return error_general_failure;
    }
}

} // namespace qorn::host
