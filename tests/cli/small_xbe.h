#pragma once
// A small executable that the loader accepts: headers, a certificate, a code section and a
// data section whose words the test chooses.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qorn::test {

inline constexpr std::uint32_t small_xbe_base = 0x00010000;
inline constexpr std::uint32_t small_xbe_code = 0x00011000;  // 4 KiB of int3, the entry point
inline constexpr std::uint32_t small_xbe_data = 0x00012000;  // the given words, then zeros

// `data_size` bytes of data section (a multiple of 4, at least the words given).
void write_small_xbe(const std::filesystem::path& path, const std::vector<std::uint32_t>& data_words,
                     std::uint32_t data_size = 0x1000);

} // namespace qorn::test
