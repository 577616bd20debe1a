#pragma once
// Push-buffers written into guest memory packet by packet, as the game's graphics library
// writes them, and the NV097 state words a plain frame needs.
#include "runtime/memory.h"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qorn::test {

// The header of a packet of `count` words from `method` on `subchannel`; `same_method` sends
// every word to that one method.
constexpr std::uint32_t packet_header(std::uint32_t subchannel, std::uint32_t method, std::uint32_t count,
                                      bool same_method = false)
{
    return (same_method ? 0x40000000u : 0u) | (count << 18) | (subchannel << 13) | method;
}

inline std::uint32_t bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// A vertex of array streams: the float4 position (x, y, 0.5, 1) and a D3D colour, 20 bytes.
void store_vertex(Memory& memory, std::uint32_t at, float x, float y, std::uint32_t bgra);

class PushBuffer {
public:
    PushBuffer(Memory& memory, std::uint32_t start) : memory_(memory), start(start), end(start) {}

    // One packet whose words go to consecutive methods.
    PushBuffer& methods(std::uint32_t subchannel, std::uint32_t method, std::initializer_list<std::uint32_t> values);
    PushBuffer& methods(std::uint32_t subchannel, std::uint32_t method, const std::vector<std::uint32_t>& values);
    // One packet whose words all go to `method`.
    PushBuffer& repeat(std::uint32_t subchannel, std::uint32_t method, const std::vector<std::uint32_t>& values);
    // Subchannel 0 shorthands.
    PushBuffer& set(std::uint32_t method, std::uint32_t value) { return methods(0, method, {value}); }
    PushBuffer& floats(std::uint32_t method, std::initializer_list<float> values);
    PushBuffer& word(std::uint32_t raw);

    // The 3D object on subchannel 0 drawing vertex colours through the identity transform into a
    // pitch-layout 32-bit surface of width x height at `colour` with 24-bit depth at `depth`;
    // positions are guest pixels.
    PushBuffer& plain_state(std::uint32_t width, std::uint32_t height, std::uint32_t colour, std::uint32_t depth);
    // Attribute formats for inline data: a float4 position in attribute 0 and a D3D colour in
    // attribute 3; `stride` for arrays.
    PushBuffer& position_and_colour(std::uint32_t stride = 0);
    // Inline quads of float4 positions and colours, each (x0, y0)-(x1, y1) in one colour.
    struct Quad {
        float x0, y0, x1, y1;
        std::uint32_t bgra;
    };
    PushBuffer& inline_quads(const std::vector<Quad>& quads);

    Memory& memory_;
    std::uint32_t start;
    std::uint32_t end;
};

} // namespace qorn::test
