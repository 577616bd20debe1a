// File information by handle and by name, changes of file information, and volume queries.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "kernel/guest_words.h"
#include "kernel/io/manager.h"
#include "kernel/io/storage_record.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {
namespace {

// Answers queries about files and volumes, and applies changes to open files. Queries by handle
// and by name meet in query_file_information, which gathers the facts from the host file or the
// disc entry and lays them out in guest memory by class number. The by-name service builds a
// temporary OpenFile for this and enters it in no table. Services that take a handle look it up
// first, then log the request, fill the status block and return. An unsupported class ends in a
// NativeBoundary exception instead of a status, except that a disc file refuses changes before its
// class is examined.
constexpr std::uint32_t option_no_intermediate_buffering = 0x8;
constexpr std::uint32_t access_write_data = 0x2;
constexpr std::uint32_t access_write_attributes = 0x100;
// Upper limit for the size of the save storage as the guest sees it: exactly 313,280 units of
// 16,384 bytes.
constexpr std::uint64_t storage_capacity = 5'132'779'520;

// Gives the exact record size of a class, and 0 for an unsupported one. A new class needs an entry
// here as well as a case in query_file_information. Class 9 varies with the path: a path of 20
// bytes needs 24.
std::uint32_t class_length(const OpenFile& file, std::uint32_t information_class)
{
    switch (information_class) {
    case 4: return 36;
    case 5: return 24;
    case 6: case 14: case 19: case 20: return 8;
    case 7: case 8: case 16: case 17: return 4;
    case 9: return 4 + static_cast<std::uint32_t>(file.guest_path.size());
    case 34: return 52;
    default: return 0;
    }
}

// Collects the values that several classes share, whichever medium they come from. The defaults of
// one link and no pending deletion are what disc entries keep.
struct Sizes {
    std::uint64_t end_of_file = 0;
    std::uint64_t allocation = 0;
    std::uint32_t links = 1;
    bool delete_pending = false;
    bool directory = false;
};

} // namespace

// Fills the guest's buffer with one information record. A record is written whole or not at all: a
// length below the class size is refused, and written stays 0 on every failure. The cpu serves
// only to name the guest instruction in the exception.
std::uint32_t query_file_information(State& state, const Cpu& cpu, const OpenFile& file,
                                     std::uint32_t buffer, std::uint32_t length,
                                     std::uint32_t information_class, std::uint32_t& written)
{
    written = 0;
    const std::uint32_t needed = class_length(file, information_class);
    if (needed == 0)
        throw NativeBoundary(cpu.eip, fmt::format("unsupported file information class {}", information_class));
    if (length < needed)
        return status_info_length_mismatch;
    std::uint8_t* data = state.memory.access(buffer, needed);
    // Clearing first gives padding and unset fields a defined value. Class 7 has no case below and
    // is answered by these zeros alone, and class 5 fills 22 of its 24 bytes.
    std::memset(data, 0, needed);

    const bool host_file = file.has_host_handle();
    host::StorageFileInformation information;
    if (host_file) {
        // Only these classes use facts from the host file. The others answer from the record, so
        // they succeed without a host call that could fail.
        const bool wants_host = information_class == 4 || information_class == 5 || information_class == 6
            || information_class == 19 || information_class == 20 || information_class == 34;
        if (wants_host) {
            if (std::uint32_t error = host::query_storage_file(file.host_handle, information))
                return host_error_status(error);
        }
    }
    Sizes sizes;
    std::uint64_t times[4] = {};
    std::uint32_t attributes = 0;
    if (host_file) {
        sizes.end_of_file = information.end_of_file;
        // Sizes are counted in whole storage units, and the allocation never falls below the
        // file's end. A file of 20,000 bytes with 20,480 allocated reports 32,768.
        sizes.allocation = round_up(std::max(information.allocation_size, information.end_of_file), storage_unit);
        sizes.links = information.links;
        sizes.delete_pending = file.sharing.delete_pending();
        sizes.directory = information.directory;
        times[0] = information.creation_time;
        times[1] = information.last_access_time;
        times[2] = information.last_write_time;
        // The fourth time repeats the last write, so the two are always equal for the guest.
        times[3] = information.last_write_time;
        attributes = information.attributes;
    } else {
        // The volume counts as large as the image, or 0 without a disc, and a directory as 0. The
        // volume test comes first, so the volume keeps its size even if its entry is a directory.
        sizes.end_of_file = file.is_volume ? (state.disc ? state.disc->reader.size : 0)
                                           : file.entry.is_directory() ? 0 : file.entry.size;
        sizes.allocation = round_up(sizes.end_of_file, disc_sector_size);
        sizes.directory = file.entry.is_directory();
        // Everything on the disc is marked read-only, whatever its entry says. The four times stay
        // zero for disc entries.
        attributes = file.entry.attributes | host::attribute_read_only;
    }

    switch (information_class) {
    case 4:
        for (int i = 0; i < 4; ++i)
            put_u64(data, 8 * i, times[i]);
        put_u32(data, 32, attributes);
        break;
    case 5:
        put_u64(data, 0, sizes.allocation);
        put_u64(data, 8, sizes.end_of_file);
        put_u32(data, 16, sizes.links);
        data[20] = sizes.delete_pending ? 1 : 0;
        data[21] = sizes.directory ? 1 : 0;
        break;
    case 6:
        // A number that identifies the file: the host's index, or on the disc the sector where the
        // entry starts.
        put_u64(data, 0, host_file ? information.index : file.entry.start_sector);
        break;
    case 8:
        put_u32(data, 0, file.access);
        break;
    case 9:
        // The length counts bytes, and the path follows at offset 4 without a terminating zero.
        put_u32(data, 0, static_cast<std::uint32_t>(file.guest_path.size()));
        std::copy(file.guest_path.begin(), file.guest_path.end(), data + 4);
        break;
    case 14:
        put_u64(data, 0, file.position);
        break;
    case 16:
        put_u32(data, 0, file.options);
        break;
    case 17:
        // An alignment mask, one less than the 512 or 2,048 byte unit that nt_set_information_file
        // demands for unbuffered positions. The two places must agree.
        put_u32(data, 0, host_file ? 511 : 2047);
        break;
    case 19:
        put_u64(data, 0, sizes.allocation);
        break;
    case 20:
        put_u64(data, 0, sizes.end_of_file);
        break;
    case 34:
        for (int i = 0; i < 4; ++i)
            put_u64(data, 8 * i, times[i]);
        put_u64(data, 32, sizes.allocation);
        put_u64(data, 40, sizes.end_of_file);
        put_u32(data, 48, attributes);
        break;
    default:
        break;
    }
    written = needed;
    return status_success;
}

// Queries an open file by handle. A refused query still reaches the log and the status block, with
// 0 bytes written.
void nt_query_information_file(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t status_block = service_argument(cpu, memory, 1);
    State::ObjectEntry* entry = find_file_handle(state, service_argument(cpu, memory, 0));
    if (entry == nullptr) {
        write_io_status(state, status_block, status_invalid_handle, 0);
        return return_from_service(cpu, memory, 5, status_invalid_handle);
    }
    const std::uint32_t length = service_argument(cpu, memory, 3);
    const std::uint32_t information_class = service_argument(cpu, memory, 4);
    std::uint32_t written = 0;
    const std::uint32_t status = query_file_information(state, cpu, *entry->open_file,
                                                        service_argument(cpu, memory, 2), length,
                                                        information_class, written);
    record_storage_io(state, cpu, 211, status, written, entry->open_file->guest_path, information_class,
                      length, 0, 0);
    write_io_status(state, status_block, status, written);
    return_from_service(cpu, memory, 5, status);
}

// Answers class 34 for a path without leaving a handle behind. The service takes no buffer length
// and no status block, so 52, the size of that class, is passed as the length and the result goes
// back as the status alone.
void nt_query_full_attributes_file(State& state, Cpu& cpu, Memory& memory)
{
    auto finish = [&](std::uint32_t status) { return_from_service(cpu, memory, 2, status); };
    const std::uint32_t buffer = service_argument(cpu, memory, 1);
    const std::optional<std::string> path =
        resolve_object_name(state, cpu, service_argument(cpu, memory, 0), true);
    if (!path)
        return finish(state.disc ? status_object_name_not_found : status_no_media_in_device);
    std::uint32_t written = 0;
    OpenFile file;
    file.guest_path = *path;
    if (const std::optional<std::string> relative = disc_relative_path(*path)) {
        if (!state.disc)
            return finish(status_no_media_in_device);
        std::optional<DiscEntry> entry = find_disc_entry(*state.disc, *relative);
        if (!entry)
            return finish(status_object_name_not_found);
        file.entry = *entry;
        file.is_volume = relative->empty();
        return finish(query_file_information(state, cpu, file, buffer, 52, 34, written));
    }
    const std::optional<host::StoragePath> components = map_writable_components(state, cpu, *path);
    if (!components)
        return finish(status_object_name_not_found);
    host::StorageOpenRequest request;
    // Shares reading, writing and deleting, so that this brief open can coexist with handles that
    // already hold such access.
    request.share = 7;
    host::OpenedStorageFile opened = host::open_storage_file(state.storage_root, *components, request);
    if (opened.error != 0)
        return finish(host_error_status(opened.error));
    // The local record takes over the handle and the sharing state, because query_file_information
    // reads the facts through the one and the pending deletion through the other.
    file.host_handle = std::move(opened.file);
    file.sharing = std::move(opened.sharing);
    finish(query_file_information(state, cpu, file, buffer, 52, 34, written));
}

// Changes one property of an open file. The branches only set status, so every handled class
// reaches the common log and answer at the end. The position comes first because it works on both
// media; after it, a file without a host handle is refused whatever the class.
void nt_set_information_file(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t status_block = service_argument(cpu, memory, 1);
    State::ObjectEntry* entry = find_file_handle(state, service_argument(cpu, memory, 0));
    if (entry == nullptr) {
        write_io_status(state, status_block, status_invalid_handle, 0);
        return return_from_service(cpu, memory, 5, status_invalid_handle);
    }
    OpenFile& file = *entry->open_file;
    const std::uint32_t input = service_argument(cpu, memory, 2);
    const std::uint32_t length = service_argument(cpu, memory, 3);
    const std::uint32_t information_class = service_argument(cpu, memory, 4);
    // Host calls return 0 for success, which has to be kept away from host_error_status, since
    // that maps failures.
    auto host_status = [](std::uint32_t error) { return error == 0 ? status_success : host_error_status(error); };

    std::uint32_t status = status_success;
    if (information_class == 14) {
        if (length < 8) {
            status = status_info_length_mismatch;
        } else {
            const auto position = static_cast<std::int64_t>(load_u64(memory, input));
            const std::int64_t unit = file.has_host_handle() ? 512 : 2048;
            // Alignment matters only for files opened without intermediate buffering. Position
            // 1,024 then suits a storage file, as a multiple of 512, but not a disc file with its
            // unit of 2,048. A position past the end of the file is accepted.
            if (position < 0 || ((file.options & option_no_intermediate_buffering) && position % unit != 0)) {
                status = status_invalid_parameter;
            } else {
                file.position = static_cast<std::uint64_t>(position);
                // The position is kept twice, in the record and in the guest's file object as a
                // low and a high half. Both must change together, or the guest would read an
                // outdated offset from its object.
                memory.store<std::uint32_t>(entry->object + file_object_current_offset,
                                            static_cast<std::uint32_t>(file.position));
                memory.store<std::uint32_t>(entry->object + file_object_current_offset + 4,
                                            static_cast<std::uint32_t>(file.position >> 32));
            }
        }
    } else if (!file.has_host_handle()) {
        status = status_media_write_protected;
    } else if (information_class == 19 || information_class == 20) {
        if (length < 8) {
            status = status_info_length_mismatch;
        } else if (!(file.access & access_write_data)) {
            status = status_access_denied;
        } else {
            const auto size = static_cast<std::int64_t>(load_u64(memory, input));
            // The size is read as signed, so a value with the top bit set is refused here instead
            // of reaching the host as a huge unsigned number.
            if (size < 0)
                status = status_invalid_parameter;
            else if (information_class == 19)
                status = host_status(host::set_storage_allocation_size(file.host_handle, static_cast<std::uint64_t>(size)));
            else
                status = host_status(host::set_storage_end_of_file(file.host_handle, static_cast<std::uint64_t>(size)));
        }
    } else if (information_class == 4) {
        if (length < 36) {
            status = status_info_length_mismatch;
        } else if (!(file.access & access_write_attributes)) {
            status = status_access_denied;
        } else {
            const std::uint64_t creation = load_u64(memory, input);
            const std::uint64_t last_access = load_u64(memory, input + 8);
            const std::uint64_t last_write = load_u64(memory, input + 16);
            const std::uint32_t attributes = memory.load<std::uint32_t>(input + 32);
            // A record whose times and attributes are all zero asks for no change and succeeds
            // without a host call.
            if (creation != 0 || last_access != 0 || last_write != 0 || attributes != 0)
                status = host_status(host::set_storage_basic_information(file.host_handle, last_access,
                                                                         last_write, attributes));
        }
    } else if (information_class == 13) {
        if (length == 0)
            status = status_info_length_mismatch;
        else
            status = host_status(file.sharing.set_delete_pending(file.host_handle, memory.load<std::uint8_t>(input) != 0));
    } else {
        throw NativeBoundary(cpu.eip, fmt::format("unsupported set-file information class {}", information_class));
    }
    record_storage_io(state, cpu, 226, status, 0, file.guest_path, information_class, length, 0, 0);
    write_io_status(state, status_block, status, 0);
    return_from_service(cpu, memory, 5, status);
}

// Describes the volume that an open file lies on. Having a host handle marks the save storage, and
// everything else counts as the disc. A failing case breaks out with written still 0, so it is
// logged and answered like a success.
void nt_query_volume_information_file(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t status_block = service_argument(cpu, memory, 1);
    State::ObjectEntry* entry = find_file_handle(state, service_argument(cpu, memory, 0));
    if (entry == nullptr) {
        write_io_status(state, status_block, status_invalid_handle, 0);
        return return_from_service(cpu, memory, 5, status_invalid_handle);
    }
    const OpenFile& file = *entry->open_file;
    const std::uint32_t buffer = service_argument(cpu, memory, 2);
    const std::uint32_t length = service_argument(cpu, memory, 3);
    const std::uint32_t information_class = service_argument(cpu, memory, 4);
    const bool storage = file.has_host_handle();
    std::uint32_t status = status_success;
    std::uint32_t written = 0;
    switch (information_class) {
    case 5: {
        const std::string_view name = storage ? "FATX" : "XDVDFS";
        // The name follows a fixed part of 12 bytes and is never cut short: FATX needs 16 bytes
        // and XDVDFS 18. A smaller buffer is refused.
        const std::uint32_t size = 12 + static_cast<std::uint32_t>(name.size());
        if (length < size) {
            status = status_info_length_mismatch;
            break;
        }
        std::uint8_t* data = memory.access(buffer, size);
        put_u32(data, 0, storage ? 2 : 0x80000);
        put_u32(data, 4, storage ? 42 : 255);
        put_u32(data, 8, static_cast<std::uint32_t>(name.size()));
        std::copy(name.begin(), name.end(), data + 12);
        written = size;
        break;
    }
    case 4: {
        if (length < 8) {
            status = status_info_length_mismatch;
            break;
        }
        std::uint8_t* data = memory.access(buffer, 8);
        put_u32(data, 0, storage ? 7 : 2);
        put_u32(data, 4, storage ? 0 : 0x24);
        written = 8;
        break;
    }
    case 3: {
        if (length < 24) {
            status = status_info_length_mismatch;
            break;
        }
        std::uint64_t total_units = 0;
        std::uint64_t available_units = 0;
        if (storage) {
            std::uint64_t available = 0;
            std::uint64_t total = 0;
            if (std::uint32_t error = host::storage_free_space(state.storage_root, available, total)) {
                status = host_error_status(error);
                break;
            }
            // The host's volume may be far larger than the storage limit. The total is capped
            // first and the free space then held to that total, so the guest never sees more units
            // free than exist. With 100 GB free on a larger host volume, both come out as 313,280.
            total = std::min(total, storage_capacity);
            total_units = total / storage_unit;
            available_units = std::min(available, total) / storage_unit;
        } else {
            // A missing disc gives 0 units. The available count stays 0, as nothing can be written
            // there.
            total_units = (state.disc ? state.disc->reader.size : 0) / disc_sector_size;
        }
        std::uint8_t* data = memory.access(buffer, 24);
        put_u64(data, 0, total_units);
        put_u64(data, 8, available_units);
        // Sectors per unit, then bytes per sector. Their product must equal the unit that the
        // counts above were divided by: 32 * 512 = 16,384 for storage. Changing storage_unit means
        // changing these as well.
        put_u32(data, 16, storage ? 32 : 1);
        put_u32(data, 20, storage ? 512 : 2048);
        written = 24;
        break;
    }
    default:
        throw NativeBoundary(cpu.eip, fmt::format("unsupported volume information class {}", information_class));
    }
    record_storage_io(state, cpu, 218, status, written, file.guest_path, information_class, length, 0, 0);
    write_io_status(state, status_block, status, written);
    return_from_service(cpu, memory, 5, status);
}

} // namespace qorn::Xbox
