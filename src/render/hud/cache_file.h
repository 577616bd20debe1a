#pragma once
// The files of the HUD cache folder: "{key:016X}-{scale}.hud", a 60-byte header ("QORNHUD1",
// version 1, scale, width, height, networked, the SHA-256 of the network weights that made
// it) followed by the RGBA8 texels of mip 0, rows top to bottom. The folder is kept within a
// size limit by deleting the least recently used files.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qorn {

inline constexpr std::size_t hud_cache_header_bytes = 60;
using HudCacheHeader = std::array<std::uint8_t, hud_cache_header_bytes>;
using HudWeightsDigest = std::array<std::uint8_t, 32>;

inline constexpr std::uint64_t hud_cache_folder_limit = 536870912; // 512 MiB
inline constexpr std::uint64_t hud_cache_trimmed_size = 402653184; // 384 MiB

HudCacheHeader make_hud_cache_header(const HudWeightsDigest& digest, std::uint32_t scale, std::uint32_t width,
                                     std::uint32_t height, bool networked);
std::string hud_cache_file_name(std::uint64_t key, std::uint32_t scale);

// Bytes of an RGBA8 texture of that size with its full mip chain.
std::uint64_t mip_chain_bytes(std::uint32_t width, std::uint32_t height);

struct HudCacheTexels {
    std::vector<std::uint8_t> texels; // width x height x 4
    bool networked = false;
};

// The texels of the file when its header equals the expected one in every byte but the
// networked field, its size is exactly the header and the texels, and `reserve` grants the
// bytes the texture will take with its mips; none otherwise. The size and the grant are
// decided before any texel is read.
std::optional<HudCacheTexels> read_hud_cache_file(const std::filesystem::path& path, const HudCacheHeader& expected,
                                                  const std::function<bool(std::uint64_t bytes)>& reserve);

// Counts the regular ".hud" files of the folder (links are neither followed nor counted) and
// deletes the oldest until the total is at most the limit; returns the total left.
std::uint64_t trim_hud_folder(const std::filesystem::path& folder, std::uint64_t limit);

} // namespace qorn
