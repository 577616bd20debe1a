#pragma once
// The game's vertex programs as its disc ships them: shader asset files (".xvu"), each one
// program of instruction slots behind a small header. Outside input, read with every bound
// checked before it is used.
//
//   offset 0  u16  version, 0x2078
//   offset 2  u16  slot count n, 1 to 136
//   offset 4       n slots of four little-endian u32 words
#include "shaders/offline_compiler.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace qorn::shaders {

inline constexpr std::uint16_t shader_asset_version = 0x2078;
inline constexpr std::uint64_t shader_asset_min_bytes = 4;
inline constexpr std::uint64_t shader_asset_max_bytes = 4 + 136 * 16;

// The program of `slot_count` slots whose words are `words`, placed from slot 0 with start 0
// and not yet normalised: its last slot must be final, though an earlier one may be too.
// Fails with "Invalid original shader length", "Original shader length differs from its
// header" or "Original shader lacks its final marker".
OfflineProgram original_vertex_program(std::span<const std::uint8_t> words, std::uint32_t slot_count);

// One asset file, read whole: fails with "Shader asset exceeds its format bound" for a size
// outside 4 to 2,180 bytes, with "Unsupported shader asset version: " and the path for
// another version, and then as original_vertex_program; the file services' own failures
// (it cannot be opened) pass through.
OfflineProgram read_shader_asset(const std::filesystem::path& path);

} // namespace qorn::shaders
