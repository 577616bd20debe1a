/*
 * Fills three guest records from a small table of widths and one shared height, storing each float
 * as its raw 32-bit pattern.
 */
#include "kernel/display_constants.h"

#include <bit>

#include "runtime/memory.h"

namespace qorn::Xbox {

void apply_ui_canvas(Memory& memory, bool ultrawide)
{
    const float widths[3] = {ultrawide ? 1120.0f : 853.3333f, ultrawide ? 840.0f : 640.0f,
                             ultrawide ? 1120.0f : 853.3333f};
    const float height = ultrawide ? 1120.0f : 853.3333f;
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t record = ui_canvas_records[i];
        const float width = widths[i];
        memory.store<std::uint32_t>(record + 0, std::bit_cast<std::uint32_t>(width));
        memory.store<std::uint32_t>(record + 8, std::bit_cast<std::uint32_t>(height));
        // Both remaining fields follow from the width: 640 gives 624 here and 320 below, and 840
        // gives 824 and 420.
        memory.store<std::uint32_t>(record + 24, std::bit_cast<std::uint32_t>(width - 16.0f));
        memory.store<std::uint32_t>(record + 32, std::bit_cast<std::uint32_t>(width * 0.5f));
    }
}

} // namespace qorn::Xbox
