// Construction of the kernel state over a synthetic executable, its kernel data module, the
// save identity file, and teardown.
#include <bit>
#include <cstring>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io/sha1.h"
#include "kernel/event_log.h"
#include "kernel/services.h"
#include "support/kernel_state_fixture.h"
#include "runtime/exceptions.h"
#include "support/synthetic_target.h"
#include "support/xiso_builder.h"
#include "support/error_text.h"

namespace qorn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds the kernel state over a generated executable and checks what construction leaves in guest
// memory, in the storage folder and in the state's own fields. Tests change RAM, storage or host
// options before they call build, because the checks and writes they look at happen during
// construction. Refusals are compared as text through message_of, whose fallback "(no error)"
// makes a refusal that did not happen show up as a mismatch. Literal addresses from 0x80010000
// upwards lie in the kernel data module, which several tests read by fixed offsets.
std::string message_of(auto&& action) { return test::error_of(action, "(no error)"); }

// Returns the guest address of the slot, not what the slot holds, so callers load from the result.
// A missing ordinal records a failure without ending the test, and the caller then goes on with
// address 0.
std::uint32_t import_slot(const Xbe& xbe, std::uint32_t ordinal)
{
    for (const XbeKernelImport& import : xbe.kernel_imports) {
        if (import.ordinal == ordinal)
            return import.slot_address;
    }
    ADD_FAILURE() << "no import of ordinal " << ordinal;
    return 0;
}

// Collects event lines while it lives and puts the earlier writer back when destroyed. The
// installed writer captures this object's address, so the object must stay where it was
// constructed.
struct CapturedEvents {
    CapturedEvents()
    {
        previous = Xbox::set_event_line_writer(
            [this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedEvents() { Xbox::set_event_line_writer(std::move(previous)); }
    std::vector<std::string> lines;
    Xbox::EventLineWriter previous;
};

// Copies the bytes out of the host view, so a result can still be compared after guest memory has
// changed.
std::vector<std::uint8_t> guest_bytes(KernelFixture& kernel, std::uint32_t address, std::uint32_t size)
{
    const std::uint8_t* host = kernel.memory->access(address, size);
    return {host, host + size};
}

TEST(KernelState, BuildsTheKernelDataModuleAndBindsTheImportSlots)
{
    KernelFixture kernel;
    // Has to exist before build, since the storage_ready line is emitted during construction.
    CapturedEvents events;
    Xbox::State& state = kernel.build();

    EXPECT_FALSE(state.disc.has_value());
    EXPECT_EQ(state.disc_file, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(kernel.storage / "TDATA"));
    EXPECT_TRUE(std::filesystem::is_directory(kernel.storage / "UDATA"));
    EXPECT_EQ(state.image_end, 0x004B8000u);

    // Module headers, read through the guest's own view.
    EXPECT_EQ(kernel.memory->load<std::uint16_t>(0x80010000), 0x5A4D);
    // The word at 0x3C is the offset of the PE signature, hence 0x80010100. The optional header
    // starts 24 bytes later at 0x80010118, which puts the image base, 28 bytes in, at 0x80010134
    // and the image size, 56 bytes in, at 0x80010150.
    EXPECT_EQ(kernel.load32(0x8001003C), 0x100u);
    EXPECT_EQ(kernel.load32(0x80010100), 0x00004550u);
    EXPECT_EQ(kernel.load32(0x80010134), 0x80010000u);
    EXPECT_EQ(kernel.load32(0x80010150), 0x10000u);
    // The section table follows the 0xE0-byte optional header: 0x118 + 0xE0 = 0x1F8. The name is
    // padded with zeros to eight bytes, so the string ends inside the field. The flags lie 36
    // bytes into the entry, at 0x21C, and mark readable, writable initialised data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kernel.memory->access(0x800101F8, 8))), ".data");
    EXPECT_EQ(kernel.load32(0x8001021C), 0xC0000040u);

    // Exports on 16-byte boundaries in their fixed order.
    EXPECT_EQ(state.tick_count_address, 0x80011020u);
    EXPECT_EQ(state.shutdown_list_head, 0x80011050u);
    // Both links of the list head point at the head itself, which is how an empty circular list
    // looks.
    EXPECT_EQ(kernel.load32(0x80011050), 0x80011050u);
    EXPECT_EQ(kernel.load32(0x80011054), 0x80011050u);
    EXPECT_EQ(state.thread_type_address, 0x80011060u);
    EXPECT_EQ(state.event_type_address, 0x80011080u);
    EXPECT_EQ(state.semaphore_type_address, 0x800110A0u);
    EXPECT_EQ(state.file_type_address, 0x800110C0u);
    EXPECT_EQ(kernel.load32(0x80011000), 0x00000001u);
    EXPECT_EQ(kernel.load32(0x80011004), 5838u);
    EXPECT_EQ(kernel.load32(0x80011040), 6u);

    // A data import's slot receives the address of the exported data, not its value.
    EXPECT_EQ(kernel.load32(import_slot(*kernel.xbe, 156)), 0x80011020u);
    EXPECT_EQ(kernel.load32(import_slot(*kernel.xbe, 326)), 0x800110E0u);
    EXPECT_EQ(kernel.load32(import_slot(*kernel.xbe, 323)), 0x80011120u);
    EXPECT_EQ(kernel.load32(import_slot(*kernel.xbe, 325)), 0x80011130u);
    EXPECT_EQ(kernel.load32(import_slot(*kernel.xbe, 354)), 0x80011150u);
    // The marker is 0xFFF00000 plus 16 times the ordinal, so ordinal 1 gives 0xFFF00010 and
    // ordinal 187 gives 0xFFF00BB0.
    EXPECT_EQ(kernel.load32(import_slot(*kernel.xbe, 1)), 0xFFF00010u);
    // A bound handler has no data: its slot holds the marker like any other.
    EXPECT_EQ(kernel.load32(import_slot(*kernel.xbe, 187)), 0xFFF00000u + 16 * 187);

    const std::uint32_t image_name = kernel.load32(import_slot(*kernel.xbe, 326));
    // A counted string: the length 26 leaves out the terminator, the capacity 27 includes it. The
    // text pointer is at offset 4, and the text follows directly after the 8-byte header.
    EXPECT_EQ(kernel.memory->load<std::uint16_t>(image_name), 26);
    EXPECT_EQ(kernel.memory->load<std::uint16_t>(image_name + 2), 27);
    const std::uint32_t text = kernel.load32(image_name + 4);
    EXPECT_EQ(text, image_name + 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kernel.memory->access(text, 27))),
              "\\Device\\CdRom0\\default.xbe");

    // The descriptor table: RAM at its 0x80000000 view, flat code and data segments.
    EXPECT_EQ(state.gdt_address & 0x80000FFF, 0x80000000u);
    // Entries are eight bytes each, with entry 0 as the null descriptor. Limit 0xFFFFF counted in
    // 4 KiB pages from base 0 covers the full 4 GiB; the access bytes 0x9B and 0x93 make entry 1
    // code and entry 2 writable data.
    EXPECT_EQ(kernel.load32(state.gdt_address + 8), 0x0000FFFFu);
    EXPECT_EQ(kernel.load32(state.gdt_address + 12), 0x00CF9B00u);
    EXPECT_EQ(kernel.load32(state.gdt_address + 20), 0x00CF9300u);
    EXPECT_EQ(kernel.load32(state.gdt_address), 0u);

    ASSERT_EQ(events.lines.size(), 1u);
    EXPECT_EQ(events.lines[0], "{\"type\":\"storage_ready\",\"root\":\"" + kernel.storage.string() + "\"}");
}

TEST(KernelState, MountsADiscWithTheSupportedExecutable)
{
    KernelFixture kernel;
    // The disc carries the same executable bytes that the fixture was built from; the second image
    // below is also well formed but has other content under that name.
    const std::filesystem::path image =
        XisoBuilder().add_file("default.xbe", kernel.built.bytes).add_file("media/a.bin", "a").build().write(kernel.folder / "game.iso");
    Xbox::State& state = kernel.build({}, image);
    ASSERT_TRUE(state.disc.has_value());
    ASSERT_NE(state.disc_file, nullptr);
    EXPECT_TRUE(state.disc_file->host_handle.is_open());
    EXPECT_EQ(state.symbolic_links.at("\\??\\D:"), "\\Device\\CdRom0");

    KernelFixture other;
    const std::filesystem::path wrong =
        XisoBuilder().add_file("default.xbe", "not the game").build().write(other.folder / "game.iso");
    EXPECT_EQ(message_of([&] { other.build({}, wrong); }), "Select the supported US Xbox release of Tumblewick.");
    // The disc is refused before any storage is created, so a wrong choice leaves no folder behind
    // on the host.
    EXPECT_FALSE(std::filesystem::exists(other.storage));
}

TEST(KernelState, DerivesTheGuestKeysFromTheSaveIdentity)
{
    KernelFixture kernel;
    Xbox::State& state = kernel.build();
    const std::vector<std::uint8_t> key = read_file(kernel.storage / "storage.key");
    // The first 16 bytes are published to the guest unchanged, and the last 16 serve only as the
    // signing key for the derived keys.
    ASSERT_EQ(key.size(), 32u);

    struct stat info {};
    ASSERT_EQ(::stat((kernel.storage / "storage.key").c_str(), &info), 0);
    // The mask drops the file type bits; what remains must give read and write to the owner and
    // nothing to anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(guest_bytes(kernel, 0x80011120, 16), std::vector<std::uint8_t>(key.begin(), key.begin() + 16));
    const std::span<const std::uint8_t> signing(key.data() + 16, 16);
    // HMAC-SHA1 yields 20 bytes, of which the guest keys keep the first 16.
    auto derived = [&](std::span<const std::uint8_t> field) {
        const Sha1Digest digest = hmac_sha1(signing, field, {});
        return std::vector<std::uint8_t>(digest.begin(), digest.begin() + 16);
    };
    // The expected values start from the key fields of a freshly made builder, so this function
    // has to return the same fields on each call.
    const XbeBuilder builder = kernel_fixture_executable();
    EXPECT_EQ(guest_bytes(kernel, 0x80011130, 16), derived(builder.signature_key));
    EXPECT_EQ(guest_bytes(kernel, 0x80011140, 16), derived(builder.lan_key));
    // Sixteen keys of 16 bytes each fill 0x80011150 up to 0x80011250.
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(guest_bytes(kernel, 0x80011150 + 16 * i, 16), derived(builder.alternate_signature_keys[i]));
    (void)state;

    // A second run over the same storage keeps the identity and so the same keys.
    const std::vector<std::uint8_t> first_keys = guest_bytes(kernel, 0x80011120, 0x130);
    // This fixture has its own RAM and shares only the storage folder, so equal keys can come only
    // from the saved file.
    KernelFixture again;
    again.build(provider([&](Xbox::HostProvider& h) { h.storage_directory = kernel.storage; }));
    EXPECT_EQ(read_file(kernel.storage / "storage.key"), key);
    EXPECT_EQ(guest_bytes(again, 0x80011120, 0x130), first_keys);
}

TEST(KernelState, RefusesAMalformedSaveIdentityAndLeavesIt)
{
    // One byte short, one byte long, and empty: an empty file counts as malformed, not as a
    // missing one to be created.
    for (std::size_t size : {0u, 31u, 33u}) {
        KernelFixture kernel;
        std::filesystem::create_directories(kernel.storage);
        const std::vector<std::uint8_t> bytes(size, 0x5A);
        write_file(kernel.storage / "storage.key", bytes);
        EXPECT_EQ(message_of([&] { kernel.build(); }),
                  "Invalid storage.key; preserve it with your saves")
            << size;
        // The file must survive the refusal byte for byte, because other bytes would give other
        // derived keys.
        EXPECT_EQ(read_file(kernel.storage / "storage.key"), bytes);
    }
}

TEST(KernelState, RefusesLinksInTheStoragePath)
{
    KernelFixture kernel;
    const std::filesystem::path real = kernel.folder / "real";
    std::filesystem::create_directories(real);
    std::filesystem::create_directory_symlink(real, kernel.folder / "link");
    // The link is a parent of the requested folder, not its last part, so checking the final
    // component alone would miss it. The empty target shows that nothing was created through the
    // link.
    EXPECT_EQ(message_of([&] { kernel.build(provider([&](Xbox::HostProvider& h) { h.storage_directory = kernel.folder / "link" / "user"; })); }),
              "Native storage path crosses a reparse point");
    EXPECT_TRUE(std::filesystem::is_empty(real));

    KernelFixture linked_key;
    std::filesystem::create_directories(linked_key.storage);
    // The target holds the right number of bytes, so the link itself is the only reason left for a
    // refusal.
    write_file(linked_key.folder / "elsewhere.key", std::vector<std::uint8_t>(32, 1));
    std::filesystem::create_symlink(linked_key.folder / "elsewhere.key", linked_key.storage / "storage.key");
    EXPECT_EQ(message_of([&] { linked_key.build(); }), "Native save identity is a reparse point");
}

TEST(KernelState, RefusesAnythingButTheSupportedTargetIn64MiB)
{
    KernelFixture wrong_ram;
    wrong_ram.ram.resize(2 * Xbox::ram_size_required);
    // Resizing may move the vector's storage, so the guest memory has to be made again over the
    // new span. The state is then constructed directly with the doubled RAM.
    wrong_ram.memory = std::make_unique<Memory>(0, std::span(wrong_ram.ram));
    EXPECT_EQ(message_of([&] {
                  Xbox::State state(*wrong_ram.xbe, *wrong_ram.memory,
                                    {wrong_ram.ram.data(), wrong_ram.ram.size()}, {},
                                    provider([&](Xbox::HostProvider& h) { h.storage_directory = wrong_ram.storage; }),
                                    wrong_ram.knowledge);
              }),
              "Native Xbox requires the verified image and 64 MiB RAM");

    KernelFixture other_identity;
    // Expects the identity of a three-byte file, so the fixture's executable no longer matches
    // although the RAM size is right.
    other_identity.knowledge = knowledge_for_executable(std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(message_of([&] { other_identity.build(); }),
              "Native Xbox requires the verified image and 64 MiB RAM");
    EXPECT_FALSE(std::filesystem::exists(other_identity.storage));
}

TEST(KernelState, ChecksTheGameDisplayConstants)
{
    struct Case {
        std::uint32_t address;
        const char* message;
    };
    // Two single constants, then one field from each of three records that lie 40 bytes apart, at
    // offsets 0, 24 and 32.
    const Case cases[] = {
        {0x00402428, "Original widescreen constants do not match the supported game"},
        {0x0040242C, "Original widescreen constants do not match the supported game"},
        {0x004B62C0, "Original UI canvas does not match the supported game"},
        {0x004B62E8 + 24, "Original UI canvas does not match the supported game"},
        {0x004B6310 + 32, "Original UI canvas does not match the supported game"},
    };
    for (const Case& c : cases) {
        KernelFixture kernel;
        // Flips only the lowest bit, so a comparison with any tolerance would let the change
        // through.
        kernel.store32(c.address, kernel.load32(c.address) ^ 1);
        EXPECT_EQ(message_of([&] { kernel.build(); }), c.message) << std::hex << c.address;
    }
}

TEST(KernelState, UltrawideRewritesTheConstantsAndCanvas)
{
    KernelFixture kernel;
    kernel.build(provider([&](Xbox::HostProvider& h) { h.ultrawide = true; }));
    // As floats the two constants are 7/3, rounded to single precision, and 1120.
    EXPECT_EQ(kernel.load32(0x00402428), 0x40155555u);
    EXPECT_EQ(kernel.load32(0x0040242C), 0x448C0000u);
    const float widths[3] = {1120.0f, 840.0f, 1120.0f};
    for (int i = 0; i < 3; ++i) {
        // Offset 8 holds 1120 in every record, while offsets 24 and 32 follow the record's own
        // width: the 840 record gets 824 and 420.
        const std::uint32_t record = 0x004B62C0 + 40 * i;
        EXPECT_EQ(std::bit_cast<float>(kernel.load32(record)), widths[i]);
        EXPECT_EQ(std::bit_cast<float>(kernel.load32(record + 8)), 1120.0f);
        EXPECT_EQ(std::bit_cast<float>(kernel.load32(record + 24)), widths[i] - 16.0f);
        EXPECT_EQ(std::bit_cast<float>(kernel.load32(record + 32)), widths[i] * 0.5f);
    }
}

TEST(KernelState, InitialisesSectionReferenceCounts)
{
    KernelFixture kernel;
    const XbeLayout& layout = kernel.built.layout;
    // Garbage where the kernel must write, so that every write shows.
    for (std::size_t i = 0; i < 4; ++i)
        kernel.store32(kernel.xbe->sections[i].header_address + 24, 0x77);
    // Section 1 has to end with page counters of 1 and section 3 with 0. Starting from 9 shows
    // that the counters are set and not added to, which would give 10 and 9.
    for (std::size_t i : {1u, 3u}) {
        kernel.memory->store<std::uint16_t>(layout.head_page_references[i], 9);
        kernel.memory->store<std::uint16_t>(layout.tail_page_references[i], 9);
    }
    kernel.build();
    EXPECT_EQ(kernel.load32(kernel.xbe->sections[1].header_address + 24), 1u);
    EXPECT_EQ(kernel.load32(kernel.xbe->sections[3].header_address + 24), 0u);
    EXPECT_EQ(kernel.memory->load<std::uint16_t>(layout.head_page_references[1]), 1);
    EXPECT_EQ(kernel.memory->load<std::uint16_t>(layout.tail_page_references[1]), 1);
    EXPECT_EQ(kernel.memory->load<std::uint16_t>(layout.head_page_references[3]), 0);
    EXPECT_EQ(kernel.memory->load<std::uint16_t>(layout.tail_page_references[3]), 0);
}

TEST(KernelState, CountsCallsAndTicksFromConstruction)
{
    EXPECT_EQ(Xbox::timestamp_after(0), 0u);
    EXPECT_EQ(Xbox::timestamp_after(1'000'000'000), 733'333'333u);
    // The half second adds 366'666'666 with its fraction dropped, for 1'099'999'999 in all.
    EXPECT_EQ(Xbox::timestamp_after(1'500'000'000), 733'333'333u + 366'666'666u);
    // Hours of run time stay exact where one product would overflow.
    EXPECT_EQ(Xbox::timestamp_after(std::int64_t{30'000} * 1'000'000'000), 30'000ull * 733'333'333u);

    // Both follow the kernel's clock, so a test clock moves them exactly.
    KernelFixture kernel;
    Xbox::State& state = kernel.build();
    // Offset from the start time recorded by build, so the clock can be replaced only afterwards.
    // It stands still at 1.5 s, which makes both readings exact.
    std::int64_t clock = state.start_time + 1'500'000'000;
    state.time_source.steady = [&] { return clock; };
    kernel.store32(guest_scratch, 7);
    kernel.call(289, {guest_scratch + 16, 0});
    // 1'500'000'000 ns are 1500 ms in the guest's tick word, read after one kernel call.
    EXPECT_EQ(kernel.load32(0x80011020), 1500u);
    EXPECT_EQ(state.call_counts[289], 1u);
    EXPECT_EQ(Xbox::State::read_timestamp_counter(&state), 733'333'333u + 366'666'666u);
}

TEST(KernelState, BindsTheHandlerTableAndPublishesMemory)
{
    KernelFixture kernel;
    int published = 0;
    Xbox::State& state = kernel.build(provider([&](Xbox::HostProvider& h) { h.memory_published = [&] { ++published; }; }));
    for (const auto& [ordinal, handler] : Xbox::kernel_handler_table())
        EXPECT_EQ(state.bindings.handlers[ordinal], handler) << ordinal;
    // Named exports without a handler reach a null slot.
    for (std::uint32_t ordinal : {1u, 3u, 8u, 95u, 302u, 360u})
        EXPECT_EQ(state.bindings.handlers[ordinal], nullptr) << ordinal;
    // The callbacks receive their owner as a bare context pointer, so it has to be the address of
    // this very state.
    EXPECT_EQ(state.bindings.context, &state);
    EXPECT_EQ(state.clock.context, &state);
    state.bindings.publish_memory(state.bindings.context);
    // Exactly one means that build did not publish by itself and that the bound callback reached
    // the host's function once.
    EXPECT_EQ(published, 1);
}

TEST(KernelState, TearsDownANeverBootedStateWithItsMappings)
{
    KernelFixture kernel;
    kernel.build();
    const std::uint32_t base_pointer = guest_scratch;
    const std::uint32_t size_pointer = guest_scratch + 4;
    // A base of 0 lets the kernel choose the place; type 0x3000 reserves and commits in one call,
    // and the chosen base is written back to the same word.
    kernel.store32(base_pointer, 0);
    kernel.store32(size_pointer, 0x20000);
    ASSERT_EQ(kernel.call(184, {base_pointer, 0, size_pointer, 0x3000, 4}), 0u);
    ASSERT_FALSE(kernel.memory->dynamic_mappings.empty());
    const std::uint32_t base = kernel.load32(base_pointer);
    EXPECT_NE(kernel.memory->try_access(base, 4), nullptr);

    // The memory object outlives the state, so the state has to take its mappings out as it goes;
    // otherwise the old base would still resolve.
    kernel.state.reset();
    EXPECT_TRUE(kernel.memory->dynamic_mappings.empty());
    EXPECT_EQ(kernel.memory->try_access(base, 4), nullptr);
}

} // namespace
} // namespace qorn::test
