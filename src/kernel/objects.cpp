// Handles, the object table, the object slab and the storage I/O record.
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "io/text.h"
#include "kernel/event_log.h"
#include "kernel/io/storage_record.h"
#include "kernel/services.h"
#include "kernel/status.h"

namespace qorn::Xbox {
namespace {

constexpr std::size_t storage_history_limit = 64;
constexpr std::uint32_t object_slot_size = 128;

bool names_hard_disk(std::string_view path)
{
    // The prefix is in upper case with backslashes, and each path character is folded the same way
    // before comparing, so "/Device/Harddisk0/x" matches too. Only ASCII letters are folded.
    static constexpr std::string_view prefix = "\\DEVICE\\HARDDISK";
    if (path.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = path[i];
        if (c == '/')
            c = '\\';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// A budgeted run keeps the history for its report, and so does a host that asked for one.
bool keeps_storage_history(const State& state)
{
    return !state.unbudgeted || state.host.keep_storage_history;
}

} // namespace

std::uint32_t State::new_handle(const ObjectEntry& entry)
{
    // Handle numbers rise by 4 and nt_close does not give them back, so a closed handle is not
    // soon mistaken for a new object.
    const std::uint32_t handle = next_handle;
    next_handle += 4;
    handles.emplace(handle, entry);
    return handle;
}

// Each slab page holds 32 slots of 128 bytes, one mask bit per slot, set while it is taken. The
// result is a RAM offset, or 0 when no page could be allocated.
std::uint32_t State::allocate_object_slot()
{
    for (auto& [page, mask] : object_slabs) {
        if (mask == 0xFFFFFFFF)
            continue;
        // The count of trailing ones is the lowest free slot: mask 0x7 gives slot 3, at page +
        // 384.
        const int slot = std::countr_one(mask);
        mask |= std::uint32_t{1} << slot;
        const std::uint32_t offset = page + object_slot_size * static_cast<std::uint32_t>(slot);
        // A reused slot still holds the bytes of the object before it, so it is cleared.
        std::memset(ram.host + offset, 0, object_slot_size);
        return offset;
    }
    const std::uint32_t page = allocate_ram_range(page_size, page_size, 4, 0, 0, 0xFFFFFFFF);
    if (page == 0)
        return 0;
    // Mask 1 marks slot 0 as taken, and the page's own offset is that slot's address.
    object_slabs.emplace(page, 1);
    return page;
}

// Frees the object's memory once neither a native reference nor a handle names it; until then a
// call changes nothing that the guest can see. Callers must remove their own handle or reference
// first, or it keeps the object alive.
void State::release_object_id(std::uint32_t object)
{
    if (objects.find(object) == objects.end())
        return;
    if (native_references[object] != 0)
        return;
    for (const auto& [handle, entry] : handles) {
        if (entry.object == object)
            return;
    }
    // The mask drops the alias bits and the offset in the page. For object 0x80123180 the page is
    // 0x00123000 and the slot is 0x180 >> 7 = 3.
    const std::uint32_t page = object & 0x0FFFF000;
    auto slab = object_slabs.find(page);
    if (slab != object_slabs.end()) {
        slab->second &= ~(std::uint32_t{1} << ((object >> 7) & 31));
        if (slab->second == 0) {
            release_guest_allocation(page);
            object_slabs.erase(slab);
        }
    } else {
        // An object outside the slabs has an allocation of its own, which goes as a whole.
        release_guest_allocation(ram_offset(object));
    }
    objects.erase(object);
    native_references.erase(object);
}

std::string format_storage_io_event(const StorageIoRecord& record)
{
    return fmt::format("{{\"type\":\"storage_io\",\"ordinal\":{},\"path\":{},\"status\":\"{}\","
                       "\"bytes\":{},\"requested\":{},\"options_or_class\":{},\"offset\":{},"
                       "\"callsite\":\"{}\"}}",
                       record.ordinal, json_escape(record.path), hex32(record.status),
                       record.bytes, record.requested, record.options_or_class, record.offset,
                       hex32(record.callsite));
}

void record_storage_io(State& state, const Cpu& cpu, std::uint32_t ordinal, std::uint32_t status,
                       std::uint32_t bytes, std::string_view path, std::uint32_t options_or_class,
                       std::uint32_t requested, std::uint64_t offset, std::uint32_t buffer)
{
    const bool trace = state.host.trace_storage && names_hard_disk(path);
    // Tracing and history are decided separately; when neither wants the record, the guest stack
    // is not read at all.
    if (!trace && !keeps_storage_history(state))
        return;
    // The callsite is the return address on top of the guest stack, so a service must record
    // before it returns to the guest.
    StorageIoRecord record{ordinal, status, bytes, state.memory.load<std::uint32_t>(cpu.registers[esp]),
                           std::string(path), options_or_class, requested, offset, buffer};
    // The event is formatted before the record is moved into the history.
    if (trace)
        write_event_line(format_storage_io_event(record));
    append_storage_history(state, std::move(record));
}

void append_storage_history(State& state, StorageIoRecord record)
{
    if (!keeps_storage_history(state))
        return;
    if (state.storage_history.size() == storage_history_limit)
        state.storage_history.pop_front();
    state.storage_history.push_back(std::move(record));
}

void nt_close(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t handle = service_argument(cpu, memory, 0);
    auto found = state.handles.find(handle);
    if (found == state.handles.end()) {
        return_from_service(cpu, memory, 1, status_invalid_handle);
        return;
    }
    const std::uint32_t object = found->second.object;
    if (found->second.kind == ObjectKind::file) {
        // For a close, the byte count field of the record carries the object's native reference
        // count instead.
        const std::uint32_t references = state.native_references[object];
        const std::string path = found->second.open_file ? found->second.open_file->guest_path
                                                         : std::string();
        record_storage_io(state, cpu, 187, 0, references, path, 0, 0, 0, 0);
    }
    // The handle goes first, because release_object_id scans the table and would keep an object
    // that this entry still names. Requests in flight can hold the object through native
    // references.
    state.handles.erase(found);
    state.release_object_id(object);
    return_from_service(cpu, memory, 1, 0);
}

} // namespace qorn::Xbox
