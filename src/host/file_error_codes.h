#pragma once
// Host file failures in the error numbering that every file service of the kernel shares:
// the Win32 codes that the guest statuses are mapped from. One table for all of them.
#include <cstdint>

namespace qorn::host {

inline constexpr std::uint32_t error_file_not_found = 2;
inline constexpr std::uint32_t error_path_not_found = 3;
inline constexpr std::uint32_t error_access_denied = 5;
inline constexpr std::uint32_t error_invalid_handle = 6;
inline constexpr std::uint32_t error_not_enough_memory = 8;
inline constexpr std::uint32_t error_write_protect = 19;
inline constexpr std::uint32_t error_general_failure = 31;
inline constexpr std::uint32_t error_sharing_violation = 32;
inline constexpr std::uint32_t error_handle_end_of_file = 38;
inline constexpr std::uint32_t error_handle_disk_full = 39;
inline constexpr std::uint32_t error_file_exists = 80;
inline constexpr std::uint32_t error_invalid_parameter = 87;
inline constexpr std::uint32_t error_disk_full = 112;
inline constexpr std::uint32_t error_invalid_name = 123;
inline constexpr std::uint32_t error_directory_not_empty = 145;
inline constexpr std::uint32_t error_already_exists = 183;
inline constexpr std::uint32_t error_operation_aborted = 995;
inline constexpr std::uint32_t error_io_device = 1117;

// The code of an errno value. A symbolic link met where none may be followed counts as a
// denied access: the guest is refused, never led elsewhere.
std::uint32_t file_error_code(int error_number);

} // namespace qorn::host
