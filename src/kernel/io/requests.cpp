// Reads and writes of open files, synchronous or through the queue of background requests.
#include "kernel/io/requests.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "io/dialog_script.h"
#include "io/file_reader.h"
#include "kernel/io/manager.h"
#include "kernel/io/storage_record.h"
#include "runtime/exceptions.h"

namespace qorn::Xbox {
namespace {

// Carries a guest read or write from its stack arguments to a storage file or the disc image and
// reports the outcome. read_file and write_file check the request, then either transfer at once
// and end in finish_synchronous, or pass it to submit_async_file_request, which fills a slot of
// state.async_file_requests. The result of a queued transfer reaches the guest only when
// State::poll_async_io runs, so that has to be called repeatedly while requests are in flight.
// Background disc reads also feed a ring cache, which later background reads try first.
constexpr std::uint32_t ordinal_read = 219;
constexpr std::uint32_t ordinal_write = 236;
constexpr std::uint32_t option_no_intermediate_buffering = 0x8;
constexpr std::uint32_t option_synchronous = 0x10 | 0x20;
constexpr std::uint32_t access_read_data = 0x1;
constexpr std::uint32_t access_write_data = 0x2;
constexpr std::uint32_t access_append_data = 0x4;
// Both markers arrive as ordinary 64-bit offsets: low word 0xFFFFFFFE with high word 0xFFFFFFFF
// reads as -2. read_transfer replaces -2, while -1 is left for write_file.
constexpr std::int64_t use_file_position = -2;
constexpr std::int64_t write_to_end_of_file = -1;
constexpr std::size_t cache_range_limit = 4096;

// The guest's buffer address, the requested length and the offset within the file. The offset is
// signed so that negative values can still be recognised and rejected.
struct Transfer {
    std::uint32_t buffer;
    std::uint32_t length;
    std::int64_t offset;
};

// Either of the two option bits is enough.
bool is_synchronous(const OpenFile& file) { return (file.options & option_synchronous) != 0; }

// A storage file is asked for its size on each call, since writes can change it. A volume ends
// where the disc image ends, and a directory has size 0.
std::uint64_t end_of_file(const State& state, const OpenFile& file)
{
    if (file.has_host_handle()) {
        std::uint64_t size = 0;
        if (host::storage_file_size(file.host_handle, size) != 0)
            throw std::runtime_error("Cannot query native file size");
        return size;
    }
    if (file.is_volume)
        return state.disc ? state.disc->reader.size : 0;
    return file.entry.is_directory() ? 0 : file.entry.size;
}

// Where a write to the end of the file goes: past every write of the file that is still in
// flight, whichever handle queued it, as if each had landed when it was queued. Appends queued
// together then follow each other instead of landing on the same bytes.
std::uint64_t write_end(const State& state, const OpenFile& file)
{
    std::uint64_t end = end_of_file(state, file);
    for (const AsyncFileRequest& slot : state.async_file_requests) {
        // in_use must be tested first, because a free slot has no open_file to dereference.
        // Example: with a file of 100 bytes and a queued write of 50 at offset 100, the next
        // append goes to 150.
        if (slot.in_use != 0 && slot.ordinal == ordinal_write && slot.open_file->sharing.same_file(file.sharing))
            end = std::max(end, slot.file_offset + slot.length);
    }
    return end;
}

// Turns an offset within a disc file into one within the whole image. The sector number is widened
// first so that the product is computed in 64 bits.
std::uint64_t image_position(const OpenFile& file, std::uint64_t offset)
{
    return file.is_volume ? offset : std::uint64_t{file.entry.start_sector} * disc_sector_size + offset;
}

// Changes the guest's copy only and must run after the raw bytes are in the buffer. Volumes and
// storage files are left as they are.
void patch_disc_bytes(State& state, const OpenFile& file, std::uint64_t offset, std::uint8_t* bytes,
                      std::uint64_t count)
{
    if (state.host.corrected_subtitles && !file.is_volume && !file.has_host_handle() && count != 0)
        patch_dialog_script(file.guest_path, offset, {bytes, count}, state.knowledge);
}

// Copies image bytes into the ring and notes which image position they came from. Data larger than
// the whole view is not cached.
void fill_file_system_cache(FileSystemCache& cache, std::uint64_t position, const std::uint8_t* data,
                            std::uint64_t count)
{
    if (count == 0 || cache.view == nullptr || cache.view_size < count)
        return;
    // A range never wraps around the end: with a view of 100, next_write 80 and 30 bytes to store,
    // only 20 fit, so writing restarts at 0.
    if (cache.view_size - cache.next_write < count)
        cache.next_write = 0;
    const std::uint64_t from = cache.next_write;
    const std::uint64_t to = from + count;
    // Ranges that overlap the part about to be overwritten are forgotten first, otherwise
    // find_cached would hand out bytes of another image position.
    std::erase_if(cache.ranges, [&](const FileCacheRange& range) {
        return range.ring_offset < to && from < range.ring_offset + range.length;
    });
    if (cache.ranges.size() >= cache_range_limit)
        cache.ranges.pop_front();
    std::memcpy(cache.view + from, data, count);
    cache.ranges.push_back({position, from, count});
    cache.next_write = to;
}

// A single range must hold the whole request; neighbouring ranges are not joined. With a range at
// 1000 of length 500, 300 bytes from 1200 are found but 301 are not. The pointer is valid only
// until the ranges change.
const FileCacheRange* find_cached(const FileSystemCache& cache, std::uint64_t position,
                                          std::uint64_t count)
{
    for (const FileCacheRange& range : cache.ranges) {
        if (range.image_offset <= position && position - range.image_offset <= range.length
            && range.length - (position - range.image_offset) >= count)
            return &range;
    }
    return nullptr;
}

// Handle 0 means no event and gives object 0. An unknown handle makes at() throw.
std::uint32_t event_object(const State& state, std::uint32_t handle)
{
    if (handle == 0)
        return 0;
    return state.handles.at(handle).object;
}

// Starts a request that the caller has already checked. It ends at once for an empty request, a
// read past the end or a cache hit; otherwise it takes a slot and returns status_pending, or an
// error if submission fails.
std::uint32_t submit_async_file_request(State& state, Cpu& cpu, State::ObjectEntry& entry, bool write,
                                        std::uint64_t offset)
{
    Memory& memory = state.memory;
    OpenFile& file = *entry.open_file;
    const std::uint32_t ordinal = write ? ordinal_write : ordinal_read;
    const std::uint32_t buffer = service_argument(cpu, memory, 5);
    const std::uint32_t length = service_argument(cpu, memory, 6);
    const std::uint32_t status_block = service_argument(cpu, memory, 4);
    const std::uint32_t event_handle = service_argument(cpu, memory, 1);
    memory.access(status_block, 8);
    std::uint8_t* data = memory.access(buffer, length);
    const std::uint32_t completion = entry.object + file_object_completion_event;

    // Ends a request that needs no transfer, signalling the completion event so that a wait on the
    // file object does not hang.
    auto finish_now = [&](std::uint32_t status, std::uint32_t bytes) {
        set_signal_state(state, completion, 1);
        complete_io_request(state, cpu, status, bytes);
        record_storage_io(state, cpu, ordinal, status, bytes, file.guest_path, file.options, length,
                          offset, buffer);
        return status;
    };

    const std::uint64_t end = end_of_file(state, file);
    // Tested before the end of file, so an empty read succeeds even past the end.
    if (length == 0)
        return finish_now(status_success, 0);
    if (!write && offset >= end)
        return finish_now(status_end_of_file, 0);
    // A read is cut at the end of the file: offset 900 and length 200 in a file of 1000 bytes give
    // 100. A write may extend the file and keeps its length.
    const std::uint32_t count =
        write ? length : static_cast<std::uint32_t>(std::min<std::uint64_t>(length, end - offset));
    const std::uint64_t position = file.has_host_handle() ? offset : image_position(file, offset);

    if (!write && !file.has_host_handle()) {
        if (const FileCacheRange* range = find_cached(state.file_system_cache, position, count)) {
            // The distance into the range is added to its place in the ring: a range from image
            // offset 1000 stored at 4000 serves position 1200 from 4200.
            std::memcpy(data, state.file_system_cache.view + range->ring_offset
                                  + (position - range->image_offset),
                        count);
            patch_disc_bytes(state, file, offset, data, count);
            complete_io_request(state, cpu, status_success, count);
            set_signal_state(state, completion, 1);
            record_storage_io(state, cpu, ordinal, status_success, count, file.guest_path,
                              file.options, length, offset, buffer);
            return status_success;
        }
    }

    auto free_slot = std::find_if(state.async_file_requests.begin(), state.async_file_requests.end(),
                                  [](const AsyncFileRequest& slot) { return slot.in_use == 0; });
    if (free_slot == state.async_file_requests.end())
        throw NativeBoundary(cpu.eip, "native asynchronous file queue exceeds 32 requests");
    AsyncFileRequest& slot = *free_slot;
    // Looked up before the slot is touched, so an unknown handle throws without leaving a
    // half-filled slot.
    const std::uint32_t event = event_object(state, event_handle);
    // This shared reference keeps the host file open if the guest closes its handle while the
    // request runs.
    slot.open_file = entry.open_file;
    slot.file_object = entry.object;
    slot.event = event;
    slot.io_status_block = status_block;
    slot.ordinal = ordinal;
    // Saved now because the guest's stack will have moved on by the time poll_async_io needs it.
    slot.callsite = memory.load<std::uint32_t>(cpu.registers[esp]);
    // Keeps the requested length for the history and for write_end; overlapped.length below holds
    // the count really transferred.
    slot.length = length;
    slot.buffer = buffer;
    slot.thread = state.current_thread;
    slot.file_offset = offset;
    slot.apc_routine = service_argument(cpu, memory, 2);
    slot.apc_context = service_argument(cpu, memory, 3);
    slot.buffer_released = false;
    slot.host_file = file.has_host_handle() ? file.host_handle.descriptor()
                                            : state.disc_file->host_handle.descriptor();
    slot.overlapped.descriptor = slot.host_file;
    slot.overlapped.write = write;
    slot.overlapped.offset = position;
    slot.overlapped.data = data;
    slot.overlapped.length = count;

    // The pending status is written and both events are cleared before submission, so a signal
    // left over from an earlier request is not taken for this one's completion.
    write_io_status(state, status_block, status_pending, 0);
    set_signal_state(state, completion, 0);
    if (event != 0)
        set_signal_state(state, event, 0);

    std::uint32_t result = status_pending;
    if (state.async_io.submit(slot.overlapped)) {
        // The file object and the event are counted as in use by the request until release_slot
        // lowers the counts again.
        ++state.native_references[slot.file_object];
        if (event != 0)
            ++state.native_references[event];
        slot.in_use = 1;
        ++state.async_requests_in_flight;
    } else {
        // No worker could be started: the host has no resources for the request.
        result = status_insufficient_resources;
        // in_use is still 0, so the slot stays free; the file reference must go too, or it would
        // keep the file open.
        slot.open_file.reset();
        set_signal_state(state, completion, 1);
        complete_io_request(state, cpu, result, 0);
    }
    // This entry has no byte count yet; poll_async_io appends another with the final result.
    record_storage_io(state, cpu, ordinal, result, 0, file.guest_path, file.options, length, offset,
                      buffer);
    return result;
}

// Reads the arguments that reads and writes share. A null offset pointer and an offset of -2 both
// select the file's current position; other values, negative ones included, pass through for the
// caller to judge.
Transfer read_transfer(const Cpu& cpu, const Memory& memory, const OpenFile& file)
{
    Transfer transfer{service_argument(cpu, memory, 5), service_argument(cpu, memory, 6), 0};
    const std::uint32_t pointer = service_argument(cpu, memory, 7);
    std::int64_t offset = use_file_position;
    if (pointer != 0) {
        const std::uint64_t low = memory.load<std::uint32_t>(pointer);
        const std::uint64_t high = memory.load<std::uint32_t>(pointer + 4);
        offset = static_cast<std::int64_t>(high << 32 | low);
    }
    transfer.offset = offset == use_file_position ? static_cast<std::int64_t>(file.position) : offset;
    return transfer;
}

// Reports a result known at once. Requests on asynchronous files come here as well when they are
// rejected before submission; for them the completion event is signalled and the position stays
// put.
std::uint32_t finish_synchronous(State& state, Cpu& cpu, State::ObjectEntry& entry, std::uint32_t ordinal,
                                 const Transfer& transfer, std::uint32_t status, std::uint32_t bytes)
{
    OpenFile& file = *entry.open_file;
    Memory& memory = state.memory;
    if (is_synchronous(file)) {
        if (status == status_success && bytes != 0) {
            // The position moves only after a successful transfer of at least one byte, to the end
            // of that transfer: offset 1000 and 24 bytes give 1024. The guest's file object holds
            // the same value as two 32-bit halves.
            file.position = static_cast<std::uint64_t>(transfer.offset) + bytes;
            memory.store<std::uint32_t>(entry.object + file_object_current_offset,
                                        static_cast<std::uint32_t>(file.position));
            memory.store<std::uint32_t>(entry.object + file_object_current_offset + 4,
                                        static_cast<std::uint32_t>(file.position >> 32));
        }
    } else {
        set_signal_state(state, entry.object + file_object_completion_event, 1);
    }
    memory.store<std::uint32_t>(entry.object + file_object_final_status, status);
    record_storage_io(state, cpu, ordinal, status, bytes, file.guest_path, file.options,
                      transfer.length, static_cast<std::uint64_t>(transfer.offset), transfer.buffer);
    complete_io_request(state, cpu, status, bytes);
    return status;
}

// Checks a read in a fixed order, which decides the status when several things are wrong, and then
// performs or queues it.
std::uint32_t read_file(State& state, Cpu& cpu, State::ObjectEntry& entry)
{
    Memory& memory = state.memory;
    OpenFile& file = *entry.open_file;
    const Transfer transfer = read_transfer(cpu, memory, file);
    auto finish = [&](std::uint32_t status, std::uint32_t bytes = 0) {
        return finish_synchronous(state, cpu, entry, ordinal_read, transfer, status, bytes);
    };
    // The entry of a volume may count as a directory, yet raw reads of it are allowed.
    if (file.entry.is_directory() && !file.is_volume)
        return finish(status_file_is_a_directory);
    if (!(file.access & access_read_data))
        return finish(status_access_denied);
    if (transfer.offset < 0)
        return finish(status_invalid_parameter);
    const auto offset = static_cast<std::uint64_t>(transfer.offset);
    if (file.options & option_no_intermediate_buffering) {
        const std::uint64_t unit = file.has_host_handle() ? 512 : disc_sector_size;
        // Offset and length must both be multiples of the unit: on a storage file, offset 1024
        // with length 700 is refused.
        if (offset % unit != 0 || transfer.length % unit != 0)
            return finish(status_invalid_parameter);
    }
    if (!is_synchronous(file))
        return submit_async_file_request(state, cpu, entry, false, offset);

    if (!file.has_host_handle()) {
        if (transfer.length == 0)
            return finish(status_success);
        const std::uint64_t end = end_of_file(state, file);
        if (offset >= end)
            return finish(status_end_of_file);
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(transfer.length, end - offset));
        // Only the bytes that will be filled are requested from guest memory, not the full length
        // the guest asked for.
        std::uint8_t* data = memory.access(transfer.buffer, count);
        // Synchronous disc reads go straight to the reader and neither use nor fill the ring
        // cache.
        read_file_into(state.disc->reader, image_position(file, offset), {data, count});
        patch_disc_bytes(state, file, offset, data, count);
        return finish(status_success, count);
    }
    std::uint8_t* data = memory.access(transfer.buffer, transfer.length);
    std::uint32_t bytes = 0;
    if (std::uint32_t error = host::read_storage_file(file.host_handle, offset, {data, transfer.length}, bytes))
        return finish(host_error_status(error));
    // Reading nothing means the end of the file only if something was asked for; an empty read
    // succeeds.
    if (transfer.length != 0 && bytes == 0)
        return finish(status_end_of_file);
    return finish(status_success, bytes);
}

// Works out where the write goes, checks it and then performs or queues it. Files without a host
// handle are refused before the access rights are looked at.
std::uint32_t write_file(State& state, Cpu& cpu, State::ObjectEntry& entry)
{
    Memory& memory = state.memory;
    OpenFile& file = *entry.open_file;
    Transfer transfer = read_transfer(cpu, memory, file);
    const std::uint32_t writes = file.access & (access_write_data | access_append_data);
    // With append access alone the guest's offset is ignored and the write goes to the end. This
    // has to happen before the test for negative offsets, which would otherwise reject the -1
    // marker.
    if (writes != 0 && (writes == access_append_data || transfer.offset == write_to_end_of_file))
        transfer.offset = static_cast<std::int64_t>(write_end(state, file));
    auto finish = [&](std::uint32_t status, std::uint32_t bytes = 0) {
        return finish_synchronous(state, cpu, entry, ordinal_write, transfer, status, bytes);
    };
    if (file.entry.is_directory() && !file.is_volume)
        return finish(status_file_is_a_directory);
    if (!file.has_host_handle())
        return finish(status_media_write_protected);
    if (writes == 0)
        return finish(status_access_denied);
    // For an append this checks the computed end: without buffering, an end at 1000 is refused and
    // one at 1024 accepted.
    if (transfer.offset < 0
        || ((file.options & option_no_intermediate_buffering)
            && (transfer.offset % 512 != 0 || transfer.length % 512 != 0)))
        return finish(status_invalid_parameter);
    const auto offset = static_cast<std::uint64_t>(transfer.offset);
    if (!is_synchronous(file))
        return submit_async_file_request(state, cpu, entry, true, offset);
    const std::uint8_t* data = memory.access(transfer.buffer, transfer.length);
    std::uint32_t bytes = 0;
    if (std::uint32_t error = host::write_storage_file(file.host_handle, offset, {data, transfer.length}, bytes))
        return finish(host_error_status(error));
    return finish(status_success, bytes);
}

// Frees a slot after delivery and gives up the references taken at submission. Dropping open_file
// can close the host file.
void release_slot(State& state, AsyncFileRequest& slot)
{
    slot.open_file.reset();
    slot.in_use = 0;
    --state.async_requests_in_flight;
    for (std::uint32_t object : {slot.file_object, slot.event}) {
        if (object == 0)
            continue;
        auto count = state.native_references.find(object);
        // The count is lowered before release_object_id runs, so the finished request no longer
        // holds the object.
        if (count != state.native_references.end() && count->second != 0)
            --count->second;
        state.release_object_id(object);
    }
}

} // namespace

void nt_read_file(State& state, Cpu& cpu, Memory& memory)
{
    // On null nothing more is done here, not even return_from_service, so this relies on
    // begin_file_request having ended the guest call.
    State::ObjectEntry* entry = begin_file_request(state, cpu, memory, 8);
    if (entry == nullptr)
        return;
    const std::uint32_t status = read_file(state, cpu, *entry);
    return_from_service(cpu, memory, 8, status);
}

void nt_write_file(State& state, Cpu& cpu, Memory& memory)
{
    State::ObjectEntry* entry = begin_file_request(state, cpu, memory, 8);
    if (entry == nullptr)
        return;
    const std::uint32_t status = write_file(state, cpu, *entry);
    // Must follow write_file, which still reads its arguments from the guest's stack.
    return_from_service(cpu, memory, 8, status);
}

// Delivers finished background requests to the guest. Slots are visited in table order, which need
// not be the order of submission or completion, and unfinished ones wait for a later call.
void State::poll_async_io()
{
    State& state = *this;
    if (state.async_requests_in_flight == 0)
        return;
    for (AsyncFileRequest& slot : state.async_file_requests) {
        if (slot.in_use == 0)
            continue;
        const host::AsyncResult result = host::AsyncFileIo::poll(slot.overlapped);
        if (!result.finished)
            continue;
        std::uint32_t status = result.error != 0 ? host_error_status(result.error) : status_success;
        std::uint32_t bytes = result.bytes;
        const OpenFile& file = *slot.open_file;
        // Tested first, because the buffer must not be read or patched any more. The guest sees a
        // cancelled request with 0 bytes even if the transfer had succeeded.
        if (slot.buffer_released) {
            status = status_cancelled;
            bytes = 0;
        } else if (status == status_success && slot.ordinal == ordinal_read && !file.has_host_handle()) {
            // The cache is filled before the patch so that it holds the image's own bytes; a later
            // hit patches its own copy. The cache is keyed by image offset, the patch by offset in
            // the file.
            fill_file_system_cache(state.file_system_cache, slot.overlapped.offset, slot.overlapped.data,
                                   bytes);
            patch_disc_bytes(state, file, slot.file_offset, slot.overlapped.data, bytes);
        }
        // The result is in the status block before the events are signalled and the APC is queued,
        // so whoever they wake can read it.
        write_io_status(state, slot.io_status_block, status, bytes);
        set_signal_state(state, slot.file_object + file_object_completion_event, 1);
        if (slot.event != 0)
            set_signal_state(state, slot.event, 1);
        queue_io_apc(slot.thread, slot.apc_routine, slot.apc_context, slot.io_status_block,
                     slot.callsite);
        append_storage_history(state, {slot.ordinal, status, bytes, slot.callsite, file.guest_path,
                                       file.options, slot.length, slot.file_offset, slot.buffer});
        // Comes last, because file refers to the object that the slot's open_file may be the last
        // to own.
        release_slot(state, slot);
    }
}

// Drops the requests in flight without telling the guest: no status block, event or APC is
// touched, and native_references keeps its counts.
void cancel_async_file_requests(State& state)
{
    for (AsyncFileRequest& slot : state.async_file_requests) {
        if (slot.in_use == 0)
            continue;
        // The transfer has to be over before the reset below, which may close the descriptor it
        // uses.
        state.async_io.cancel_and_wait(slot.overlapped);
        slot.open_file.reset();
        slot.in_use = 0;
        --state.async_requests_in_flight;
    }
}

// Stops transfers whose buffer overlaps the given host memory, and returns only when they no
// longer touch it.
void cancel_io_into_memory(State& state, const std::uint8_t* host, std::uint64_t size)
{
    if (state.async_requests_in_flight == 0 || size == 0)
        return;
    for (AsyncFileRequest& slot : state.async_file_requests) {
        if (slot.in_use == 0 || slot.overlapped.length == 0)
            continue;
        const std::uint8_t* data = slot.overlapped.data;
        // Both ranges exclude their end, so a buffer that merely adjoins the memory is left
        // running.
        if (data < host + size && host < data + slot.overlapped.length) {
            state.async_io.cancel_and_wait(slot.overlapped);
            // The slot stays in use, so poll_async_io still reports the cancellation, signals the
            // events and releases the references.
            slot.buffer_released = true;
        }
    }
}

} // namespace qorn::Xbox
