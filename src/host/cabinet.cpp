/*
 * Unpacks a cabinet from memory with libmspack by supplying the file operations the library works
 * through. unpack_cabinet fills an Unpacking record and hands its system table to the library,
 * whose callbacks read from the byte span and write to the file the sink returned for the current
 * member. A callback can report only that it failed, so write_stream leaves the reason in the
 * record, and unpack_cabinet looks there before it uses the library's error code. Members are
 * extracted one after another, and the first failure ends the run.
 */
#include "host/cabinet.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <mspack.h>

namespace qorn::host {
namespace {

// The decompressor opens files by name; these two names stand for the cabinet in memory and
// for the member file of the moment, and no other name is ever opened.
constexpr const char* cabinet_name = "\x01" "cabinet";
// Both literals are split after the escape, because a hex escape takes in every hex digit that
// follows: joined to "cabinet", it would swallow the letters c, a and b.
constexpr const char* member_name = "\x01" "member";

struct Unpacking;

// The decompressor's file handle: a reading position over the bytes, or the member's file.
struct Stream {
    Unpacking* owner = nullptr;
    bool member = false;
    std::uint64_t position = 0;
};

struct Unpacking {
    // First, so that the library's pointer to its system is a pointer to the whole record.
    mspack_system system{};
    std::span<const std::uint8_t> bytes;
    CabinetSink* sink = nullptr;
    // Set only while a member is being extracted; open_stream refuses the member name while it is
    // null.
    File* output = nullptr;
    bool stopped = false;
    // The reason of the member's write that failed (a full disk, the file-size limit), which the
    // decompressor reports only as a failed write.
    int write_error = 0;
};

Unpacking& unpacking_of(mspack_system* system)
{
    return *reinterpret_cast<Unpacking*>(system);
}

mspack_file* open_stream(mspack_system* system, const char* filename, int mode)
{
    Unpacking& unpacking = unpacking_of(system);
    const bool member = std::strcmp(filename, member_name) == 0;
    if (member ? (mode != MSPACK_SYS_OPEN_WRITE || unpacking.output == nullptr)
               : (std::strcmp(filename, cabinet_name) != 0 || mode != MSPACK_SYS_OPEN_READ))
        return nullptr;
    // Called from C code, so a failed allocation must come back as null, not as an exception.
    auto* stream = new (std::nothrow) Stream{&unpacking, member, 0};
    return reinterpret_cast<mspack_file*>(stream);
}

void close_stream(mspack_file* file)
{
    // Frees the handle alone; the member's File stays with the sink.
    delete reinterpret_cast<Stream*>(file);
}

int read_stream(mspack_file* file, void* buffer, int bytes)
{
    auto* stream = reinterpret_cast<Stream*>(file);
    if (stream->member || bytes < 0)
        return -1;
    const std::span<const std::uint8_t> all = stream->owner->bytes;
    // Cannot wrap: seek_stream and this function keep the position at or below the size. With 10
    // bytes and position 8, a read of 4 returns 2, and the next returns 0 for the end.
    const std::uint64_t left = all.size() - stream->position;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(bytes)));
    std::memcpy(buffer, all.data() + stream->position, count);
    stream->position += count;
    return static_cast<int>(count);
}

int write_stream(mspack_file* file, void* buffer, int bytes)
{
    auto* stream = reinterpret_cast<Stream*>(file);
    Unpacking& unpacking = *stream->owner;
    if (!stream->member || bytes < 0)
        return -1;
    // An exception must not cross the library's C frames; a sink that fails to answer stops.
    bool stop = true;
    try {
        stop = unpacking.sink->stop_requested();
    } catch (...) {
    }
    if (stop) {
        unpacking.stopped = true;
        return -1;
    }
    if (!write_all(*unpacking.output, {static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(bytes)})) {
        // errno is saved at once, before later library or cleanup calls can overwrite it.
        unpacking.write_error = errno;
        return -1;
    }
    return bytes;
}

int seek_stream(mspack_file* file, off_t offset, int mode)
{
    auto* stream = reinterpret_cast<Stream*>(file);
    if (stream->member)
        return -1;
    const auto size = static_cast<std::int64_t>(stream->owner->bytes.size());
    std::int64_t base = 0;
    if (mode == MSPACK_SYS_SEEK_CUR)
        base = static_cast<std::int64_t>(stream->position);
    else if (mode == MSPACK_SYS_SEEK_END)
        base = size;
    else if (mode != MSPACK_SYS_SEEK_START)
        return -1;
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    // The end itself is a valid position, from which a read returns 0. A seek that fails leaves
    // the position unchanged.
    if (target < 0 || target > size)
        return -1;
    stream->position = static_cast<std::uint64_t>(target);
    return 0;
}

off_t tell_stream(mspack_file* file)
{
    auto* stream = reinterpret_cast<Stream*>(file);
    return stream->member ? -1 : static_cast<off_t>(stream->position);
}

void ignore_message(mspack_file*, const char*, ...) {}

void* allocate(mspack_system*, std::size_t bytes)
{
    return std::malloc(bytes);
}

void release(void* block)
{
    std::free(block);
}

void copy_bytes(void* from, void* to, std::size_t bytes)
{
    // The library passes the source first, the reverse of memmove's order.
    std::memmove(to, from, bytes);
}

struct DecompressorDeleter {
    void operator()(mscab_decompressor* decompressor) const { mspack_destroy_cab_decompressor(decompressor); }
};

} // namespace

CabinetResult unpack_cabinet(std::span<const std::uint8_t> bytes, CabinetSink& sink)
{
    Unpacking unpacking;
    // Filled by position, so the order must match the fields of mspack_system.
    unpacking.system = {open_stream, close_stream, read_stream, write_stream, seek_stream, tell_stream,
                        ignore_message,  allocate,     release,    copy_bytes,   nullptr};
    unpacking.bytes = bytes;
    unpacking.sink = &sink;

    int selftest = MSPACK_ERR_OK;
    // Checks that the library was built with the same off_t size as this code; seek_stream and
    // tell_stream pass that type across the boundary.
    MSPACK_SYS_SELFTEST(selftest);
    if (selftest != MSPACK_ERR_OK)
        return {CabinetOutcome::cannot_start, selftest};
    const std::unique_ptr<mscab_decompressor, DecompressorDeleter> decompressor(
        mspack_create_cab_decompressor(&unpacking.system));
    if (!decompressor)
        return {CabinetOutcome::cannot_start, 0};

    mscabd_cabinet* cabinet = decompressor->open(decompressor.get(), cabinet_name);
    if (cabinet == nullptr)
        return {CabinetOutcome::failed, decompressor->last_error(decompressor.get())};
    // Declared after the decompressor, so it is destroyed first: the cabinet must be closed while
    // its decompressor still exists. This also covers exceptions from the sink.
    struct CabinetCloser {
        mscab_decompressor* decompressor;
        mscabd_cabinet* cabinet;
        ~CabinetCloser() { decompressor->close(decompressor, cabinet); }
    } closer{decompressor.get(), cabinet};
    if ((cabinet->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)) != 0)
        return {CabinetOutcome::spans_cabinets, 0};

    for (mscabd_file* file = cabinet->files; file != nullptr; file = file->next) {
        const CabinetMember member{file->filename != nullptr ? file->filename : "", file->length};
        unpacking.output = &sink.begin_member(member);
        const int error = decompressor->extract(decompressor.get(), file, member_name);
        unpacking.output = nullptr;
        // A stop and a failed write both make extract return an error too, so these two tests must
        // come before the general one.
        if (unpacking.stopped)
            return {CabinetOutcome::stopped, 0};
        if (unpacking.write_error != 0)
            return {CabinetOutcome::write_failed, unpacking.write_error};
        if (error != MSPACK_ERR_OK)
            return {CabinetOutcome::failed, error};
        // Reached only by members that were extracted in full. After a stop or failure the sink
        // has seen begin_member without a matching end_member.
        sink.end_member(member);
    }
    return {};
}

} // namespace qorn::host
