/*
 * Cuts whole images at the points where a reader runs out of data and pairs each cut with the end
 * of the refusal it must meet. Later offsets come from the layout recorded with the image, so the
 * expected numbers follow it, while the first limits are fixed.
 */
#include "support/short_files.h"

#include <stdexcept>

namespace qorn::test {
namespace {

// `count` must not exceed the size of `bytes`: nothing here checks it.
std::vector<std::uint8_t> head_of(const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

} // namespace

std::vector<ShortFile> short_executables(const BuiltXbe& whole)
{
    const std::string header = "the header alone takes 376";
    const std::size_t last = whole.layout.section_raw.size() - 1;
    const std::uint32_t raw = whole.layout.section_raw[last];
    const std::uint32_t raw_size = whole.read_u32(whole.section_field(last, 0x10));
    // The last cut keeps one byte of this section, which would be all of a one-byte section and so
    // not short.
    if (raw_size < 2)
        throw std::logic_error("the last section must hold more than one byte");
    return {
        {"empty.xbe", {}, header},
        {"magic.xbe", {'X', 'B', 'E', 'H'}, header},
        {"header.xbe", head_of(whole.bytes, 375), header},
        {"headers.xbe", head_of(whole.bytes, whole.layout.headers_size - 1),
         "its headers take " + std::to_string(whole.layout.headers_size)},
        {"data.xbe", head_of(whole.bytes, raw + 1),
         "the data of its section " + std::to_string(last + 1) + " of " + std::to_string(last + 1) + " ends at byte " +
             std::to_string(std::uint64_t{raw} + raw_size)},
    };
}

std::vector<ShortFile> short_disc_images(const BuiltXiso& whole)
{
    // 67584 is 33 * 2048, so the 65536 zero bytes below stop exactly where sector 32 begins.
    const std::string descriptor = "the volume descriptor alone ends at byte 67584";
    const auto [sector, size] = whole.places.at("default.xbe");
    // For sector 33 and size 100 this is 67684, and the cut keeps 67683 bytes.
    const std::uint64_t end = std::uint64_t{sector} * 2048 + size;
    return {
        {"empty.iso", {}, descriptor},
        {"system-area.iso", std::vector<std::uint8_t>(65536), descriptor},
        {"descriptor.iso", head_of(whole.bytes, 67583), descriptor},
        {"executable.iso", head_of(whole.bytes, end - 1), "its file default.xbe ends at byte " + std::to_string(end)},
    };
}

std::string too_short_message(const std::filesystem::path& path, std::string_view kind, const ShortFile& file)
{
    return path.string() + " is too short for " + std::string(kind) + ": it holds " +
           std::to_string(file.bytes.size()) + " bytes, and " + file.missing;
}

} // namespace qorn::test
