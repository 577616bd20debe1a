/*
 * Gives the numeric results that guest code reads back from a service, as plain 32-bit constants
 * with no type of their own. The leading hex digit tells the classes apart: 0 for success and
 * informational values, 8 for warnings, C for errors. A guest that tests the value as a signed
 * number therefore takes 0x103 as success and 0xC0000008 as failure. Because some names hold equal
 * numbers, both names of such a pair cannot be case labels in one switch.
 */
#pragma once
// The status values that kernel services return to the guest. Where two names share a value,
// the services that return them use the value under that name.
#include <cstdint>

namespace qorn::Xbox {

inline constexpr std::uint32_t status_success = 0;
// Result of an alertable delay that ended because user APCs were delivered;
// ke_delay_execution_thread returns 0 when the interval ran out instead.
inline constexpr std::uint32_t status_user_apc = 0x000000C0;
inline constexpr std::uint32_t status_timeout = 0x00000102;
inline constexpr std::uint32_t status_pending = 0x103;
inline constexpr std::uint32_t status_buffer_overflow = 0x80000005;
inline constexpr std::uint32_t status_no_more_files = 0x80000006;
inline constexpr std::uint32_t status_invalid_handle = 0xC0000008;
inline constexpr std::uint32_t status_invalid_parameter = 0xC000000D;
inline constexpr std::uint32_t status_end_of_file = 0xC0000011;
inline constexpr std::uint32_t status_no_media_in_device = 0xC0000013;
inline constexpr std::uint32_t status_no_memory = 0xC0000017;
inline constexpr std::uint32_t status_insufficient_resources = 0xC0000017;
inline constexpr std::uint32_t status_conflicting_addresses = 0xC0000018;
inline constexpr std::uint32_t status_access_denied = 0xC0000022;
inline constexpr std::uint32_t status_buffer_too_small = 0xC0000023;
inline constexpr std::uint32_t status_info_length_mismatch = 0xC0000023;
inline constexpr std::uint32_t status_type_mismatch = 0xC0000024;
inline constexpr std::uint32_t status_object_name_not_found = 0xC0000034;
inline constexpr std::uint32_t status_object_name_collision = 0xC0000035;
inline constexpr std::uint32_t status_object_path_not_found = 0xC000003A;
inline constexpr std::uint32_t status_sharing_violation = 0xC0000043;
inline constexpr std::uint32_t status_semaphore_limit = 0xC0000047;
// Returned by nt_suspend_thread when the count already stands at its limit; the thread is left
// unchanged.
inline constexpr std::uint32_t status_suspend_count_exceeded = 0xC000004A;
inline constexpr std::uint32_t status_disk_full = 0xC000007F;
inline constexpr std::uint32_t status_media_write_protected = 0xC00000A2;
inline constexpr std::uint32_t status_file_is_a_directory = 0xC00000BA;
inline constexpr std::uint32_t status_not_supported = 0xC00000BB;
// A host failure that no guest status describes.
inline constexpr std::uint32_t status_unexpected_io_error = 0xC00000E9;
inline constexpr std::uint32_t status_directory_not_empty = 0xC0000101;
inline constexpr std::uint32_t status_not_a_directory = 0xC0000103;
inline constexpr std::uint32_t status_name_too_long = 0xC0000106;
inline constexpr std::uint32_t status_cancelled = 0xC0000120;

} // namespace qorn::Xbox
