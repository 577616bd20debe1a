/*
 * Scans the executable's headers and then its sections for byte patterns whose value or branch
 * destination falls in a requested address range, and returns the matches as one JSON text. The
 * command function checks the image and the range, then hands one shared search state to a region
 * scanner, which reads the file in overlapping chunks and passes each possible target to a
 * recorder. The recorder alone filters by range, enforces the candidate limit and appends to the
 * report, so the report's order is the order of the scan.
 */
#include "inspection/references.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "io/binary_field.h"
#include "io/file_reader.h"
#include "io/text.h"
#include "io/xbe.h"

namespace qorn::inspection {
namespace {

// Regions are read in pieces of this size, so memory use stays bounded however large a section is.
constexpr std::uint64_t chunk_size = 65536;
// Enough for the longest candidate that starts in a chunk's last byte.
constexpr std::uint64_t chunk_overlap = 5;
constexpr std::uint32_t max_range = 65536;
constexpr std::uint32_t max_candidates = 4096;

// State shared by the region scans of one command. The range is half-open: first is a match, end
// is not. The candidate count also decides whether a comma is needed, so it must rise by one with
// each object appended to the report.
struct ReferenceSearch {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::uint32_t candidates = 0;
    std::uint64_t bytes_searched = 0;
    std::string report;
};

// The scanner calls this for every decoded value, and most calls end at the range test. The limit
// is tested before appending, so candidate 4096 is still recorded and the next match throws, which
// abandons the whole report rather than returning a truncated one.
void record_reference_candidate(ReferenceSearch& search, const char* kind, std::uint32_t target,
                                std::span<const std::uint8_t> bytes, std::uint32_t address)
{
    if (target < search.first || target >= search.end)
        return;
    if (search.candidates == max_candidates)
        throw std::runtime_error("Reference search exceeds 4096 candidates; narrow the range");
    search.report += fmt::format("{}{{\"address\":{},\"target\":{},\"kind\":\"{}\",\"bytes\":{}}}",
                                 search.candidates == 0 ? "" : ",", json_escape(hex32(address)),
                                 json_escape(hex32(target)), kind, json_escape(format_hex_bytes(bytes)));
    ++search.candidates;
}

// Sign-extends a one-byte displacement to 32 bits so that it can be added to an unsigned address
// with wraparound. Byte 0xFE becomes -2, then 0xFFFFFFFE; added to address + 2 it gives the
// address of the branch itself.
std::uint32_t displacement8(std::uint8_t byte)
{
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte)));
}

void scan_reference_region(ReferenceSearch& search, const Xbe& xbe, std::uint32_t start, std::uint64_t file_offset,
                           std::uint64_t length, bool code)
{
    std::vector<std::uint8_t> window;
    for (std::uint64_t done = 0; done < length;) {
        // n counts the positions tried in this chunk, while the read takes up to five bytes more
        // so that a pattern starting near the chunk's end is still seen whole. Those extra bytes
        // are not start positions here; the next chunk begins with them, so no candidate is lost
        // or reported twice.
        const std::uint64_t n = std::min(length - done, chunk_size);
        window = read_file_range(xbe.file, file_offset + done, std::min(length - done, n + chunk_overlap));
        const std::span<const std::uint8_t> bytes(window);
        for (std::size_t p = 0; p < n; ++p) {
            const auto address = static_cast<std::uint32_t>(start + done + p);
            const std::span<const std::uint8_t> rest = bytes.subspan(p);
            // Near the end of the region the remaining bytes run short, so each pattern tests its
            // own length first. A value that would continue past the region is not considered.
            if (rest.size() >= 4)
                record_reference_candidate(search, "literal", read_binary_u32(rest, 0), rest.first(4), address);
            if (!code)
                continue;
            const std::uint8_t opcode = rest[0];
            // The target is relative to the end of the five-byte instruction, and the unsigned sum
            // wraps for backward branches. For example, address 0x11000 with displacement
            // 0xFFFFFFFB gives 0x11000 + 5 - 5 = 0x11000. The same position may also have been
            // recorded as a literal.
            if (rest.size() >= 5 && (opcode == 0xE8 || opcode == 0xE9))
                record_reference_candidate(search, opcode == 0xE8 ? "call" : "jump",
                                           address + 5 + read_binary_u32(rest, 1), rest.first(5), address);
            if (rest.size() >= 6 && opcode == 0x0F && rest[1] >= 0x80 && rest[1] <= 0x8F)
                record_reference_candidate(search, "conditional", address + 6 + read_binary_u32(rest, 2),
                                           rest.first(6), address);
            if (rest.size() >= 2) {
                const char* kind = opcode == 0xEB                     ? "short-jump"
                                   : opcode >= 0x70 && opcode <= 0x7F ? "short-conditional"
                                   : opcode >= 0xE0 && opcode <= 0xE3 ? "loop"
                                                                      : nullptr;
                if (kind)
                    record_reference_candidate(search, kind, address + 2 + displacement8(rest[1]), rest.first(2),
                                               address);
            }
        }
        // Adds only the start positions, not the overlap, so the total equals the sum of the
        // region lengths.
        search.bytes_searched += n;
        done += n;
    }
}

} // namespace

std::string run_references_command(const Xbe& xbe, std::uint32_t first, std::uint32_t end,
                                   const TargetKnowledge& knowledge)
{
    // The order matters: first >= end is ruled out before the unsigned subtraction, which
    // therefore cannot wrap.
    if (!is_verified_target(xbe, knowledge) || first >= end || end - first > max_range)
        throw std::runtime_error("Reference search requires the verified image and a 1..65536-byte address range");
    ReferenceSearch search;
    search.first = first;
    search.end = end;
    search.report = "{\"format\":\"qorn-references-v1\",\"sha256\":" + json_escape(xbe.sha256) +
                    ",\"first\":" + json_escape(hex32(first)) + ",\"end\":" + json_escape(hex32(end)) +
                    ",\"note\":\"Byte candidates; verify instruction boundaries and pointer use in original "
                    "CFGs\",\"references\":[";
    // The headers lie at file offset 0 and at the base address, and are searched for literals
    // only.
    scan_reference_region(search, xbe, xbe.base_address, 0, xbe.headers_size, false);
    // The smaller of the two sizes limits the scan to bytes that are both stored in the file and
    // part of the section in memory. Only sections with the executable flag are tried for
    // branches.
    for (const XbeSection& section : xbe.sections)
        scan_reference_region(search, xbe, section.virtual_address, section.raw_address,
                              std::min(section.raw_size, section.virtual_size),
                              (section.flags & xbe_section_executable) != 0);
    search.report += fmt::format("],\"candidates\":{},\"bytes_searched\":{}}}", search.candidates,
                                 search.bytes_searched);
    return std::move(search.report);
}

} // namespace qorn::inspection
