/*
 * Describes an executable as JSON and checks that the section loader places it in memory
 * faithfully. run_inspect_command reports the parsed metadata and recomputes the section digests,
 * whether or not the target is supported. run_check_image_command loads the image twice, first the
 * preloaded sections alone and then all of them, and after each load compares sections, header and
 * TLS directory with the parsed file. A mismatch throws through fail, so a returned check report
 * means that both loads passed.
 */
#include "inspection/executable_report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "io/binary_field.h"
#include "io/digest.h"
#include "io/failure_text.h"
#include "io/file_reader.h"
#include "io/text.h"
#include "io/xbe.h"
#include "knowledge/target_knowledge.h"

namespace qorn::inspection {
namespace {

// Limits how much of a section is held in memory for one comparison.
constexpr std::uint32_t comparison_chunk = 32768;
// Byte offsets into the loaded header. The field at 300 holds a guest address, so check_loaded_tls
// takes the base off before using it.
constexpr std::size_t header_base_offset = 260;
constexpr std::size_t header_tls_offset = 300;

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

const char* boolean(bool value)
{
    return value ? "true" : "false";
}

std::string quoted_address(std::uint32_t address)
{
    return json_escape(hex32(address));
}

// The part of a section that comes from the file. With a virtual size of 0x3000 and a raw size of
// 0x2800, 0x2800 bytes are loaded and the last 0x800 must be zero; raw bytes beyond the virtual
// size are not loaded.
std::uint32_t loaded_extent(const XbeSection& section)
{
    return std::min(section.virtual_size, section.raw_size);
}

// The digest of a section as the certificate computes it: its raw size in four
// little-endian bytes, then its raw bytes.
std::string section_digest(const Xbe& xbe, const XbeSection& section)
{
    const std::array<std::uint8_t, 4> size{
        static_cast<std::uint8_t>(section.raw_size), static_cast<std::uint8_t>(section.raw_size >> 8),
        static_cast<std::uint8_t>(section.raw_size >> 16), static_cast<std::uint8_t>(section.raw_size >> 24)};
    return hash_file_prefix(&xbe.file, section.raw_address, section.raw_size, true, size);
}

std::string tls_object(const XbeTls& tls)
{
    std::string out = fmt::format("{{\"raw_start\":{},\"raw_end\":{},\"index_address\":{},\"zero_fill\":{},"
                                  "\"characteristics\":{},\"callbacks\":[",
                                  quoted_address(tls.raw_data_start), quoted_address(tls.raw_data_end),
                                  quoted_address(tls.index_address), tls.zero_fill_size, tls.characteristics);
    for (std::size_t i = 0; i < tls.callbacks.size(); ++i)
        out += (i == 0 ? "" : ",") + quoted_address(tls.callbacks[i]);
    return out + "]}";
}

// The byte totals run over both loads, so a preloaded section adds its bytes twice; the section
// counts are kept apart for each load.
struct ImageCounters {
    std::uint32_t loaded_sections = 0;
    std::uint32_t preloaded_sections = 0;
    std::uint64_t raw_bytes_compared = 0;
    std::uint64_t zero_bytes_checked = 0;
};

// `loaded` must not exceed the virtual size, and the section must lie inside the image, or the
// spans below would be out of range. With `loaded` 0 the loop does not run and the whole section
// has to be zero.
void compare_section(const Xbe& xbe, const XbeSection& section, std::span<const std::uint8_t> image,
                     std::uint32_t loaded, ImageCounters& counters)
{
    const std::size_t place = section.virtual_address - xbe.base_address;
    std::vector<std::uint8_t> chunk;
    // A section of 70000 loaded bytes is compared in steps of 32768, 32768 and 4464.
    for (std::uint32_t done = 0; done < loaded;) {
        const std::uint32_t take = std::min(loaded - done, comparison_chunk);
        const std::uint32_t address = section.virtual_address + done;
        chunk.resize(take);
        // The file position is found from the guest address, so the comparison also exercises
        // xbe_section_for_address.
        read_file_into(xbe.file, xbe_section_for_address(xbe, address, take), chunk);
        if (std::memcmp(chunk.data(), image.data() + place + done, take) != 0)
            fail("Loaded section differs from executable bytes: " + section.name);
        counters.raw_bytes_compared += take;
        done += take;
    }
    const auto tail = image.subspan(place + loaded, section.virtual_size - loaded);
    if (std::any_of(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte != 0; }))
        fail("Uninitialised section storage was not zeroed: " + section.name);
    counters.zero_bytes_checked += tail.size();
}

void check_loaded_header(const Xbe& xbe, std::span<const std::uint8_t> image)
{
    // The value is dropped: the read is there to fail on an image too short for the four bytes
    // that memcmp looks at.
    read_binary_u32(image, 0);
    if (std::memcmp(image.data(), "XBEH", 4) != 0 || read_binary_u32(image, header_base_offset) != xbe.base_address)
        fail("Loaded executable header is corrupt");
}

void check_loaded_tls(const Xbe& xbe, const XbeTls& tls, std::span<const std::uint8_t> image)
{
    // Offsets below the base wrap far past the image, so they fail as truncated fields.
    auto offset_of = [&](std::uint32_t address) { return std::size_t{std::uint32_t(address - xbe.base_address)}; };
    // An index address of 0 means there is no index variable to check.
    if (tls.index_address != 0 && read_binary_u32(image, offset_of(tls.index_address)) != 0)
        fail("Verified target's initial TLS index is not zero");
    // The directory is found through the loaded header, not the parsed one, so a wrong pointer in
    // memory shows up as well. Its six fields are consecutive 32-bit values, and the array must
    // keep their order in memory.
    const std::size_t directory = offset_of(read_binary_u32(image, header_tls_offset));
    const std::array<std::uint32_t, 6> expected{tls.raw_data_start,    tls.raw_data_end,   tls.index_address,
                                                tls.callbacks_address, tls.zero_fill_size, tls.characteristics};
    for (std::size_t field = 0; field < expected.size(); ++field)
        if (read_binary_u32(image, directory + 4 * field) != expected[field])
            fail("Loaded TLS directory differs from original executable metadata");
}

} // namespace

// The prefix followed by the first eight digits of the expected file digest, in lower case. The
// cast to unsigned char is needed because std::tolower is undefined for negative values.
std::string target_identifier(const TargetKnowledge& knowledge)
{
    std::string digits = knowledge.identity.file_sha256.substr(0, 8);
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return knowledge.identity.identifier_prefix + digits;
}

std::string run_inspect_command(const Xbe& xbe, const TargetKnowledge& knowledge)
{
    std::string out = fmt::format(
        "{{\"format\":\"qorn-xbe-v1\",\"title\":{},\"title_id\":{},\"title_version\":{},\"file_size\":{},"
        "\"sha256\":{},\"supported\":{},\"expected_target\":{},\"expected_sha256\":{},\"encoding\":{},"
        "\"base\":{},\"image_size\":{},\"entry\":{},\"kernel_thunks\":{},\"stack_commit\":{},"
        "\"heap_reserve\":{},\"heap_commit\":{},\"non_kernel_imports\":{},\"tls\":{},\"imports\":[",
        json_escape(xbe.title_name), quoted_address(xbe.title_id), xbe.certificate_version, xbe.file.size,
        json_escape(xbe.sha256), boolean(is_verified_target(xbe, knowledge)),
        json_escape(target_identifier(knowledge)), json_escape(knowledge.identity.file_sha256),
        json_escape(xbe.address_encoding), quoted_address(xbe.base_address), xbe.image_size,
        quoted_address(xbe.entry_point), quoted_address(xbe.kernel_thunk_address), xbe.stack_commit,
        xbe.heap_reserve, xbe.heap_commit, quoted_address(xbe.non_kernel_imports),
        xbe.tls ? tls_object(*xbe.tls) : "null");
    for (std::size_t i = 0; i < xbe.kernel_imports.size(); ++i) {
        const XbeKernelImport& import = xbe.kernel_imports[i];
        out += fmt::format("{}{{\"address\":{},\"ordinal\":{},\"name\":{}}}", i == 0 ? "" : ",",
                           quoted_address(import.slot_address), import.ordinal, json_escape(import.name));
    }
    out += "],\"sections\":[";
    for (std::size_t i = 0; i < xbe.sections.size(); ++i) {
        const XbeSection& section = xbe.sections[i];
        // Recomputed from the file and compared as text with the digest the executable carries. A
        // difference is reported as false and does not stop the report.
        const std::string digest = section_digest(xbe, section);
        out += fmt::format("{}{{\"name\":{},\"address\":{},\"flags\":{},\"preloaded\":{},\"size\":{},"
                           "\"raw_offset\":{},\"raw_size\":{},\"executable\":{},\"sha1\":{},"
                           "\"embedded_sha1_matches\":{}}}",
                           i == 0 ? "" : ",", json_escape(section.name), quoted_address(section.virtual_address),
                           quoted_address(section.flags), boolean(section.flags & xbe_section_preload),
                           section.virtual_size, section.raw_address, section.raw_size,
                           boolean(section.flags & xbe_section_executable), json_escape(digest),
                           boolean(digest == section.digest));
    }
    return out + "]}";
}

std::string run_check_image_command(const Xbe& xbe, const TargetKnowledge& knowledge)
{
    std::vector<std::uint8_t> image = allocate_for<std::uint8_t>(
        xbe.image_size, [&] { return "load the image of " + path_to_readable_utf8(xbe.file.path); });
    ImageCounters counters;
    // The preload pass shows that sections without the flag are left out, and the second pass that
    // all of them load.
    for (const bool preload_only : {true, false}) {
        // A non-zero fill before each load exposes bytes the loader never wrote; fresh zeros, or
        // data left from the first pass, could otherwise pass as correct.
        std::fill(image.begin(), image.end(), std::uint8_t{0xA5});
        load_xbe_sections(xbe, image, preload_only, knowledge);
        for (const XbeSection& section : xbe.sections) {
            // A section left out of the preload pass counts as having no loaded bytes, so its
            // whole virtual size must have been zeroed.
            const bool skipped = preload_only && (section.flags & xbe_section_preload) == 0;
            const std::uint32_t loaded = skipped ? 0 : loaded_extent(section);
            compare_section(xbe, section, image, loaded, counters);
            // Sections without file bytes are checked for zeros but not counted as loaded.
            if (loaded != 0)
                ++(preload_only ? counters.preloaded_sections : counters.loaded_sections);
        }
        check_loaded_header(xbe, image);
        if (xbe.tls)
            check_loaded_tls(xbe, *xbe.tls, image);
    }
    // The size of a thread's TLS block: raw data from 0x1000 to 0x1200 with a zero fill of 16
    // gives 512 + 16 = 528. Widening before the addition keeps the sum from wrapping.
    const std::uint64_t template_bytes =
        xbe.tls ? std::uint64_t{xbe.tls->raw_data_end - xbe.tls->raw_data_start} + xbe.tls->zero_fill_size : 0;
    return fmt::format("{{\"format\":\"qorn-image-check-v1\",\"passed\":true,\"sha256\":{},\"image_size\":{},"
                       "\"loaded_sections\":{},\"preloaded_sections\":{},\"raw_bytes_compared\":{},"
                       "\"zero_bytes_checked\":{},\"kernel_imports\":{},\"tls_template_bytes\":{}}}",
                       json_escape(xbe.sha256), xbe.image_size, counters.loaded_sections, counters.preloaded_sections,
                       counters.raw_bytes_compared, counters.zero_bytes_checked, xbe.kernel_imports.size(),
                       template_bytes);
}

} // namespace qorn::inspection
