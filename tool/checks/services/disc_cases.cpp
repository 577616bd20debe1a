// The disc as the game opens it: every kind of write access refused, the mapped rights of
// read and execute access, an asynchronous read that keeps its objects alive after both
// handles close and completes into exactly its own event, sharing between read and execute
// opens and the metadata-only opens that take no part in it, the transfer and position
// rules of buffered and unbuffered opens, and the listing of the root directory.
#include "checks/services/service_check.h"

#include <algorithm>
#include <string_view>

#include "kernel/dispatcher.h"

namespace qorn::checks {
namespace {

// These numbers are kernel service ordinals, the second argument of call_service, which picks the
// service to run by them.
constexpr std::uint32_t nt_close = 187;
constexpr std::uint32_t nt_create_event = 189;
constexpr std::uint32_t nt_open_file = 202;
constexpr std::uint32_t nt_query_directory_file = 207;
constexpr std::uint32_t nt_query_information_file = 211;
constexpr std::uint32_t nt_read_file = 219;
constexpr std::uint32_t nt_set_information_file = 226;

constexpr std::uint32_t status_pending = 0x103;
constexpr std::uint32_t status_invalid_parameter = 0xC000000D;
constexpr std::uint32_t status_access_denied = 0xC0000022;
constexpr std::uint32_t status_sharing_violation = 0xC0000043;

constexpr std::uint32_t generic_read = 0x80000000;
constexpr std::uint32_t generic_write = 0x40000000;
constexpr std::uint32_t generic_execute = 0x20000000;
constexpr std::uint32_t generic_all = 0x10000000;
// This mask holds specific write rights and no generic bit, so it is refused only if the open
// looks at the specific rights too, not just at generic_write and generic_all.
constexpr std::uint32_t file_all_access = 0x001F01FF;
// Synchronize (0x00100000) plus read-attributes (0x80). Neither the data-read bit 0x01 nor the
// execute bit 0x20 is in it, which is what keeps such an open out of the sharing rules.
constexpr std::uint32_t metadata_access = 0x00100080;
constexpr std::uint32_t synchronous = 0x20;
constexpr std::uint32_t unbuffered = 0x08;

// The four bytes "XBEH" at the start of an executable, read as one little-endian word.
constexpr std::uint32_t xbe_magic = 0x48454258;
// Offset of the completion event embedded in the guest file object. The event's address is a part
// of the file object and must not have an entry of its own in the object table.
constexpr std::uint32_t file_object_completion_event = 0x38;

// The handle lands in the given workspace cell. The path is not a parameter: it comes from the
// shared object attributes, so name_guest_object must have set the wanted name before. Each open
// also reuses the one status block, so read an earlier result out of it first.
std::uint32_t open_disc_file(ServiceHarness& h, std::uint32_t cell, std::uint32_t access, std::uint32_t share,
                             std::uint32_t options)
{
    return call_service(h, nt_open_file,
                        {h.at(cell), access, h.at(workspace::attributes), h.at(workspace::status_block), share, options});
}

// Looks up the guest object behind the handle and reads its byte at offset 2. The sharing cases
// expect 0x02 or 0x12 there for data and execute opens and 0 for metadata-only ones.
std::uint8_t file_object_flags(const ServiceHarness& h, std::uint32_t handle)
{
    return h.memory.load<std::uint8_t>(handle_entry(h.state, handle).object + 2);
}

// The order of steps is the test itself: the read is queued, both handles are closed, another
// event is allocated, and only then is the completion collected. Moving the wait ahead of the
// closes would leave nothing to show that the pending read keeps its own references.
void asynchronous_read_cases(ServiceHarness& h)
{
    Xbox::State& state = h.state;
    const std::uint32_t refused[] = {generic_write, generic_all, file_all_access};
    bool all_refused = true;
    for (std::uint32_t access : refused) {
        if (open_disc_file(h, workspace::handle_cell, access, 1, 0) != status_access_denied) {
            all_refused = false;
            break;
        }
    }
    verify(h, all_refused, "disc rejects generic and specific write access");

    // Options are 0 here, without the synchronous bit, so the later read can return status_pending
    // instead of finishing inside the call.
    verify(h, open_disc_file(h, workspace::handle_cell, generic_read, 1, 0) == 0, "open asynchronous XISO file");
    const std::uint32_t file = h.load32(workspace::handle_cell);
    const std::uint32_t file_object = handle_entry(state, file).object;

    // Information class 8 asks for the granted access as 4 bytes. Generic read must come back as
    // specific rights: 0x00120000 (synchronize and read-control) plus 0x80, 0x08 and 0x01 gives
    // 0x00120089.
    const std::uint32_t queried = call_service(h, nt_query_information_file,
                                               {file, h.at(workspace::status_block),
                                                h.at(workspace::information_buffer), 4, 8});
    verify(h, queried == 0 && h.load32(workspace::information_buffer) == 0x00120089,
           "disc access query returns mapped generic-read rights");

    verify(h, call_service(h, nt_create_event, {h.at(workspace::second_cell), 0, 0, 0}) == 0,
           "create completion event");
    const std::uint32_t event_handle = h.load32(workspace::second_cell);
    const std::uint32_t event = handle_entry(state, event_handle).object;

    // lower_bound gives the first key not below file_object, so comparing that key with
    // file_object proves the object is registered under its own address. The contains test beside
    // it proves that the embedded event is not registered separately.
    const auto first_record = state.objects.lower_bound(file_object);
    verify(h,
           !state.objects.contains(file_object + file_object_completion_event) && first_record != state.objects.end()
               && first_record->first == file_object && first_record->second.kind == Xbox::ObjectKind::file,
           "file wait retains enclosing FILE_OBJECT");

    // An extra reference held by this test, so that the event outlives both its handle and the
    // read. Without it the completion would drop the last reference, and the signal state could
    // not be checked afterwards. It is given back at the end of the function.
    ++state.native_references[event];

    verify(h,
           call_service(h, nt_read_file,
                        {file, event_handle, 0, 0, h.at(workspace::status_block), h.at(workspace::small_buffer), 16,
                         h.at(workspace::byte_offset)})
               == status_pending,
           "queue native read");
    verify(h, state.async_requests_in_flight == 1, "read remains pending until native completion is collected");
    // Both closes run before the check. After them the file is held by the read alone, hence a
    // count of 1, while the event is held by the read and by the extra reference taken above,
    // hence 2.
    const std::uint32_t closed_file = call_service(h, nt_close, {file});
    const std::uint32_t closed_event = call_service(h, nt_close, {event_handle});
    verify(h, closed_file == 0 && closed_event == 0, "close handles during read");
    // Presence is tested first and guards the count by short-circuit, so reference_count is not
    // asked about a file object that has already gone.
    const bool file_alive = state.objects.contains(file_object);
    verify(h, file_alive && reference_count(state, file_object) == 1 && reference_count(state, event) == 2,
           "pending read retains file and event objects");

    // If closing the handles had freed the file or the event, this allocation could receive the
    // same address, and the completion would then write into an unrelated object. The new event
    // also serves later as a witness that must stay unsignalled.
    verify(h, call_service(h, nt_create_event, {h.at(workspace::third_cell), 0, 0, 0}) == 0,
           "allocate another object during read");
    const std::uint32_t other_handle = h.load32(workspace::third_cell);
    const std::uint32_t other = handle_entry(state, other_handle).object;
    verify(h, other != file_object && other != event, "pending object storage cannot be reused");

    // Collects the finished read. The status block must then hold status 0 and a count of 16, the
    // length asked for, and the buffer must begin with the executable's magic.
    const bool completed = wait_for_requests(state, Xbox::State::steady_now());
    verify(h,
           completed && h.load32(workspace::status_block) == 0 && h.load32(workspace::information) == 16
               && h.load32(workspace::small_buffer) == xbe_magic,
           "native read returns original XBE bytes");
    // Offset 4 in an event is its signal state: 1 for the read's event, still 0 for the bystander.
    // The file object is gone because the read held its last reference, and the event is down to
    // the test's own one.
    verify(h,
           !state.objects.contains(file_object) && reference_count(state, event) == 1
               && h.memory.load<std::uint32_t>(event + 4) == 1 && h.memory.load<std::uint32_t>(other + 4) == 0,
           "completion signals its event and releases only its own objects");

    // Gives back the reference taken before the read. The count is lowered by hand and
    // release_object_id is then called with the object's address; the event must have left the
    // object table after the two steps.
    --reference_count(state, event);
    state.release_object_id(event);
    verify(h, !state.objects.contains(event), "event is freed after its final reference");
    verify(h, call_service(h, nt_close, {other_handle}) == 0, "close diagnostic object");
}

void access_and_sharing_cases(ServiceHarness& h)
{
    verify(h, open_disc_file(h, workspace::handle_cell, generic_execute, 1, synchronous) == 0,
           "open execute-only disc file");
    const std::uint32_t execute = h.load32(workspace::handle_cell);
    // Generic execute maps to 0x00120000 plus 0x80 and the execute bit 0x20. The data-read bit
    // 0x01 is absent from 0x001200A0, which is why the read that follows is refused.
    const std::uint32_t queried = call_service(h, nt_query_information_file,
                                               {execute, h.at(workspace::status_block),
                                                h.at(workspace::information_buffer), 4, 8});
    verify(h, queried == 0 && h.load32(workspace::information_buffer) == 0x001200A0,
           "disc maps generic-execute rights");
    verify(h,
           call_service(h, nt_read_file,
                        {execute, 0, 0, 0, h.at(workspace::status_block), h.at(workspace::small_buffer), 16,
                         h.at(workspace::byte_offset)})
               == status_access_denied,
           "execute access does not grant data reads");
    verify(h, call_service(h, nt_close, {execute}) == 0, "close execute-only diagnostic file");

    struct SharingPair {
        std::uint32_t owner_access, owner_share, owner_flags, second_access, second_share;
    };
    // In the first row the owner shares nothing, so its own share mask shuts out the second open.
    // In the second row the owner does share reading, but the newcomer shares nothing while the
    // owner already holds access, so the newcomer's mask causes the refusal. The expected flags
    // carry 0x02 in both rows and add 0x10 where the owner's share is 1.
    constexpr SharingPair sharing[] = {
        {generic_read, 0, 0x02, generic_execute, 1},
        {generic_execute, 1, 0x12, generic_read, 0},
    };
    for (const SharingPair& row : sharing) {
        verify(h, open_disc_file(h, workspace::handle_cell, row.owner_access, row.owner_share, synchronous) == 0,
               "open disc sharing owner");
        const std::uint32_t owner = h.load32(workspace::handle_cell);
        verify(h, file_object_flags(h, owner) == row.owner_flags,
               "data and execution access both publish the shared-read flag");
        // A refused open yields no handle, so only the owner is closed afterwards. The attempt
        // uses another cell than the owner's.
        verify(h,
               open_disc_file(h, workspace::third_cell, row.second_access, row.second_share, synchronous)
                   == status_sharing_violation,
               "disc read and execute access honor sharing restrictions in both directions");
        verify(h, call_service(h, nt_close, {owner}) == 0, "close disc sharing owner");
    }

    struct MetadataPair {
        std::uint32_t first_access, first_share, second_access, second_share;
    };
    // The first row puts a metadata open beside a reader that shares nothing. The second does the
    // reverse: a metadata open with share 0 comes first and must not block a later reader,
    // although a data open with the same mask would.
    constexpr MetadataPair metadata[] = {
        {generic_read, 0, metadata_access, 7},
        {metadata_access, 0, generic_read, 0},
    };
    for (const MetadataPair& row : metadata) {
        verify(h, open_disc_file(h, workspace::handle_cell, row.first_access, row.first_share, synchronous) == 0,
               "open metadata-sharing owner");
        const std::uint32_t first = h.load32(workspace::handle_cell);
        verify(h, open_disc_file(h, workspace::third_cell, row.second_access, row.second_share, synchronous) == 0,
               "metadata-only opens neither acquire nor conflict with data-sharing restrictions");
        const std::uint32_t second = h.load32(workspace::third_cell);
        // The metadata open is second in the first row and first in the second, so the handle is
        // picked by comparing the first access mask.
        const std::uint32_t metadata_only = row.first_access == metadata_access ? first : second;
        verify(h, file_object_flags(h, metadata_only) == 0, "metadata-only opens publish no data/share flags");
        const std::uint32_t closed_first = call_service(h, nt_close, {first});
        const std::uint32_t closed_second = call_service(h, nt_close, {second});
        verify(h, closed_first == 0 && closed_second == 0, "close metadata-sharing diagnostic files");
    }
}

void transfer_cases(ServiceHarness& h)
{
    // The three passes use options 0x20, 0x28 and 0x08: buffered synchronous, unbuffered
    // synchronous and unbuffered asynchronous. Unaligned requests must succeed in the first and
    // fail with status_invalid_parameter in the other two, so the result depends on the unbuffered
    // bit alone.
    for (const std::uint32_t options : {synchronous, synchronous | unbuffered, unbuffered}) {
        const std::uint32_t expected = (options & unbuffered) ? status_invalid_parameter : 0;
        verify(h, open_disc_file(h, workspace::handle_cell, generic_read | 0x00100000, 1, options) == 0,
               "open transfer diagnostic file");
        const std::uint32_t file = h.load32(workspace::handle_cell);
        // The synchronous passes leave 1 in this cell, so it is reset for each pass. Otherwise the
        // next short read would also have a bad offset, and its refusal would no longer prove the
        // length rule.
        h.store64(workspace::byte_offset, 0);
        // The lambda passes the address of the offset cell, not a value, so a store to that cell
        // changes where the next read starts.
        auto read = [&](std::uint32_t length) {
            return call_service(h, nt_read_file,
                                {file, 0, 0, 0, h.at(workspace::status_block), h.at(workspace::data_buffer), length,
                                 h.at(workspace::byte_offset)});
        };
        // 16 bytes at offset 0 is a valid buffered read but not a whole 2048-byte sector, so an
        // unbuffered open must refuse it.
        verify(h, read(16) == expected, "unbuffered length validation is independent of synchronous mode");
        // The asynchronous pass stops after the refused read: an accepted one could return
        // status_pending and would need collecting before the buffer or the close could be
        // checked.
        if (options & synchronous) {
            verify(h, h.load32(workspace::information) == (expected == 0 ? 16U : 0U),
                   "rejected transfer reports zero bytes");
            verify(h, read(2048) == 0 && h.load32(workspace::data_buffer) == xbe_magic,
                   "aligned synchronous read returns original XBE bytes");
            // The length is now a full sector, so only the offset of 1 can be at fault. The same
            // cell then serves as the 8-byte input of information class 14, which sets the file
            // position, so the seek also asks for position 1.
            h.store64(workspace::byte_offset, 1);
            verify(h, read(2048) == expected, "synchronous offset alignment follows the open mode");
            verify(h,
                   call_service(h, nt_set_information_file,
                                {file, h.at(workspace::status_block), h.at(workspace::byte_offset), 8, 14})
                       == expected,
                   "file-position alignment follows the open mode");
            // 2048 is where the aligned read from offset 0 ended. Had the refused read or seek
            // touched the position first and validated afterwards, another value would stand here.
            if (options & unbuffered)
                verify(h, handle_entry(h.state, file).open_file->position == 2048,
                       "invalid read and seek retain the current position");
        }
        verify(h, call_service(h, nt_close, {file}) == 0, "close transfer diagnostic file");
    }
}

void root_directory_cases(ServiceHarness& h)
{
    name_guest_object(h, "\\Device\\CdRom0\\", false);
    // Access 0x00100001 is synchronize plus list-directory. The options include 0x01 for a
    // directory and the synchronous bit 0x20, so the listing can return its result directly.
    verify(h, open_disc_file(h, workspace::handle_cell, 0x00100001, 3, 0x4021) == 0, "open XISO root directory");
    const std::uint32_t directory = h.load32(workspace::handle_cell);
    // Zeroes the 16-bit length at the start of the string. The query is thus given a string of
    // length zero as its pattern, not a null pointer.
    h.memory.store<std::uint16_t>(h.at(workspace::name_string), 0);
    const std::uint32_t listed = call_service(h, nt_query_directory_file,
                                              {directory, 0, 0, 0, h.at(workspace::status_block),
                                               h.at(workspace::information_buffer), 0x148, 1,
                                               h.at(workspace::name_string), 0});
    // In a directory entry of class 1 the name length is the word at offset 60, so a nonzero value
    // shows that an entry with a name was returned.
    verify(h, listed == 0 && h.load32(workspace::information_buffer + 60) != 0, "XAPI *.* enumerates the disc");
    verify(h, call_service(h, nt_close, {directory}) == 0, "close XISO directory");
}

} // namespace

void ServiceCheck::run_disc_cases()
{
    ServiceHarness& h = *harness_;
    // The first three groups open whatever the shared attributes name, so the executable must be
    // named before them. The root directory case renames the object and therefore runs last.
    name_guest_object(h, "\\Device\\CdRom0\\default.xbe", true);
    asynchronous_read_cases(h);
    access_and_sharing_cases(h);
    transfer_cases(h);
    root_directory_cases(h);
}

} // namespace qorn::checks
