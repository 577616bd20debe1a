#pragma once
// The game's interface canvas records and widescreen constants, which the kernel checks
// against the supported release and sets for the chosen aspect.
#include <cstdint>

namespace qorn {

class Memory;

namespace Xbox {

inline constexpr std::uint32_t ui_canvas_records[3] = {0x004B62C0, 0x004B62E8, 0x004B6310};
// The game's widescreen switch: 1 for a wide display aspect, 0 for 4:3.
inline constexpr std::uint32_t widescreen_byte_address = 0x006C934C;
inline constexpr std::uint32_t widescreen_ratio_address = 0x00402428;
inline constexpr std::uint32_t widescreen_width_address = 0x0040242C;

// Rewrites the three canvas records: widths 853.3333, 640 and 853.3333 (height field
// 853.3333), or with `ultrawide` 1120, 840 and 1120 (height field 1120).
void apply_ui_canvas(Memory& memory, bool ultrawide);

} // namespace Xbox
} // namespace qorn
