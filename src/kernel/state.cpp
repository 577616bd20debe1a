/*
 * Builds the kernel state of a run, keeps its clocks while the guest runs, and takes it apart at
 * the end. The constructor first checks the executable, the disc and the storage folder, then maps
 * the upper views of RAM and the kernel data block, binds the handlers, and last writes what the
 * guest will read: section counts, descriptor table, import slots, data exports and keys. Much of
 * that order is fixed, because later steps use addresses, mappings or folders set up by earlier
 * ones. During the run each service call passes through `enter_service`, which counts it and
 * refreshes the guest's tick count. The destructor stops whatever may still use guest memory
 * before it unmaps the virtual ranges.
 */
#include "kernel/state.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "audio/rolling_sound.h"
#include "host/fiber.h"
#include "host/random.h"
#include "host/system_time.h"
#include "io/binary_field.h"
#include "io/file_reader.h"
#include "io/publish.h"
#include "io/runner_outputs.h"
#include "io/sha1.h"
#include "io/text.h"
#include "io/xbe.h"
#include "hooks/presentation_state.h"
#include "hooks/screen_primitives.h"
#include "kernel/display_constants.h"
#include "kernel/event_log.h"
#include "kernel/guest_thread.h"
#include "kernel/io/requests.h"
#include "kernel/services.h"
#include "knowledge/target_knowledge.h"
#include "runtime/memory.h"

namespace qorn::Xbox {
namespace {

// Floats in guest memory are compared by their bits, so a constant has to match exactly and no
// rounding tolerance can let a different value through.
constexpr std::uint32_t f32_bits(float value) { return std::bit_cast<std::uint32_t>(value); }

constexpr std::uint32_t widescreen_ratio_bits = 0x3FE38E39;   // 16/9
constexpr std::uint32_t widescreen_width_bits = 0x44555555;   // 853.3333
constexpr std::uint32_t ultrawide_ratio_bits = 0x40155555;    // 21/9
constexpr std::uint32_t ultrawide_width_bits = 0x448C0000;    // 1120

// File offset of the 32-bit word that holds the certificate's guest address; it is not the
// certificate's own position.
constexpr std::uint32_t certificate_address_offset = 0x118;
// Just enough for the last field that `register_key_exports` reads: 0xD0 + 16 * 15 + 16 = 464.
constexpr std::uint32_t certificate_bytes = 464;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// `offset` counts from `data`, not from a guest address, and the caller keeps it within the block.
// The copy needs no alignment and stores the value in the host's byte order.
void put_u16(std::uint8_t* data, std::uint32_t offset, std::uint16_t value)
{
    std::memcpy(data + offset, &value, 2);
}

void put_u32(std::uint8_t* data, std::uint32_t offset, std::uint32_t value)
{
    std::memcpy(data + offset, &value, 4);
}

// Makes the path absolute by text alone and leaves symbolic links unresolved. The constructor
// depends on that: it compares the result with the resolved path, and a link already followed here
// would go unnoticed.
std::filesystem::path absolute_storage_root(const std::filesystem::path& directory)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(directory, error);
    if (error)
        throw std::filesystem::filesystem_error("absolute", directory, error);
    absolute = absolute.lexically_normal();
    // "a/b/" normalises to "a/b/"; the canonical form that it is compared with has no
    // trailing separator.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return absolute;
}

// Host errors of a status query that mean "there is no such file".
bool names_missing_file(const std::error_code& error)
{
    // These count as "absent", which lets `load_save_identity` create a new key. Any other error
    // has to stop the start, or a key that is merely unreachable for the moment would be taken for
    // a missing one.
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
        || error == std::errc::filename_too_long;
}

} // namespace

HostReservation& HostReservation::operator=(HostReservation&& other) noexcept
{
    if (this != &other) {
        // The old range moves into a temporary that is destroyed at the end of this block, after
        // the new range has been taken over. Self-assignment has to skip all this, or the object
        // would give up its own range.
        HostReservation released(std::move(*this));
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::uint32_t GuestAllocation::committed_pages() const
{
    std::uint32_t count = 0;
    // A page state of 0 means reserved but not committed; any other value counts as one committed
    // page.
    for (std::uint32_t state : pages)
        count += state != 0;
    return count;
}

std::uint64_t timestamp_after(std::int64_t elapsed)
{
    constexpr std::uint64_t frequency = 733'333'333;
    constexpr std::uint64_t second = 1'000'000'000;
    const auto d = static_cast<std::uint64_t>(elapsed);
    // Multiplying first would overflow 64 bits after about 25 seconds. Whole seconds are scaled
    // exactly, and the remainder, below 1,000,000,000, gives a product that fits. For 1.5 seconds:
    // 733,333,333 + 366,666,666 = 1,099,999,999.
    return d / second * frequency + d % second * frequency / second;
}

std::int64_t State::steady_now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

State::State(const Xbe& xbe_, Memory& memory_, RamView ram_,
             const std::filesystem::path& disc_image, HostProvider host_,
             const TargetKnowledge& knowledge_)
    : xbe(xbe_), memory(memory_), ram(ram_), host(std::move(host_)), knowledge(knowledge_),
      network_interfaces([] { return host::read_network_interfaces(); }),
      kernel_data(std::make_unique<std::uint8_t[]>(kernel_data_size))
{
    diagnostics.budget = 1'000'000;
    diagnostics.breakpoint_count = 1;
    symbolic_links.emplace("\\??\\D:", "\\Device\\CdRom0");
    // Zero point of both the tick count and the timestamp counter. It has to be set before
    // `register_data_exports`, which already writes a first tick count.
    start_time = steady_now();

    // Comes before any guest access, because the steps below read and patch fixed guest addresses
    // that hold for this one executable only.
    if (ram.size != ram_size_required
        || !matches_target_identity(knowledge.identity, xbe.file.size, xbe.sha256))
        fail("Native Xbox requires the verified image and 64 MiB RAM");

    frame_step = FrameStep{};
    reset_native_hook_state();

    // An empty path starts the run without a disc: `disc` and `disc_file` both stay empty.
    if (!disc_image.empty()) {
        disc.emplace(open_xiso(disc_image));
        verify_default_xbe(*disc, knowledge);
        disc_file = std::make_shared<OpenFile>();
        // The background reads go to the image that was checked, not to whatever the path
        // names by now.
        disc_file->host_handle = host::duplicate(disc->reader.file);
        if (!disc_file->host_handle.is_open())
            fail("Cannot open mounted disc for native asynchronous reads");
    }

    storage_root = absolute_storage_root(host.storage_directory.empty()
                                             ? std::filesystem::path(save_storage_output.path)
                                             : host.storage_directory);
    {
        std::error_code error;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(storage_root, error);
        if (error)
            throw std::filesystem::filesystem_error("weakly_canonical", storage_root, error);
        // If an existing component of the path is a link, the resolved path differs from the
        // textual one and the start is refused. The folders are created only after this, so
        // nothing is made behind a link.
        if (canonical != storage_root)
            fail("Native storage path crosses a reparse point");
        for (const char* folder : {"TDATA", "UDATA"}) {
            std::filesystem::create_directories(storage_root / folder, error);
            if (error)
                throw std::filesystem::filesystem_error("create_directories",
                                                        storage_root / folder, error);
        }
    }

    // Added in 64 bits, so a base and size whose sum passes 4 GiB cannot wrap to a small value and
    // slip past the check below.
    const std::uint64_t image_top = std::uint64_t{xbe.base_address} + xbe.image_size;
    // The RAM views above the image must hold at least one page, and the 0x80000000 view
    // must stay clear of the kernel's own block; both follow from an image end inside RAM.
    if (image_top >= 0xFFFFF001 || round_up(image_top, page_size) >= ram.size)
        fail("Invalid guest allocation alignment or size");
    // The cast loses nothing, since the check has just placed the rounded end below the size of
    // RAM.
    image_end = static_cast<std::uint32_t>(round_up(image_top, page_size));
    memory.map_guest_mappings(kernel_data_address, {kernel_data.get(), kernel_data_size});
    // Both upper views share these host bytes with the plain RAM mapping, so a write through one
    // address shows at the others. The image itself is left out of them.
    const std::span<std::uint8_t> upper_ram(ram.host + image_end, ram.size - image_end);
    memory.map_guest_mappings(0x80000000 + image_end, upper_ram);
    memory.map_guest_mappings(0xF0000000 + image_end, upper_ram);

    check_display_constants(host.ultrawide);

    performance_frequency = 1'000'000'000;

    // `kernel_entry` and the two callbacks below cast this pointer back to `State`, so the object
    // must stay at its address for as long as the bindings are in use.
    bindings.context = this;
    clock.context = this;
    clock.read = &State::read_timestamp_counter;
    bindings.publish_memory = &State::publish_memory;
    bind_kernel_handlers(bindings);

    initialise_section_reference_counts();

    const std::uint32_t gdt = allocate_ram_range(64, page_size, protection_read_write, 0, 0,
                                                 0xFFFFFFFF);
    if (gdt == 0)
        fail("Cannot allocate the guest descriptor table");
    // `allocate_ram_range` returns a RAM offset; setting the top bit turns it into the address in
    // the 0x80000000 view. The host pointer below needs the plain offset.
    gdt_address = gdt | 0x80000000;
    std::uint8_t* table = ram.host + gdt;
    const std::uint64_t code = 0x00CF9B000000FFFF;
    const std::uint64_t data = 0x00CF93000000FFFF;
    // Descriptors are 8 bytes each, so code lands in entry 1 (selector 8) and data in entry 2
    // (selector 16). Entry 0 is skipped because x86 reserves it as the null descriptor.
    std::memcpy(table + 8, &code, 8);
    std::memcpy(table + 16, &data, 8);

    write_kernel_data_headers();
    // Must run before the exports are registered. It gives every import slot a per-ordinal
    // address, and the registration then overwrites the slots of data exports with real data
    // addresses; the other way round those would be lost.
    bind_kernel_imports();
    register_data_exports();

    std::array<std::uint8_t, 32> key{};
    // Needs `storage_root` and its folders in place, since the key file lives there. The local
    // copy is cleared once the exports have been derived from it.
    load_save_identity(key);
    register_key_exports(key);
    std::memset(key.data(), 0, key.size());

    write_event_line(fmt::format("{{\"type\":\"storage_ready\",\"root\":{}}}",
                                 json_escape(path_to_utf8(storage_root))));
}

std::uint64_t State::system_time() const
{
    return time_source.system ? time_source.system() : host::current_system_time();
}

// Releases the users of guest memory by hand instead of leaving them to member destruction, which
// runs only after this body, when the virtual ranges are already unmapped. The interpreter goes
// before the renderer it draws with, and background file transfers are cancelled before their
// buffers can disappear.
State::~State()
{
    stop_observing_screen_primitives(*this);
    gpu.reset();
    owned_renderer.reset();
    audio_engine.reset();
    cancel_async_file_requests(*this);

    // Guest addresses must never outlive the host memory behind them: a mapping that cannot
    // be taken back leaves no way to continue safely.
    try {
        // Only virtual allocations have a mapping of their own to take back; the others lie inside
        // the RAM that the runner handed over.
        for (auto& [start, allocation] : allocations) {
            if (allocation.is_virtual())
                memory.unmap_dynamic_guest(start, allocation.size);
        }
    } catch (...) {
        std::terminate();
    }

    // Parked guest fibers are freed as they stand: the run has ended, and threads that
    // could still unwind were unwound by the scheduler.
    for (const auto& thread : threads) {
        if (thread->fiber != nullptr)
            host::delete_fiber(thread->fiber);
        thread->fiber = nullptr;
    }
    if (converted_to_fiber)
        host::convert_fiber_to_thread();
}

void destroy_state_object(State* state) { delete state; }

void State::check_display_constants(bool ultrawide)
{
    if (memory.load<std::uint32_t>(widescreen_ratio_address) != widescreen_ratio_bits
        || memory.load<std::uint32_t>(widescreen_width_address) != widescreen_width_bits)
        fail("Original widescreen constants do not match the supported game");
    // Each record is checked at four offsets. For the 640 canvas these are 640 at +0, 853.3333 at
    // +8, 624 at +24 and 320 at +32.
    const float widths[3] = {853.3333f, 640.0f, 853.3333f};
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t record = ui_canvas_records[i];
        const float w = widths[i];
        if (memory.load<std::uint32_t>(record + 0) != f32_bits(w)
            || memory.load<std::uint32_t>(record + 8) != f32_bits(853.3333f)
            || memory.load<std::uint32_t>(record + 24) != f32_bits(w - 16.0f)
            || memory.load<std::uint32_t>(record + 32) != f32_bits(w * 0.5f))
            fail("Original UI canvas does not match the supported game");
    }
    // Patching starts only after every check has passed, so a mismatch leaves the guest's
    // constants untouched.
    apply_ui_canvas(memory, ultrawide);
    if (ultrawide) {
        memory.store<std::uint32_t>(widescreen_ratio_address, ultrawide_ratio_bits);
        memory.store<std::uint32_t>(widescreen_width_address, ultrawide_width_bits);
    }
}

void State::initialise_section_reference_counts()
{
    // Two passes are needed because neighbouring sections can share a page counter. If two
    // preloaded sections share one, the second pass brings it to 2; clearing and counting in a
    // single pass would wipe the first section's share and end at 1.
    for (const XbeSection& section : xbe.sections) {
        const bool preload = (section.flags & xbe_section_preload) != 0;
        memory.store<std::uint32_t>(section.header_address + 24, preload ? 1 : 0);
        for (std::uint32_t counter : {section.head_page_reference, section.tail_page_reference}) {
            // A counter address of 0 means that the section has none.
            if (counter != 0)
                memory.store<std::uint16_t>(counter, 0);
        }
    }
    for (const XbeSection& section : xbe.sections) {
        if ((section.flags & xbe_section_preload) == 0)
            continue;
        for (std::uint32_t counter : {section.head_page_reference, section.tail_page_reference}) {
            if (counter != 0)
                memory.store<std::uint16_t>(
                    counter, static_cast<std::uint16_t>(memory.load<std::uint16_t>(counter) + 1));
        }
    }
}

void State::write_kernel_data_headers()
{
    // Lays out the headers of a small PE image with a single section. The block was allocated
    // zeroed, so only non-zero fields are written; the word at 0x3C gives the offset of the header
    // at 0x100.
    std::uint8_t* module = kernel_data.get();
    put_u16(module, 0x000, 0x5A4D);
    put_u32(module, 0x03C, 0x100);
    put_u32(module, 0x100, 0x00004550);
    put_u16(module, 0x104, 0x014C);
    put_u16(module, 0x106, 1);
    put_u16(module, 0x114, 0xE0);
    put_u16(module, 0x118, 0x010B);
    put_u32(module, 0x134, kernel_data_address);
    put_u32(module, 0x138, 0x1000);
    put_u32(module, 0x13C, 0x200);
    put_u32(module, 0x150, kernel_data_size);
    put_u32(module, 0x154, 0x1000);
    std::memcpy(module + 0x1F8, ".data", 5);
    // 0xF000 bytes from 0x1000 fill the 0x10000-byte module exactly. Exports start at 0x1000 too,
    // the initial `kernel_data_cursor`, so they never overwrite these headers.
    put_u32(module, 0x200, 0xF000);
    put_u32(module, 0x204, 0x1000);
    put_u32(module, 0x21C, 0xC0000040);
}

void State::bind_kernel_imports()
{
    // Gives each ordinal its own address, 16 bytes apart, from which the ordinal can be worked out
    // again. Ordinal 327 becomes 0xFFF01470.
    for (const XbeKernelImport& import : xbe.kernel_imports)
        memory.store<std::uint32_t>(import.slot_address, 0xFFF00000 + 16 * import.ordinal);
}

std::uint32_t State::register_kernel_data_exports(std::uint32_t ordinal, std::uint32_t size)
{
    // From this value on, adding 15 for the alignment below would wrap around to 0.
    if (kernel_data_cursor >= 0xFFFFFFF1)
        fail("Invalid guest allocation alignment or size");
    // Each export starts on a 16-byte boundary: after 8 bytes at 0x1000 the cursor is 0x1008, and
    // the next export goes to 0x1010.
    kernel_data_cursor = (kernel_data_cursor + 15) & ~std::uint32_t{15};
    // The first test keeps the subtraction from going below zero, and subtracting instead of
    // adding `size` avoids an overflow for large sizes.
    if (kernel_data_cursor > kernel_data_size || kernel_data_size - kernel_data_cursor < size)
        fail("Native kernel data exceeds its module");
    const std::uint32_t address = kernel_data_address + kernel_data_cursor;
    kernel_data_cursor += size;
    // Ordinal 0 only reserves space, as for the shutdown list head. For others the loop patches
    // every matching slot; an ordinal the game does not import still gets its space and address.
    if (ordinal != 0) {
        for (const XbeKernelImport& import : xbe.kernel_imports) {
            if (import.ordinal == ordinal)
                memory.store<std::uint32_t>(import.slot_address, address);
        }
    }
    return address;
}

void State::register_data_exports()
{
    std::uint8_t* module = kernel_data.get();
    auto at = [&](std::uint32_t address) { return address - kernel_data_address; };

    const std::uint32_t version = register_kernel_data_exports(324, 8);
    put_u16(module, at(version) + 0, 1);
    put_u16(module, at(version) + 2, 0);
    put_u16(module, at(version) + 4, 5838);
    put_u16(module, at(version) + 6, 0);
    register_kernel_data_exports(322, 8);
    // Has to be known before `refresh_tick_count` runs at the end of this method, because that
    // derives its write position from it.
    tick_count_address = register_kernel_data_exports(156, 4);
    register_kernel_data_exports(164, 4);
    put_u32(module, at(register_kernel_data_exports(356, 4)), 6);
    shutdown_list_head = register_kernel_data_exports(0, 8);
    // Both links point at the head itself, which is how an empty doubly linked list looks to the
    // guest.
    put_u32(module, at(shutdown_list_head), shutdown_list_head);
    put_u32(module, at(shutdown_list_head) + 4, shutdown_list_head);
    thread_type_address = register_kernel_data_exports(259, 28);
    event_type_address = register_kernel_data_exports(16, 28);
    semaphore_type_address = register_kernel_data_exports(21, 28);
    file_type_address = register_kernel_data_exports(71, 28);

    const std::uint32_t image_name = register_kernel_data_exports(326, 64);
    static constexpr std::string_view name = "\\Device\\CdRom0\\default.xbe";
    // A counted string: length without the terminator (26), capacity with it (27), then the guest
    // address of the text, 8 bytes further on. The terminator is already there because the block
    // starts zeroed.
    put_u16(module, at(image_name), static_cast<std::uint16_t>(name.size()));
    put_u16(module, at(image_name) + 2, static_cast<std::uint16_t>(name.size() + 1));
    put_u32(module, at(image_name) + 4, image_name + 8);
    std::memcpy(module + at(image_name) + 8, name.data(), name.size());

    refresh_tick_count();
}

void State::load_save_identity(std::array<std::uint8_t, 32>& key)
{
    const std::filesystem::path path = storage_root / "storage.key";
    std::error_code error;
    // Looks at the entry itself without following it. The `exists` query below does follow links,
    // so it could not tell a link from a plain file.
    const std::filesystem::file_status link = std::filesystem::symlink_status(path, error);
    if (!error && std::filesystem::is_symlink(link))
        fail("Native save identity is a reparse point");
    const bool present = std::filesystem::exists(path, error);
    if (error && !names_missing_file(error))
        throw std::filesystem::filesystem_error("exists", path, error);
    if (!present) {
        std::array<std::uint8_t, 32> fresh{};
        if (!host::fill_random(fresh))
            fail("Cannot create native save identity");
        // Saves are signed with this key: it must survive a power loss right after the first
        // run, and it is nobody else's to read.
        publish_output_file(path, fresh, false, true, true);
        std::memset(fresh.data(), 0, fresh.size());
    }
    // A key just created is read back from disk as well, so both paths use what was really stored
    // and pass the same size check.
    FileReader reader = open_input_file(path);
    if (reader.size != key.size())
        fail("Invalid storage.key; preserve it with your saves");
    read_file_into(reader, 0, key);
}

void State::register_key_exports(const std::array<std::uint8_t, 32>& key)
{
    std::uint8_t* module = kernel_data.get();
    auto at = [&](std::uint32_t address) { return address - kernel_data_address; };

    // The first 16 bytes of the key are exported as they are; the last 16 serve only as the
    // signing key for the derived exports below.
    const std::uint32_t hd_key = register_kernel_data_exports(323, 16);
    std::memcpy(module + at(hd_key), key.data(), 16);

    const std::vector<std::uint8_t> field = read_file_range(xbe.file, certificate_address_offset, 4);
    const std::uint32_t certificate_address = read_binary_u32(field, 0);
    std::vector<std::uint8_t> certificate(certificate_bytes);
    read_file_into(xbe.file, xbe_section_for_address(xbe, certificate_address, certificate_bytes), certificate);

    const std::span<const std::uint8_t> signing_key(key.data() + 16, 16);
    auto derive = [&](std::uint32_t address, std::uint32_t certificate_offset) {
        // The digest is 20 bytes long and the export keeps the first 16. The same key file and
        // certificate therefore give the same keys on every run.
        const Sha1Digest digest = hmac_sha1(
            signing_key, std::span<const std::uint8_t>(certificate.data() + certificate_offset, 16),
            {});
        std::memcpy(module + at(address), digest.data(), 16);
    };
    derive(register_kernel_data_exports(325, 16), 0xC0);
    derive(register_kernel_data_exports(353, 16), 0xB0);
    // Sixteen keys of 16 bytes fill the 256 reserved. The last reads the certificate from 0x1C0 up
    // to 0x1D0, exactly its end.
    const std::uint32_t alternates = register_kernel_data_exports(354, 256);
    for (std::uint32_t i = 0; i < 16; ++i)
        derive(alternates + 16 * i, 0xD0 + 16 * i);
}

void State::enter_service(std::uint32_t ordinal)
{
    // `ordinal` indexes an array of 512 counters, so it has to be below 512.
    ++call_counts[ordinal];
    refresh_tick_count();
}

void State::refresh_tick_count()
{
    const auto elapsed = static_cast<std::uint64_t>(now() - start_time);
    // The 32-bit count wraps to 0 after about 49.7 days.
    const auto milliseconds = static_cast<std::uint32_t>(elapsed / 1'000'000);
    // Written straight into the host copy of the export, where the guest can read it without a
    // service call. The value moves only when this method runs, so between services it stands
    // still.
    std::memcpy(kernel_data.get() + (tick_count_address - kernel_data_address), &milliseconds, 4);
}

std::uint64_t State::read_timestamp_counter(void* context)
{
    const State& state = *static_cast<const State*>(context);
    return timestamp_after(state.now() - state.start_time);
}

void State::publish_memory(void* context)
{
    // The fence comes before the callback, so that this thread's earlier memory writes are ordered
    // ahead of whatever the host does in response.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    State& state = *static_cast<State*>(context);
    if (state.host.memory_published)
        state.host.memory_published();
}

} // namespace qorn::Xbox
