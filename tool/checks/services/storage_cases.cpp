// One save file through the guest's file services: an unbuffered write-through create, a
// reservation that the queries by handle and by name both report without moving the end of
// file, the single update time of the save partition, metadata-only opens that take no part
// in sharing, sector-sized transfers, the delete disposition, a full-access open that agrees
// with what the host itself permits, and append-only writes that land at the end of the file
// whatever offset they carry.
#include "checks/services/service_check.h"

#include <stdexcept>

#include "host/storage_tree.h"
#include "io/binary_field.h"
#include "io/file_reader.h"
#include "kernel/io/file_errors.h"
#include "kernel/guest_words.h"
#include "kernel/io/manager.h"

namespace qorn::checks {
namespace {

constexpr std::uint32_t nt_close = 187;
constexpr std::uint32_t nt_create_file = 190;
constexpr std::uint32_t nt_open_file = 202;
constexpr std::uint32_t nt_query_full_attributes_file = 210;
constexpr std::uint32_t nt_query_information_file = 211;
constexpr std::uint32_t nt_set_information_file = 226;
constexpr std::uint32_t nt_read_file = 219;
constexpr std::uint32_t nt_write_file = 236;

constexpr std::uint32_t status_pending = 0x103;
constexpr std::uint32_t status_invalid_parameter = 0xC000000D;
constexpr std::uint32_t status_access_denied = 0xC0000022;

constexpr std::uint32_t metadata_access = 0x00100080;
constexpr std::uint32_t read_write_access = 0x0012019F;
constexpr std::uint32_t file_all_access = 0x001F01FF;
constexpr std::uint32_t append_access = 0x00100004;
constexpr std::uint32_t synchronous = 0x20;
constexpr std::uint32_t write_through = 0x2;

// Times count units of 100 ns, so the difference of 40,000,000 is four seconds. The two values
// must differ, or a query could not show which of them was kept.
constexpr std::uint64_t write_time = 132537600000000000;  // 2020-12-30 00:00:00
constexpr std::uint64_t change_time = 132537600040000000; // four seconds later
constexpr std::uint64_t reservation = 65536;
constexpr std::uint32_t xbe_magic = 0x48454258;

// One buffer serves as input for `set` and output for `query`, so a query destroys whatever was
// prepared for the next set. The longest query here, 52 bytes, ends well before the guest stack at
// 0x800.
constexpr std::uint32_t info = workspace::information_buffer;

std::shared_ptr<Xbox::OpenFile> open_file_of(const ServiceHarness& h, std::uint32_t handle)
{
    return handle_entry(h.state, handle).open_file;
}

// Opens whatever name the workspace attributes hold at that moment. The status is returned
// unchecked because one caller compares it with a possible refusal, and the new handle must be
// read from the handle cell before another open replaces it.
std::uint32_t open_save_file(ServiceHarness& h, std::uint32_t access, std::uint32_t share, std::uint32_t options)
{
    return call_service(h, nt_open_file,
                        {h.at(workspace::handle_cell), access, h.at(workspace::attributes),
                         h.at(workspace::status_block), share, options});
}

std::uint32_t query(ServiceHarness& h, std::uint32_t handle, std::uint32_t length, std::uint32_t information_class)
{
    return call_service(h, nt_query_information_file,
                        {handle, h.at(workspace::status_block), h.at(info), length, information_class});
}

std::uint32_t set(ServiceHarness& h, std::uint32_t handle, std::uint32_t length, std::uint32_t information_class)
{
    return call_service(h, nt_set_information_file,
                        {handle, h.at(workspace::status_block), h.at(info), length, information_class});
}

// Reads and writes share the data buffer and take their file offset from the byte offset cell,
// which callers set beforehand. Nothing in these cases fills the buffer: writes carry what it
// holds when the group starts, and the final comparison needs that to begin with the XBE magic.
std::uint32_t transfer(ServiceHarness& h, std::uint32_t ordinal, std::uint32_t handle, std::uint32_t length)
{
    return call_service(h, ordinal,
                        {handle, 0, 0, 0, h.at(workspace::status_block), h.at(workspace::data_buffer), length,
                         h.at(workspace::byte_offset)});
}

// The host file's mode behind a guest handle: bit 0x2 when writes go through to storage.
std::uint32_t host_file_mode(const ServiceHarness& h, std::uint32_t handle)
{
    const std::shared_ptr<Xbox::OpenFile> file = open_file_of(h, handle);
    bool through = false;
    // These helpers raise a plain runtime error, without the check's failure prefix, when the host
    // cannot answer.
    if (!file->has_host_handle() || host::storage_write_through(file->host_handle, through) != 0)
        throw std::runtime_error("Cannot query native file mode");
    return through ? write_through : 0;
}

// For an open host file the size comes from the host, so a refused write that still touched the
// file would show. Without a host handle the directory entry's size is used, and a directory
// counts as 0.
std::uint64_t native_file_size(const ServiceHarness& h, std::uint32_t handle)
{
    const std::shared_ptr<Xbox::OpenFile> file = open_file_of(h, handle);
    if (!file->has_host_handle() || file->entry.is_directory())
        return file->entry.is_directory() ? 0 : file->entry.size;
    std::uint64_t size = 0;
    if (host::storage_file_size(file->host_handle, size) != 0)
        throw std::runtime_error("Cannot query native file size");
    return size;
}

// The status that the host's own open of the file for full access gives: 0, or the host's
// refusal as the guest would see it.
std::uint32_t host_full_access_status(const ServiceHarness& h, const std::filesystem::path& file)
{
    // A check installed in the kernel state takes the place of the host probe.
    const std::uint32_t error =
        h.state.full_access_check ? h.state.full_access_check(file) : host::probe_full_access(file);
    return error == 0 ? 0 : Xbox::native_file_error_status(error);
}

// Nine words are the 36 bytes that the class 4 requests pass. A time left at zero asks for no
// change, so a case then stores just the times it wants to send.
void clear_basic_information(ServiceHarness& h)
{
    h.memory.fill_elements<std::uint32_t>(h.at(info), 0, 9, false);
}

} // namespace

// All opens use one name, so the steps depend on each other and on the file surviving between
// them. Its size goes from 0 to 512 with the sector write, then to 516 and 520 with the two
// appends. The create uses disposition 2, which refuses an existing file, and options 0x2A, which
// are synchronous 0x20, unbuffered 0x8 and write-through 0x2.
void ServiceCheck::run_storage_cases()
{
    ServiceHarness& h = *harness_;
    name_guest_object(h, "\\Device\\Harddisk0\\Partition1\\alignment.bin", true);

    // Creation, write-through, reservation and times.
    const std::uint32_t created =
        call_service(h, nt_create_file,
                     {h.at(workspace::handle_cell), 0xC0100000, h.at(workspace::attributes),
                      h.at(workspace::status_block), 0, 0, 0, 2, 0x2A});
    verify(h, created == 0, "create unbuffered native storage file");
    // Kept in a local because the metadata open further down reuses the handle cell while this
    // handle is still open.
    const std::uint32_t data_handle = h.load32(workspace::handle_cell);
    verify(h, (host_file_mode(h, data_handle) & write_through) != 0, "synchronous save opened with native write-through");

    h.store64(info, reservation);
    verify(h, set(h, data_handle, 8, 19) == 0, "reserve 64 KiB on empty file");
    // The classes place their fields differently. Class 5 starts with allocation at 0 and end of
    // file at 8; class 19 is the allocation alone; class 34 puts four 8-byte times first, which
    // moves the pair to 32 and 40.
    for (const std::uint32_t information_class : {5U, 19U, 34U}) {
        const std::uint32_t allocation = information_class == 34 ? 32 : 0;
        const std::uint32_t end_of_file = information_class == 34 ? 40 : 8;
        const std::uint32_t status = query(h, data_handle, 52, information_class);
        verify(h, status == 0 && h.load64(info + allocation) == reservation, "allocation query includes reservation");
        // Class 19 returns no end of file, and reading offset 8 after it would test bytes left by
        // the class 5 query.
        if (information_class != 19)
            verify(h, h.load64(info + end_of_file) == 0, "reservation preserves EOF");
    }

    clear_basic_information(h);
    h.store64(info + 16, write_time);
    h.store64(info + 24, change_time);
    verify(h, set(h, data_handle, 36, 4) == 0, "set distinct write and change timestamps");
    // Both layouts begin with the same four times, so offsets 16 and 24 fit either class. The
    // change time sent was four seconds later, yet both fields must read back as the write time.
    for (const std::uint32_t information_class : {4U, 34U}) {
        const std::uint32_t status = query(h, data_handle, 52, information_class);
        verify(h, status == 0 && h.load64(info + 16) == write_time && h.load64(info + 24) == write_time,
               "both handle queries expose the FATX update time");
    }
    // The last query left its times in the buffer; without clearing them the request would carry a
    // write time too and would no longer be change-time-only.
    clear_basic_information(h);
    h.store64(info + 24, change_time);
    verify(h, set(h, data_handle, 36, 4) == 0, "FATX ignores a change-time-only request");
    const std::uint32_t by_path =
        call_service(h, nt_query_full_attributes_file, {h.at(workspace::attributes), h.at(info)});
    // The query by name fills the same layout as class 34, hence allocation at 32 and end of file
    // at 40.
    verify(h,
           by_path == 0 && h.load64(info + 16) == write_time && h.load64(info + 24) == write_time
               && h.load64(info + 32) == reservation && h.load64(info + 40) == 0,
           "path and handle report identical timestamps, allocation and EOF");
    // The size is stored anew on each pass because the query overwrites it. 16384 shrinks the
    // reservation and 0 releases it, while the file stays empty throughout.
    for (const std::uint64_t size : {16384ULL, 0ULL}) {
        h.store64(info, size);
        const std::uint32_t shrunk = set(h, data_handle, 8, 19);
        const std::uint32_t queried = query(h, data_handle, 24, 5);
        verify(h, shrunk == 0 && queried == 0 && h.load64(info) == size && h.load64(info + 8) == 0,
               "shrinking and releasing a reservation preserves EOF");
    }

    // Sharing, transfers and the delete disposition.
    const std::uint32_t metadata_beside = open_save_file(h, metadata_access, 0, synchronous);
    // The data handle was created with share 0, which would refuse a second open that asked for
    // data access.
    verify(h, metadata_beside == 0, "exclusive data handle allows metadata-only open");
    call_service(h, nt_close, {h.load32(workspace::handle_cell)});
    // The create asked for 0xC0100000, and the handle must report the specific file rights that
    // this was mapped to.
    verify(h, query(h, data_handle, 4, 8) == 0 && h.load32(info) == read_write_access,
           "native files use mapped read/write rights");
    h.store64(workspace::byte_offset, 0);
    // The handle is unbuffered, so 16 bytes, not being a whole 512-byte sector, must be refused
    // before anything reaches the host file.
    verify(h,
           transfer(h, nt_write_file, data_handle, 16) == status_invalid_parameter
               && native_file_size(h, data_handle) == 0,
           "invalid synchronous write leaves the file empty");
    verify(h, transfer(h, nt_write_file, data_handle, 512) == 0 && h.load32(workspace::information) == 512,
           "native storage accepts its 512-byte sector size");
    // Here the length is a full sector and the offset alone is wrong, so the two rules are tested
    // separately.
    h.store64(workspace::byte_offset, 1);
    verify(h,
           transfer(h, nt_write_file, data_handle, 512) == status_invalid_parameter
               && native_file_size(h, data_handle) == 512,
           "invalid write offset leaves the file size intact");
    // Copied before the close, since the handle's table entry is needed to find the path.
    std::filesystem::path host_path = open_file_of(h, data_handle)->host_path;
    verify(h, call_service(h, nt_close, {data_handle}) == 0, "close native storage diagnostic file");

    // The same pair as before in the opposite order: the metadata handle comes first and must not
    // block the exclusive writer.
    verify(h, open_save_file(h, metadata_access, 0, synchronous) == 0, "open metadata-only handle first");
    const std::uint32_t metadata = h.load32(workspace::handle_cell);
    const std::uint32_t read = transfer(h, nt_read_file, metadata, 16);
    const std::uint32_t written = transfer(h, nt_write_file, metadata, 16);
    verify(h, read == status_access_denied && written == status_access_denied,
           "metadata handles cannot transfer save data");
    // Without the synchronous option, write-through has to be honoured on an asynchronous handle
    // as well. The mask includes the delete right, 0x00010000, which the disposition requests
    // below rely on.
    verify(h, open_save_file(h, 0x00130116, 0, write_through) == 0, "metadata-only open allows exclusive writable open");
    const std::uint32_t writable = h.load32(workspace::handle_cell);
    verify(h, (host_file_mode(h, writable) & write_through) != 0, "asynchronous save opened with native write-through");
    // The order matters: ending with 0 withdraws the deletion, so the file outlives the close and
    // the later opens find it. The flag is read at offset 20, behind two 8-byte sizes and a 4-byte
    // link count.
    for (const std::uint8_t pending : {1, 0}) {
        h.memory.store<std::uint8_t>(h.at(info), pending);
        const std::uint32_t disposed = set(h, writable, 1, 13);
        const std::uint32_t queried = query(h, writable, 24, 5);
        verify(h, disposed == 0 && queried == 0 && h.memory.load<std::uint8_t>(h.at(info + 20)) == pending,
               "standard information follows delete disposition");
    }
    call_service(h, nt_close, {writable});
    call_service(h, nt_close, {metadata});

    // Full access and append-only writes.
    const std::uint32_t expected = host_full_access_status(h, host_path);
    // A refusal is a valid outcome here. The guest's status has to equal the one derived from the
    // host's own answer, whichever it is.
    verify(h, open_save_file(h, 0x10000000, 7, synchronous) == expected,
           "full-access native open matches the host's permission result");
    host_full_access_allowed_ = expected == 0;
    // A refused open yields no handle to query or close, so these steps run on success alone and
    // the total of counted steps depends on the host.
    if (expected == 0) {
        const std::uint32_t full = h.load32(workspace::handle_cell);
        const std::uint32_t queried = query(h, full, 4, 8);
        const std::uint8_t flags = h.memory.load<std::uint8_t>(handle_entry(h.state, full).object + 2);
        verify(h, queried == 0 && h.load32(info) == file_all_access && flags == 0x7E,
               "native full access reports mapped rights and packed access/share flags");
        verify(h, call_service(h, nt_close, {full}) == 0, "close full-access native file");
    }

    // The first pass is synchronous and returns 0; the second is asynchronous and returns pending.
    // Neither open is unbuffered, so a 4-byte payload is allowed.
    for (const std::uint32_t options : {synchronous, 0U}) {
        verify(h, open_save_file(h, append_access, 1, options) == 0, "open append-only native file");
        const std::uint32_t append = h.load32(workspace::handle_cell);
        host_path = open_file_of(h, append)->host_path;
        // This is 512 on the first pass and 516 on the second. If the zero offset were obeyed, the
        // write would land inside the file and the size would not grow.
        const std::uint64_t before = native_file_size(h, append);
        h.store64(workspace::byte_offset, 0);
        const std::uint32_t appended = transfer(h, nt_write_file, append, 4);
        verify(h, appended == (options == synchronous ? 0 : status_pending),
               "append-only writes ignore a supplied zero offset");
        // The status block is read after this wait because a pending write has not reported its
        // result yet.
        const bool completed = wait_for_requests(h.state, Xbox::State::steady_now());
        verify(h,
               completed && h.load32(workspace::status_block) == 0 && h.load32(workspace::information) == 4
                   && native_file_size(h, append) == before + 4,
               "append completion extends the file by exactly its payload");
        // The position is compared for the synchronous handle alone. It must agree in the query's
        // answer and in the guest's file object: 516 after the first append.
        if (options == synchronous) {
            const std::uint32_t queried = query(h, append, 8, 14);
            const std::uint32_t object = handle_entry(h.state, append).object;
            verify(h,
                   queried == 0 && h.load64(info) == before + 4
                       && Xbox::load_u64(h.memory, object + Xbox::file_object_current_offset) == before + 4,
                   "synchronous append publishes its actual ending position");
        }
        verify(h, call_service(h, nt_close, {append}) == 0, "close append-only diagnostic file");
    }

    // The last handle is closed by now, and the file is read through the host, independently of
    // the guest services.
    const FileReader saved = open_input_file(host_path);
    const std::vector<std::uint8_t> head = read_file_range(saved, 0, 4);
    const std::vector<std::uint8_t> tail = read_file_range(saved, 512, 8);
    // 512 + 4 + 4 gives 520. Both payloads are the first word of the data buffer, as is the head,
    // so the magic is expected at 0, 512 and 516; the size is what tells an append from an
    // overwrite at 0.
    verify(h,
           saved.size == 520 && read_binary_u32(head, 0) == xbe_magic && read_binary_u32(tail, 0) == xbe_magic
               && read_binary_u32(tail, 4) == xbe_magic,
           "append-only writes preserve the XISO-derived prefix and add both payloads at the end");
}

} // namespace qorn::checks
