// Opens of disc files, storage files, directories and symbolic links; flushes.
#include "kernel/io/manager.h"
#include "kernel/io/storage_record.h"

namespace qorn::Xbox {
namespace {

// Turns guest requests to open files, directories and symbolic links into records under new
// handles, and flushes open files. nt_create_file and nt_open_file differ in where their arguments
// sit, so both describe that to finish_open, which runs open_guest_file and then logs and answers.
// open_guest_file checks what both media have in common and hands the path to open_disc_file or
// open_storage_file. On success these take an object slot, set up the guest's file object, enter
// the record in the State tables and store the handle through argument 0.
constexpr std::uint32_t option_directory = 0x1;
constexpr std::uint32_t option_write_through = 0x2;
// Two bits that exclude each other: open_guest_file takes either one together with synchronize
// access, but refuses 0x30.
constexpr std::uint32_t option_synchronous = 0x10 | 0x20;
constexpr std::uint32_t option_non_directory = 0x40;
constexpr std::uint32_t option_delete_on_close = 0x1000;
constexpr std::uint32_t access_read_data = 0x1;
constexpr std::uint32_t access_write_data = 0x2;
constexpr std::uint32_t access_append_data = 0x4;
constexpr std::uint32_t access_execute = 0x20;
constexpr std::uint32_t access_delete = 0x10000;
constexpr std::uint32_t access_synchronize = 0x100000;
// Holds the delete, write and append bits above, along with 0x10 and 0x100. One of them in the
// request is enough for a disc open to be refused.
constexpr std::uint32_t access_disc_refused = 0x10116;
constexpr std::uint32_t access_all = 0x001F01FF;

// Adds the specific rights that each generic bit in the top four stands for. The generic bits
// themselves stay set, so the caller masks them off: 0x80000000 becomes 0x80120089 here and
// 0x00120089 in open_guest_file. Each of the four sets contains 0x100000, so a generic request
// also passes the synchronize check there.
std::uint32_t widen_access(std::uint32_t desired)
{
    if (desired & 0x80000000)
        desired |= 0x00120089;
    if (desired & 0x40000000)
        desired |= 0x00120116;
    if (desired & 0x20000000)
        desired |= 0x001200A0;
    if (desired & 0x10000000)
        desired |= 0x001F01FF;
    return desired;
}

// Builds the 16-byte header of a guest event. The size byte at offset 2 counts 32-bit words, hence
// 4, and the signal state follows at offset 4.
void write_event_header(Memory& memory, std::uint32_t address, std::uint8_t type, std::int32_t signal)
{
    for (std::uint32_t i = 0; i < 16; i += 4)
        memory.store<std::uint32_t>(address + i, 0);
    memory.store<std::uint8_t>(address, type);
    memory.store<std::uint8_t>(address + 2, 4);
    memory.store<std::uint32_t>(address + 4, static_cast<std::uint32_t>(signal));
    // Both links of the wait list point at the list head itself, which is how an empty list looks.
    // Zeros would not describe an empty list to code that walks it.
    memory.store<std::uint32_t>(address + 8, address + 8);
    memory.store<std::uint32_t>(address + 12, address + 8);
}

// Writes the type, the access flags and the two events of a file object in guest memory. The
// events start signalled and lie next to each other, at 40 and 56, so neither header may grow past
// 16 bytes.
void initialise_file_object(Memory& memory, std::uint32_t object, std::uint32_t access,
                            std::uint32_t share)
{
    memory.store<std::uint16_t>(object, 5);
    std::uint8_t flags = 0;
    if (access & (access_read_data | access_execute))
        flags |= 0x02;
    if (access & (access_write_data | access_append_data))
        flags |= 0x04;
    if (access & access_delete)
        flags |= 0x08;
    // The share bits move above the access bits and are recorded only when some access was
    // granted. Reading with share 1 gives 0x02 | 0x10 = 0x12. A share of at most 7, checked in
    // open_guest_file, keeps the result within the byte.
    if (flags != 0)
        flags |= static_cast<std::uint8_t>(share << 4);
    memory.store<std::uint8_t>(object + 2, flags);
    write_event_header(memory, object + file_object_lock_event, 1, 1);
    write_event_header(memory, object + file_object_completion_event, 0, 1);
}

// Enters the record under a new handle and object; the slot is already taken.
std::uint32_t enter_open_file(State& state, std::uint32_t slot, ObjectKind kind,
                              std::shared_ptr<OpenFile> file)
{
    // Must match the address that the open functions pass to initialise_file_object, since this
    // value becomes the object's key and the guest's pointer to it.
    const std::uint32_t object = slot | 0x80000000;
    State::ObjectEntry entry{kind, object, nullptr, std::move(file)};
    // The table receives a copy of the entry, and the shared pointer in it keeps both copies on
    // one OpenFile record.
    state.objects.emplace(object, entry);
    return state.new_handle(entry);
}

// Where the two open services keep their arguments. The first two fields are argument positions,
// while disposition is already the value, because nt_open_file has no such argument.
struct OpenArguments {
    std::uint32_t options_index;
    std::uint32_t share_index;
    std::uint32_t disposition;
};

// Opens an entry of the disc image for reading. The order of the checks decides which status the
// guest sees when several apply: a missing entry is reported before a disposition that would
// write. All refusals come before the slot is taken, so a failed open uses none up.
std::uint32_t open_disc_file(State& state, Cpu& cpu, const std::string& path, const std::string& relative,
                             std::uint32_t access, std::uint32_t share, std::uint32_t options,
                             std::uint32_t disposition, std::uint32_t& information)
{
    if (!state.disc)
        return status_no_media_in_device;
    std::optional<DiscEntry> entry = find_disc_entry(*state.disc, relative);
    if (!entry)
        return status_object_name_not_found;
    // The entry exists at this point, so a request to create a new one must collide. Dispositions
    // 1 and 3 go on and open it.
    if (disposition == 2)
        return status_object_name_collision;
    if (disposition == 0 || disposition == 4 || disposition == 5)
        return status_media_write_protected;
    if (access & access_disc_refused)
        return status_access_denied;
    if ((options & option_directory) && !entry->is_directory())
        return status_not_a_directory;
    if ((options & option_non_directory) && entry->is_directory())
        return status_file_is_a_directory;
    if (options & option_delete_on_close)
        return status_media_write_protected;

    // Folding the name lets two spellings of one path, such as a/b and A\B, meet under the same
    // key in the sharing check.
    const std::string key = "\\DEVICE\\CDROM0\\" + fold_object_name(relative);
    if (access & (access_read_data | access_execute)) {
        for (const auto& [handle, other] : state.handles) {
            if (other.kind != ObjectKind::file || !other.open_file || other.open_file->disc_key != key)
                continue;
            // Two readers can coexist only if both share reading, so the older handle's share bit
            // and the new one's are tested together. Handles opened without read or execute access
            // are passed over, and a new open without them skips the whole scan.
            if ((other.open_file->access & (access_read_data | access_execute))
                && !((other.open_file->share_access & 1) && (share & 1)))
                return status_sharing_violation;
        }
    }
    const std::uint32_t slot = state.allocate_object_slot();
    if (slot == 0)
        return status_no_memory;
    auto file = std::make_shared<OpenFile>();
    file->entry = *entry;
    file->guest_path = path;
    file->disc_key = key;
    file->access = access;
    file->share_access = share;
    file->options = options;
    // An empty relative path names the disc itself; query_file_information then reports the size
    // of the whole image.
    file->is_volume = relative.empty();
    initialise_file_object(state.memory, slot | 0x80000000, access & (access_read_data | access_execute),
                           share);
    const std::uint32_t handle = enter_open_file(state, slot, ObjectKind::file, std::move(file));
    state.memory.store<std::uint32_t>(service_argument(cpu, state.memory, 0), handle);
    information = 1;
    return status_success;
}

// Opens or creates an entry below the storage root. The access rules for replacing an existing
// entry are checked first, then a wanted directory is made, and the host open comes last. The
// disposition must already be at most 5, since it indexes a table below.
std::uint32_t open_storage_file(State& state, Cpu& cpu, const std::string& path, std::uint32_t access,
                                std::uint32_t share, std::uint32_t options, std::uint32_t disposition,
                                std::uint32_t& information)
{
    const std::optional<host::StoragePath> components = map_writable_components(state, cpu, path);
    if (!components)
        return status_object_name_not_found;
    std::uint32_t attributes = 0;
    // Remembers the state before anything is created. The result code at the end depends on it, so
    // it must not be refreshed after the directory is made.
    const bool existed = host::storage_attributes(state.storage_root, *components, attributes) == 0;
    bool has_attributes = existed;
    if ((options & option_delete_on_close) && !(access & access_delete))
        return status_access_denied;
    if (disposition == 2 && existed)
        return status_object_name_collision;
    // Replacing an existing entry takes delete access, while overwriting it, with 4 or 5, takes
    // write access. Append access alone is not enough for either.
    if (disposition == 0 && !(access & access_delete) && existed)
        return status_access_denied;
    if ((disposition == 4 || disposition == 5) && !(access & access_write_data) && existed)
        return status_access_denied;
    // A new directory is made as a separate step because the open below only opens directories
    // that exist. The attributes are then read again so that the entry counts as a directory.
    if ((options & option_directory) && !existed && (disposition == 2 || disposition == 3)) {
        if (std::uint32_t error = host::create_storage_directory(state.storage_root, *components))
            return host_error_status(error);
        has_attributes = host::storage_attributes(state.storage_root, *components, attributes) == 0;
    }
    const bool directory = has_attributes && (attributes & host::attribute_directory);
    // An existing entry of another kind and a missing one get different statuses. The missing case
    // comes from disposition 1, which creates nothing.
    if ((options & option_directory) && !directory)
        return existed ? status_not_a_directory : status_object_path_not_found;

    host::StorageOpenRequest request;
    request.access = access;
    request.share = share;
    // Applies even when the guest did not ask for a directory: an existing one can be opened
    // plainly, but not replaced, overwritten or opened as a non-directory.
    if (directory) {
        if (disposition < 1 || disposition > 3 || (options & option_non_directory))
            return status_file_is_a_directory;
        request.disposition = host::StorageDisposition::open_existing;
    } else {
        // Indexed by the guest's disposition, 0 to 5. Values 0 and 5 both create or replace; they
        // part again in the result code below.
        static constexpr host::StorageDisposition dispositions[6] = {
            host::StorageDisposition::create_always,   host::StorageDisposition::open_existing,
            host::StorageDisposition::create_new,      host::StorageDisposition::open_always,
            host::StorageDisposition::truncate_existing, host::StorageDisposition::create_always};
        request.disposition = dispositions[disposition];
    }
    request.delete_on_close = (options & option_delete_on_close) != 0;
    request.write_through = (options & option_write_through) != 0;
    std::filesystem::path host_path = state.storage_root;
    for (const std::string& component : *components)
        host_path /= component;
    // Runs only for a request holding every bit of access_all and only when a check is installed.
    // It precedes the open, which could create or truncate the file.
    if ((access & access_all) == access_all && state.full_access_check) {
        if (std::uint32_t error = state.full_access_check(host_path))
            return host_error_status(error);
    }
    host::OpenedStorageFile opened = host::open_storage_file(state.storage_root, *components, request);
    if (opened.error != 0)
        return host_error_status(opened.error);

    auto file = std::make_shared<OpenFile>();
    file->entry.attributes = opened.directory ? host::attribute_directory : host::attribute_archive;
    file->guest_path = path;
    file->host_handle = std::move(opened.file);
    file->sharing = std::move(opened.sharing);
    file->host_path = std::move(host_path);
    file->access = access;
    file->share_access = share;
    file->options = options;

    const std::uint32_t slot = state.allocate_object_slot();
    if (slot == 0)
        return status_no_memory;
    initialise_file_object(state.memory, slot | 0x80000000, access, share);
    const std::uint32_t handle = enter_open_file(state, slot, ObjectKind::file, std::move(file));
    state.memory.store<std::uint32_t>(service_argument(cpu, state.memory, 0), handle);
    // Reports what happened to the entry: 2 created, 0 replaced, 1 opened, 3 overwritten.
    // Disposition 5 gives 2 for a missing file and 3 for an existing one.
    if (!existed)
        information = 2;
    else if (disposition == 0)
        information = 0;
    else if (disposition <= 3)
        information = 1;
    else
        information = 3;
    return status_success;
}

// Reads and validates the arguments, then chooses the medium by the resolved path. It returns a
// status and leaves the answer to the guest to finish_open.
std::uint32_t open_guest_file(State& state, Cpu& cpu, const OpenArguments& arguments,
                              std::uint32_t& information)
{
    Memory& memory = state.memory;
    const std::optional<std::string> path =
        resolve_object_name(state, cpu, service_argument(cpu, memory, 2), true);
    if (!path)
        return status_invalid_parameter;
    const std::uint32_t widened = widen_access(service_argument(cpu, memory, 1));
    const std::uint32_t access = widened & 0x0FFFFFFF;
    const std::uint32_t options = service_argument(cpu, memory, arguments.options_index);
    const std::uint32_t share = service_argument(cpu, memory, arguments.share_index);
    const std::uint32_t disposition = arguments.disposition;
    if (disposition > 5 || share > 7)
        return status_invalid_parameter;
    // Synchronous use needs exactly one of the two bits, and synchronize access as well. Option
    // 0x20 with access 0x1 is refused; with 0x100001 it passes.
    if ((options & option_synchronous)
        && ((options & option_synchronous) == option_synchronous || !(widened & access_synchronize)))
        return status_invalid_parameter;
    if ((options & option_directory)
        && (disposition < 1 || disposition > 3 || (options & option_non_directory)))
        return status_invalid_parameter;
    if (const std::optional<std::string> relative = disc_relative_path(*path))
        return open_disc_file(state, cpu, *path, *relative, access, share, options, disposition,
                              information);
    return open_storage_file(state, cpu, *path, access, share, options, disposition, information);
}

// Completes both open services. The status block is written on failure too, with information still
// 0.
void finish_open(State& state, Cpu& cpu, std::uint32_t ordinal, std::uint32_t argument_count,
                 const OpenArguments& arguments)
{
    Memory& memory = state.memory;
    std::uint32_t information = 0;
    const std::uint32_t status = open_guest_file(state, cpu, arguments, information);
    // The path is resolved a second time for the log, because open_guest_file returns only a
    // status and may have failed before it had a path.
    const std::optional<std::string> path =
        resolve_object_name(state, cpu, service_argument(cpu, memory, 2), true);
    record_storage_io(state, cpu, ordinal, status, information,
                      path ? *path : std::string("<invalid object attributes>"), 0, 0, 0, 0);
    write_io_status(state, service_argument(cpu, memory, 3), status, information);
    return_from_service(cpu, memory, argument_count, status);
}

} // namespace

void nt_create_file(State& state, Cpu& cpu, Memory& memory)
{
    finish_open(state, cpu, 190, 9, {8, 6, service_argument(cpu, memory, 7)});
}

// Disposition 1 opens an existing entry and never creates one.
void nt_open_file(State& state, Cpu& cpu, Memory& memory)
{
    finish_open(state, cpu, 202, 6, {5, 4, 1});
}

// Opens the link itself rather than its target, which is why the name is resolved without
// following links. The target goes into the record, and no file object header is set up in guest
// memory.
void nt_open_symbolic_link_object(State& state, Cpu& cpu, Memory& memory)
{
    auto finish = [&](std::uint32_t status) { return_from_service(cpu, memory, 2, status); };
    const std::optional<std::string> path =
        resolve_object_name(state, cpu, service_argument(cpu, memory, 1), false);
    if (!path)
        return finish(status_invalid_parameter);
    auto link = state.symbolic_links.find(fold_object_name(*path));
    if (link == state.symbolic_links.end())
        return finish(status_object_name_not_found);
    const std::uint32_t slot = state.allocate_object_slot();
    if (slot == 0)
        return finish(status_no_memory);
    auto file = std::make_shared<OpenFile>();
    file->link_target = link->second;
    const std::uint32_t handle = enter_open_file(state, slot, ObjectKind::symbolic_link, std::move(file));
    memory.store<std::uint32_t>(service_argument(cpu, memory, 0), handle);
    finish(status_success);
}

// Copies the link target into the guest's counted string: length at 0, capacity at 2, buffer
// address at 4. No terminating zero is added.
void nt_query_symbolic_link_object(State& state, Cpu& cpu, Memory& memory)
{
    auto finish = [&](std::uint32_t status) { return_from_service(cpu, memory, 3, status); };
    auto found = state.handles.find(service_argument(cpu, memory, 0));
    if (found == state.handles.end() || found->second.kind != ObjectKind::symbolic_link
        || !found->second.open_file)
        return finish(status_invalid_handle);
    const std::string& target = found->second.open_file->link_target;
    const auto length = static_cast<std::uint16_t>(target.size());
    const std::uint32_t string = service_argument(cpu, memory, 1);
    const std::uint32_t returned = service_argument(cpu, memory, 2);
    // Stored before the capacity check, so a caller whose buffer is too small still learns the
    // size. A target of 20 bytes with capacity 16 stores 20 here and then fails, leaving the
    // string unchanged.
    if (returned != 0)
        memory.store<std::uint32_t>(returned, length);
    if (memory.load<std::uint16_t>(string + 2) < length)
        return finish(status_buffer_too_small);
    if (length != 0) {
        std::uint8_t* bytes = memory.access(memory.load<std::uint32_t>(string + 4), length);
        std::copy_n(target.data(), length, bytes);
    }
    memory.store<std::uint16_t>(string, length);
    finish(status_success);
}

// Flushes a file with a host handle; a disc file has nothing to write and succeeds at once. A bad
// handle is answered without a log record, as there is no path to name.
void nt_flush_buffers_file(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t status_block = service_argument(cpu, memory, 1);
    State::ObjectEntry* entry = find_file_handle(state, service_argument(cpu, memory, 0));
    if (entry == nullptr) {
        write_io_status(state, status_block, status_invalid_handle, 0);
        return return_from_service(cpu, memory, 2, status_invalid_handle);
    }
    const OpenFile& file = *entry->open_file;
    std::uint32_t status = status_success;
    if (file.has_host_handle()) {
        if (std::uint32_t error = host::flush_storage_file(file.host_handle))
            status = host_error_status(error);
    }
    record_storage_io(state, cpu, 198, status, 0, file.guest_path, 0, 0, 0, 0);
    write_io_status(state, status_block, status, 0);
    return_from_service(cpu, memory, 2, status);
}

} // namespace qorn::Xbox
