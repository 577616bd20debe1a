/*
 * Feeds one arbitrary input to a reader and then uses what the reader accepted, so that a wrong
 * acceptance shows up as well as a wrong refusal. The three check functions run parsing and the
 * follow-up use inside one try block; an exception from either goes to classify, which returns the
 * message of a legitimate refusal and throws ParserInputFault for anything else. A fault raised
 * inside the block takes the same route, and refusal_text passes it on instead of treating it as a
 * refusal. The exact and prefix lists are therefore the contract: a reader message that is
 * reworded must be changed here too. The seed functions at the end build well-formed inputs to
 * start from.
 */
#include "support/parser_inputs.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

#include "audio/rolling_recordings.h"
#include "inspection/disc_commands.h"
#include "io/disc_image.h"
#include "io/xbe.h"
#include "io/text.h"
#include "io/xbe_section_loading.h"
#include "knowledge/target_knowledge.h"
#include "support/sound_bank_builder.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// A text shorter than the prefix is handled by substr, which clamps the length, so the comparison
// simply fails.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

[[noreturn]] void fault(const std::string& text)
{
    throw ParserInputFault(text);
}

// A refusal of a read must name a range that leaves the file.
void check_outside_read(std::string_view message, std::uint64_t file_size)
{
    // sscanf needs a terminated string, which a string_view does not promise, hence the copy.
    unsigned long long offset = 0, size = 0;
    if (std::sscanf(std::string(message).c_str(), "Read outside file: offset %llu, size %llu", &offset,
                    &size) != 2)
        fault("malformed refusal: " + std::string(message));
    // Written as a subtraction so that a huge offset plus size cannot wrap. In a file of 100
    // bytes, offset 90 with size 10 lies inside, so refusing it is a fault; size 11 leaves the
    // file and is a proper refusal. A read of size 0 at offset 100 counts as inside.
    if (offset <= file_size && size <= file_size - offset)
        fault("a read inside the file was refused: " + std::string(message));
}

// A file refused as too short must be named and be said to hold what it holds.
void check_too_short(std::string_view message, const std::filesystem::path& file, std::string_view kind,
                     std::uint64_t file_size)
{
    const std::string expected =
        file.string() + " is too short for " + std::string(kind) + ": it holds " + std::to_string(file_size) + " bytes, and ";
    // Equal lengths would mean that nothing follows "and ", so the message would not say what was
    // missing.
    if (!starts_with(message, expected) || message.size() == expected.size())
        fault("malformed refusal: " + std::string(message));
}

// Tries the forms of refusal from the most checkable to the least: a read range and a too-short
// file are verified against file_size, then come whole messages, then prefixes. Throws when none
// fits, so a returned string is an expected refusal.
std::string classify(const std::exception& error, std::uint64_t file_size,
                     std::initializer_list<std::string_view> exact,
                     std::initializer_list<std::string_view> prefixes, const std::filesystem::path& file = {},
                     std::string_view kind = {})
{
    const std::string message = refusal_text(error);
    if (starts_with(message, "Read outside file: ")) {
        check_outside_read(message, file_size);
        return message;
    }
    // A caller that passes no kind gets no too-short form; such a message then has to match one of
    // the lists or is a fault.
    if (!kind.empty() && message.find(" is too short for ") != std::string::npos) {
        check_too_short(message, file, kind, file_size);
        return message;
    }
    if (std::find(exact.begin(), exact.end(), message) != exact.end())
        return message;
    // The detail after these prefixes must be exactly eight characters long, the width of a 32-bit
    // address in hexadecimal. expect_refusal is looser and takes a detail of any length.
    for (std::string_view prefix : prefixes)
        if (starts_with(message, prefix) && message.size() == prefix.size() + 8)
            return message;
    fault("unexpected refusal: " + message);
}

// Runs on an executable that parse_xbe accepted. A runtime_error thrown in here still reaches
// classify, so later steps may refuse the input, but only with a listed message.
void exercise_xbe(const Xbe& xbe, std::span<const std::uint8_t> bytes)
{
    for (const XbeSection& section : xbe.sections) {
        // Only the smaller of the two sizes has file bytes behind it. The seed's .data section has
        // a virtual size of 0x1000 and 8 raw bytes, so 8 bytes are looked up.
        const std::uint32_t backed = std::min(section.virtual_size, section.raw_size);
        if (xbe_section_for_address(xbe, section.virtual_address, backed) + backed > xbe.file.size)
            fault("a section's backed bytes lie past the file");
    }
    if (xbe_section_for_address(xbe, xbe.entry_point, 1) >= xbe.file.size)
        fault("the entry point lies past the file");
    for (const XbeKernelImport& import : xbe.kernel_imports)
        if (import.ordinal < 1 || import.ordinal > 511)
            fault("a kernel import outside 1 to 511");

    // The image size comes from the input, so the limit bounds the allocation below. Executables
    // with non-kernel imports are not loaded either; both count as accepted at this point.
    if (xbe.image_size > (16u << 20) || xbe.non_kernel_imports != 0)
        return;
    // The knowledge is derived from these same bytes, so that a mutated executable can be loaded
    // as the expected target.
    const TargetKnowledge knowledge = knowledge_for_executable(bytes);
    // Guest memory of the image alone; anything outside it is a guest memory fault.
    std::vector<std::uint8_t> image(xbe.image_size);
    load_xbe_sections(xbe, image, true, knowledge);
    if (!std::equal(image.begin(), image.begin() + xbe.headers_size, bytes.begin()))
        fault("the loaded headers differ from the file");
    // Bounds are checked by subtraction, as the sum could wrap. With a base of 0x10000 and an
    // image of 0x3000 bytes, address 0x12FFC allows size 4 and refuses size 5. The message thrown
    // is in no list of check_xbe_input, so one that gets there becomes a fault.
    const GuestRange guest = [&](std::uint32_t address, std::uint32_t size) {
        if (address < xbe.base_address || address - xbe.base_address > image.size() ||
            size > image.size() - (address - xbe.base_address))
            throw std::runtime_error("Guest memory access outside the image");
        return std::span(image).subspan(address - xbe.base_address, size);
    };
    for (const XbeSection& section : xbe.sections) {
        // Zero is the success status. A section whose load reports another status is not a fault,
        // but it must not be unloaded.
        if (load_xbe_section(xbe, section.header_address, guest, knowledge) == 0)
            unload_xbe_section(xbe, section.header_address, guest);
    }
}

// Passed by reference through the recursion, so it limits the directories of the whole walk and
// not the depth of one branch.
struct WalkBudget {
    int directories = 256;
};

void walk_directory(DiscImage& image, const DiscEntry& directory, const std::string& path, WalkBudget& budget,
                    std::span<const std::uint8_t> bytes)
{
    // Counts down before the test: the 256th directory brings the budget to 0 and is still walked,
    // the 257th makes it negative and returns.
    if (--budget.directories < 0)
        return;
    // A copy: parsing a further directory may replace the list that the image returned.
    const std::vector<DiscEntry> entries = parse_disc_directory(image, directory);
    for (const DiscEntry& entry : entries) {
        const std::string entry_path = path.empty() ? entry.name : path + "/" + entry.name;
        // The lookup by path must lead back to the same entry. The name is compared byte for byte,
        // so a match that differs only in case is a fault.
        const std::optional<DiscEntry> found = find_disc_entry(image, entry_path);
        if (!found || found->name != entry.name || found->start_sector != entry.start_sector ||
            found->size != entry.size)
            fault("a listed entry is not found again: " + entry_path);
        // Widened before multiplying: sector 0x200000 times 2048 is 2^32, which 32 bits would wrap
        // to 0. The comparison of the first bytes below indexes the input at this offset and
        // relies on the check.
        if (std::uint64_t{entry.start_sector} * 2048 + entry.size > image.reader.size)
            fault("an entry names data past the image: " + entry_path);
        // Stored names may be bytes that are not UTF-8. The listed form has to be valid UTF-8 and
        // still convert back to exactly those bytes.
        const std::string listed = inspection::listed_disc_name(entry.name);
        if (!is_valid_utf8(listed) || inspection::stored_disc_path(listed) != entry.name)
            fault("a listed name does not read back as its stored bytes: " + entry_path);
        if (entry.is_directory()) {
            walk_directory(image, entry, entry_path, budget, bytes);
            continue;
        }
        std::vector<std::uint8_t> head(std::min<std::uint32_t>(entry.size, 64));
        read_disc_file(image, entry, 0, head);
        const std::uint64_t start = std::uint64_t{entry.start_sector} * 2048;
        if (!std::equal(head.begin(), head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start)))
            fault("read bytes differ from the image: " + entry_path);
        // An empty file has no last byte, and size - 1 would wrap to the largest 32-bit value. The
        // byte's value is not compared; the read just has to succeed.
        if (entry.size != 0) {
            std::uint8_t last = 0;
            read_disc_file(image, entry, entry.size - 1, std::span(&last, 1));
        }
    }
}

void exercise_disc_image(DiscImage& image, std::span<const std::uint8_t> bytes)
{
    WalkBudget budget;
    // The walk comes first because it faults on entries that reach past the image, before the
    // executable's bytes are cut out of the input below.
    walk_directory(image, image.root, "", budget, bytes);
    const std::optional<DiscEntry> executable = find_disc_entry(image, "default.xbe");
    // An image without a usable default.xbe, or with one above 1 MiB, is still an accepted image;
    // only the verification is skipped.
    if (!executable || executable->is_directory() || executable->size > (1u << 20))
        return;
    const std::uint64_t start = std::uint64_t{executable->start_sector} * 2048;
    const TargetKnowledge knowledge =
        knowledge_for_executable(bytes.subspan(static_cast<std::size_t>(start), executable->size));
    if (verify_default_xbe(image, knowledge).start_sector != executable->start_sector)
        fault("verification found another default.xbe");
    // The same file must fail against the built-in identity, and with exactly this message.
    // Another runtime_error is rethrown for classify to judge; no exception at all leads to the
    // fault below.
    try {
        verify_default_xbe(image, builtin_target_knowledge());
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()) == "Select the supported US Xbox release of Tumblewick.")
            return;
        throw;
    }
    fault("an executable passed verification against the built-in identity");
}

} // namespace

// A ParserInputFault is thrown again with its message unchanged, so a fault found deep in a check
// survives the outer handlers. system_error derives from runtime_error and needs its own test: a
// failed file operation, including a filesystem_error, is not a refusal.
std::string refusal_text(const std::exception& error)
{
    const std::string message = error.what();
    if (dynamic_cast<const ParserInputFault*>(&error) != nullptr)
        throw ParserInputFault(message);
    if (dynamic_cast<const std::runtime_error*>(&error) == nullptr ||
        dynamic_cast<const std::system_error*>(&error) != nullptr)
        fault("unexpected exception: " + message);
    return message;
}

std::string expect_refusal(const std::exception& error, std::initializer_list<std::string_view> exact,
                           std::initializer_list<std::string_view> prefixes)
{
    const std::string message = refusal_text(error);
    if (std::find(exact.begin(), exact.end(), message) != exact.end())
        return message;
    for (std::string_view prefix : prefixes)
        if (starts_with(message, prefix))
            return message;
    fault("unexpected refusal: " + message);
}

std::string check_xbe_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    try {
        const Xbe xbe = parse_xbe(file);
        exercise_xbe(xbe, bytes);
        return "";
    } catch (const std::exception& error) {
        return classify(error, bytes.size(),
                        {"Not an Xbox executable",
                         "Executable exceeds 64 MiB inspection limit",
                         "Invalid executable header sizes",
                         "Invalid section count",
                         "Section shared-page reference lies outside the executable headers",
                         "Section lies outside the executable image",
                         "Overlapping executable sections",
                         "Section name address overflow",
                         "Unterminated section name",
                         "Truncated certificate",
                         "Invalid Unicode text",
                         "Ambiguous executable address encoding",
                         "No valid executable entry point",
                         "Kernel import table wraps the address space",
                         "Unterminated kernel import table",
                         "Invalid or oversized TLS template",
                         "TLS index lies outside the mapped sections",
                         "TLS callback table wraps the address space",
                         "Unterminated TLS callback table",
                         "Non-kernel imports need loader bindings"},
                        {"Address is not backed by executable data: 0x", "Invalid kernel import at 0x",
                         "Address is not executable code: 0x"},
                        file, "an Xbox executable");
    }
}

std::string check_disc_image_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    try {
        DiscImage image = open_xiso(file);
        exercise_disc_image(image, bytes);
        return "";
    } catch (const std::exception& error) {
        return classify(error, bytes.size(),
                        {"Not an Xbox XISO image", "Truncated binary field", "Truncated directory node",
                         "Invalid directory filename length", "Invalid directory filename",
                         "Duplicate directory filename", "Cyclic or shared directory node",
                         "Directory exceeds 1 MiB inspection limit"},
                        {}, file, "an Xbox disc image");
    }
}

// The bank is served through a callback that knows the true size. The reader must refuse an
// outside read before calling it; if the callback sees one, its fault passes through classify
// unchanged.
std::string check_sound_bank_input(std::span<const std::uint8_t> bytes)
{
    const SoundBankFile bank{bytes.size(), [&](std::uint64_t offset, std::span<std::uint8_t> destination) {
                                 if (offset > bytes.size() || destination.size() > bytes.size() - offset)
                                     fault("a read past the end of the bank was not refused");
                                 std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), destination.size(),
                                             destination.begin());
                             }};
    try {
        const RollingRecordings recordings = read_rolling_recordings(bank);
        for (std::size_t layer = 0; layer < recordings.size(); ++layer) {
            if (recordings[layer].size() != rolling_bank_samples[layer])
                fault("a recording of the wrong length was accepted");
        }
        return "";
    } catch (const std::exception& error) {
        // No file or kind is given, because the bank has no path that a too-short message could
        // name.
        return classify(error, bytes.size(),
                        {"Read outside disc file", "Unexpected allse.acx directory", "Invalid allse.acx entry",
                         "Unexpected rolling recording in allse.acx", "Truncated rolling ADX recording"},
                        {});
    }
}

BuiltXbe seed_xbe()
{
    XbeBuilder builder;
    builder.title = u"Seed";
    builder.sections = {xbe_section(".text", xbe_section_preload | xbe_section_executable,
                                    std::vector<std::uint8_t>(0x80, 0x90)),
                        xbe_section(".data", xbe_section_preload, {1, 2, 3, 4, 5, 6, 7, 8}),
                        xbe_section("late", 0, std::vector<std::uint8_t>(0x20, 0x11))};
    // Far larger than the section's 8 bytes of content, which leaves a tail without file bytes
    // behind it.
    builder.sections[1].virtual_size = 0x1000;
    builder.sections[2].page_counters = true;
    builder.kernel_thunks = {kernel_import(1), kernel_import(156), kernel_import(187), kernel_import(327)};
    // These addresses presume that the builder puts .text one page above the base and .data a page
    // after it. Reordering the sections or growing .text beyond 0x1000 bytes means changing them.
    const std::uint32_t text = builder.base_address + 0x1000;
    const std::uint32_t data = builder.base_address + 0x2000;
    // The range from data to data + 8 is exactly the content of .data, while data + 0x10 falls in
    // its unbacked tail. Both callbacks point into .text, which is marked executable.
    builder.tls = XbeTlsContent{data, data + 8, data + 0x10, 0x20, 0, {text, text + 0x10}};
    return builder.build();
}

BuiltXiso seed_disc_image()
{
    // The names probe lookup and ordering: three differ only in their last letter or in case, and
    // the underscore sorts between the upper-case and lower-case letters, so its place depends on
    // how case is folded. The byte E9 alone is not valid UTF-8, and 3000 bytes need more than one
    // 2048-byte sector.
    XisoBuilder builder;
    builder.add_file("default.xbe", seed_xbe().bytes)
        .add_file("Media/dlg/scn3_e.bin", "dialog")
        .add_file("Media/dlg/SCN4_E.BIN", "more dialog")
        .add_file("Media/Movies/intro.xmv", std::vector<std::uint8_t>(3000, 0x5A))
        .add_file("Media/Movies/intro.xmw", "w")
        .add_file("Media/Movies/Intro.xmx", "x")
        .add_file("Media/Movies/caf\xE9.xmv", "e")
        .add_file("_first", "x")
        .add_directory("Media/empty");
    return builder.build();
}

std::vector<std::uint8_t> seed_sound_bank() { return rolling_sound_bank(); }

} // namespace qorn::test
