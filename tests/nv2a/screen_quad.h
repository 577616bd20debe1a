#pragma once
// One screen quad as the game writes it inline into its push buffer just before its immediate
// primitive completion routine: x, y, z, u, v vertices whose texture rectangle is a quarter of
// the texture, with the game's primitive state describing an open textured quad list.
#include <bit>
#include <cstdint>
#include <vector>

#include "runtime/memory.h"

namespace qorn::test {

// Returns the quad's 80 vertex bytes, which key it in the interface-art registry.
inline std::vector<std::uint8_t> write_screen_quad(Memory& memory)
{
    const std::uint32_t start = 0x00840004;
    const float vertices[4][5] = {{10, 10, 0.5f, 0.25f, 0.5f}, {20, 10, 0.5f, 0.5f, 0.5f},
                                  {20, 20, 0.5f, 0.5f, 0.75f}, {10, 20, 0.5f, 0.25f, 0.75f}};
    std::uint32_t at = start;
    for (const auto& vertex : vertices) {
        for (float value : vertex) {
            memory.store<std::uint32_t>(at, std::bit_cast<std::uint32_t>(value));
            at += 4;
        }
    }
    memory.store<std::uint32_t>(0x006DEF70, 8);
    memory.store<std::uint32_t>(0x006DE3E0, 0x2200);
    memory.store<std::uint32_t>(0x006DEF6C, 20);
    memory.store<std::uint32_t>(0x006DEF60, start + 80);
    memory.store<std::uint32_t>(start - 4, (20u << 18) | 0x40001818);
    const std::uint8_t* bytes = memory.access(start, 80);
    return {bytes, bytes + 80};
}

} // namespace qorn::test
