#pragma once
// The kernel's I/O manager: guest object names and symbolic links, the resolution of guest
// paths onto the disc image and the save storage, opens, reads and writes with the queue of
// background requests, file, directory and volume queries, and the virtual DVD drive.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/storage_tree.h"
#include "kernel/dispatcher.h"
#include "kernel/guest_thread.h"
#include "kernel/service.h"
#include "kernel/status.h"

namespace qorn::Xbox {

inline constexpr std::uint32_t root_directory_dos_devices = 0xFFFFFFFD;
inline constexpr std::uint32_t file_object_completion_event = 56;
inline constexpr std::uint32_t file_object_lock_event = 40;
inline constexpr std::uint32_t file_object_final_status = 16;
inline constexpr std::uint32_t file_object_current_offset = 20;
// The allocation unit that sizes in the save storage are counted in.
inline constexpr std::uint64_t storage_unit = 16384;

// Little-endian fields of the information records that the file services fill.
inline void put_u32(std::uint8_t* data, std::size_t offset, std::uint32_t value) { std::memcpy(data + offset, &value, 4); }
inline void put_u64(std::uint8_t* data, std::size_t offset, std::uint64_t value) { std::memcpy(data + offset, &value, 8); }

// Names: '/' becomes '\', a to z become A to Z; nothing else changes.
std::string fold_object_name(std::string_view name);
std::string read_counted_guest_string(State& state, const Cpu& cpu, std::uint32_t address);

std::optional<std::string> resolve_object_name(State& state, const Cpu& cpu,
                                               std::uint32_t attributes, bool follow_links);
std::optional<std::string> disc_relative_path(std::string_view path);
// The storage path of a guest path on a writable partition, relative to the storage root,
// with the host's names where entries exist.
std::optional<host::StoragePath> map_writable_components(State& state, const Cpu& cpu,
                                                         std::string_view path);
std::optional<std::filesystem::path> map_writable_path(State& state, const Cpu& cpu,
                                                       std::string_view path);

bool matches_search_pattern(std::string_view pattern, std::string_view name);

// The status of a failed host operation; see native_file_error_status.
std::uint32_t host_error_status(std::uint32_t error);

// Status blocks, events and completion APCs.
void write_io_status(State& state, std::uint32_t status_block, std::uint32_t status,
                     std::uint32_t information);
bool check_io_event(const Memory& memory, const std::map<std::uint32_t, State::ObjectEntry>& handles,
                    std::uint32_t stack_pointer);
void complete_io_request(State& state, Cpu& cpu, std::uint32_t status, std::uint32_t information);
// `address` names the guest instruction in the error of a full queue.
void queue_io_apc(GuestThread* thread, std::uint32_t routine, std::uint32_t context,
                  std::uint32_t status_block, std::uint32_t address);

// The record and guest object of a file, found by handle; null when the handle is missing or
// names no file.
State::ObjectEntry* find_file_handle(State& state, std::uint32_t handle);
// The start that file services with an event (argument 1), a status block (argument 4) and the
// file handle (argument 0) share: the event check and the handle lookup. Null when the service
// has already answered and returned.
State::ObjectEntry* begin_file_request(State& state, Cpu& cpu, Memory& memory, unsigned argument_count);

void io_create_symbolic_link(State& state, Cpu& cpu, Memory& memory);
void io_delete_symbolic_link(State& state, Cpu& cpu, Memory& memory);
void nt_create_file(State& state, Cpu& cpu, Memory& memory);
void nt_open_file(State& state, Cpu& cpu, Memory& memory);
void nt_open_symbolic_link_object(State& state, Cpu& cpu, Memory& memory);
void nt_query_symbolic_link_object(State& state, Cpu& cpu, Memory& memory);
void nt_flush_buffers_file(State& state, Cpu& cpu, Memory& memory);
void nt_device_io_control_file(State& state, Cpu& cpu, Memory& memory);
void nt_query_directory_file(State& state, Cpu& cpu, Memory& memory);
void nt_query_full_attributes_file(State& state, Cpu& cpu, Memory& memory);
void nt_query_information_file(State& state, Cpu& cpu, Memory& memory);
void nt_set_information_file(State& state, Cpu& cpu, Memory& memory);
void nt_query_volume_information_file(State& state, Cpu& cpu, Memory& memory);
void nt_read_file(State& state, Cpu& cpu, Memory& memory);
void nt_write_file(State& state, Cpu& cpu, Memory& memory);

std::uint32_t query_file_information(State& state, const Cpu& cpu, const OpenFile& file,
                                     std::uint32_t buffer, std::uint32_t length,
                                     std::uint32_t information_class, std::uint32_t& written);

} // namespace qorn::Xbox
