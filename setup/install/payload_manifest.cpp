/*
 * Turns the manifest's bytes into a list of entries in one forward pass, stopping with an
 * exception at the first malformed line, so a caller never gets a partial list. The entries own
 * their names and digests and do not depend on the input buffer afterwards.
 */
#include "install/payload_manifest.h"

#include <stdexcept>
#include <string_view>

#include "install/install_manifest.h"
#include "io/decimal_text.h"

namespace qorn::setup {
namespace {

constexpr std::size_t manifest_limit = 262144;
constexpr std::size_t entry_limit = 128;
constexpr std::size_t digest_length = 64;

[[noreturn]] void fail(const char* message)
{
    throw std::runtime_error(message);
}

} // namespace

std::vector<PayloadEntry> parse_payload_manifest(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > manifest_limit)
        fail("Installation manifest exceeds its size limit.");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t at = 0;
    // Unlike the installation manifest, this one is read as bytes: a carriage return stays.
    auto next_line = [&] {
        // Without a final newline the end is the text's size and the position lands one past it;
        // the loop's "<" test covers that. A final newline adds no empty line.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        return line;
    };
    if (next_line() != "QORN-PAYLOAD-V1")
        fail("Invalid installation manifest.");
    std::vector<PayloadEntry> entries;
    while (at < text.size()) {
        const std::string_view line = next_line();
        const std::size_t first = line.find('\t');
        if (line.empty() || first == std::string_view::npos || first + 1 == line.size() ||
            entries.size() == entry_limit)
            fail("Invalid payload entry.");
        const std::size_t second = line.find('\t', first + 1);
        if (second == std::string_view::npos)
            fail("Invalid payload entry.");
        const std::string_view size_text = line.substr(first + 1, second - first - 1);
        std::uint64_t size = 0;
        // For "qorn", tab, "5", tab and a digest, the tabs are at 4 and 6 and the length must be 6
        // + 1 + 64 = 71. A trailing carriage return makes it 72 and is refused. Only the digest's
        // length is checked here, not its characters.
        if (read_decimal_text(size_text, size) != DecimalText::number || line.size() != second + 1 + digest_length)
            fail("Invalid payload size or checksum.");
        PayloadEntry entry;
        entry.name = parse_manifest_entry(line.substr(0, first), false);
        entry.size = size;
        entry.sha256 = std::string(line.substr(second + 1));
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        fail("Setup does not contain any game files.");
    return entries;
}

} // namespace qorn::setup
