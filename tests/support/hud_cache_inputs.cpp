/*
 * Writes arbitrary bytes to a file, has the HUD cache reader load it, and holds the outcome
 * against a separate judgement of the same bytes. The header to expect is built from the scale and
 * size that the bytes themselves carry. Whether the reader asked for budget, and what it loaded,
 * must both agree with that judgement, or ParserInputFault is thrown. Otherwise the returned text
 * tells the outcome, empty for a loaded file.
 */
#include "support/hud_cache_inputs.h"

#include "render/hud/cache_file.h"
#include "support/temp_directory.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace qorn::test {
namespace {

constexpr std::uint64_t budget = 64u << 20;

HudWeightsDigest harness_digest()
{
    HudWeightsDigest digest;
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(0xC0 + i);
    return digest;
}

// Little-endian; bytes past the end count as zero, so a truncated header can still be read.
std::uint32_t field(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && offset + i < bytes.size(); ++i)
        value |= std::uint32_t{bytes[offset + i]} << (8 * i);
    return value;
}

} // namespace

std::string check_hud_cache_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    const std::uint32_t scale = field(bytes, 12), width = field(bytes, 16), height = field(bytes, 20);
    const HudCacheHeader expected = make_hud_cache_header(harness_digest(), scale, width, height, false);
    HudCacheHeader as_expected = expected;
    // Bytes 24 to 27, the networked flag, are taken from the input, so either value of the flag
    // still matches. Both minimums keep the copy inside a shorter input.
    std::copy_n(bytes.begin() + std::min<std::size_t>(24, bytes.size()),
                std::min<std::size_t>(4, bytes.size() - std::min<std::size_t>(24, bytes.size())),
                as_expected.begin() + 24);
    const bool header_matches =
        bytes.size() >= expected.size() && std::equal(as_expected.begin(), as_expected.end(), bytes.begin());
    // The product is 64-bit: at the largest size, 16384 x 16384 x 4 is 1 GiB, which is whole yet
    // over the budget.
    const bool whole = header_matches && width >= 1 && height >= 1 && width <= 16384 && height <= 16384 &&
                       bytes.size() == expected.size() + std::uint64_t{width} * height * 4;

    std::optional<std::uint64_t> asked;
    const std::optional<HudCacheTexels> texels = read_hud_cache_file(file, expected, [&](std::uint64_t wanted) {
        asked = wanted;
        return wanted <= budget;
    });
    if (asked && (!whole || *asked != mip_chain_bytes(width, height)))
        throw ParserInputFault("the budget was asked for a file that is not a whole cache file");
    if (texels) {
        if (!whole || texels->texels.size() != bytes.size() - expected.size() ||
            !std::equal(texels->texels.begin(), texels->texels.end(), bytes.begin() + expected.size()) ||
            texels->networked != (field(bytes, 24) != 0))
            throw ParserInputFault("a file was loaded that is not what it holds");
        return "";
    }
    if (whole && (!asked || *asked <= budget))
        throw ParserInputFault("a whole cache file within the budget was not loaded");
    return whole ? "over the budget" : "not a cache file of this texture";
}

std::vector<std::uint8_t> seed_hud_cache_file()
{
    // 6 x 5 texels of 4 bytes put 120 bytes after the header.
    const HudCacheHeader header = make_hud_cache_header(harness_digest(), 2, 6, 5, true);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (std::uint32_t i = 0; i < 6 * 5 * 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i * 13 + 5));
    return bytes;
}

} // namespace qorn::test
