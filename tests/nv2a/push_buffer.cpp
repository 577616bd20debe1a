/*
 * Appends NV2A packets to guest memory at a moving end address. Each builder writes a header and
 * then its payload through word, the one place that stores and advances, and returns the buffer so
 * calls can be chained. Nothing runs until a caller submits the range from start to end. The state
 * builders come before the drawing ones, because inline_quads relies on the vertex layout that
 * position_and_colour sets.
 */
#include "push_buffer.h"

namespace qorn::test {

PushBuffer& PushBuffer::methods(std::uint32_t subchannel, std::uint32_t method,
                                std::initializer_list<std::uint32_t> values)
{
    // The explicit vector picks the other overload; passing the list on as it is would call this
    // function again without end.
    return methods(subchannel, method, std::vector<std::uint32_t>(values));
}

PushBuffer& PushBuffer::methods(std::uint32_t subchannel, std::uint32_t method, const std::vector<std::uint32_t>& values)
{
    word(packet_header(subchannel, method, static_cast<std::uint32_t>(values.size())));
    for (std::uint32_t value : values)
        word(value);
    return *this;
}

PushBuffer& PushBuffer::repeat(std::uint32_t subchannel, std::uint32_t method, const std::vector<std::uint32_t>& values)
{
    word(packet_header(subchannel, method, static_cast<std::uint32_t>(values.size()), true));
    for (std::uint32_t value : values)
        word(value);
    return *this;
}

PushBuffer& PushBuffer::floats(std::uint32_t method, std::initializer_list<float> values)
{
    std::vector<std::uint32_t> words;
    for (float value : values)
        words.push_back(bits(value));
    return methods(0, method, words);
}

PushBuffer& PushBuffer::word(std::uint32_t raw)
{
    memory_.store<std::uint32_t>(end, raw);
    end += 4;
    return *this;
}

PushBuffer& PushBuffer::plain_state(std::uint32_t width, std::uint32_t height, std::uint32_t colour,
                                    std::uint32_t depth)
{
    set(0, 0x0D);
    // Both pitches are four bytes a pixel, colour in the low half and depth in the high: a width
    // of 8 gives 32 in each.
    methods(0, 0x200, {width << 16, height << 16, 0x128, (width * 4) | (width * 4) << 16, colour, depth});
    set(0x2C0, (width - 1) << 16);
    set(0x2E0, (height - 1) << 16);
    set(0x33C, 0x207);
    methods(0, 0x344, {1, 0, 0, 0x8006, 0x203});
    set(0x358, 0x01010101);
    methods(0, 0x360, {0xFF, 0x207, 0, 0xFF, 0x1E00, 0x1E00, 0x1E00});
    set(0x39C, 0x405);
    set(0x29C, 0x2601);
    methods(0, 0x288, {0x4, 0x1400});
    for (std::uint32_t stage = 0; stage < 4; ++stage)
        set(0x1B08 + 64 * stage, 0x30303);
    set(0x1E94, 0);
    floats(0x680, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    floats(0xAF0, {0, 0, 1, 0});
    return *this;
}

PushBuffer& PushBuffer::position_and_colour(std::uint32_t stride)
{
    // All sixteen attributes are written, so one enabled by earlier state is switched off again.
    std::vector<std::uint32_t> formats(16, 0x02);
    formats[0] = 0x42 | stride << 8;
    formats[3] = 0x40 | stride << 8;
    return methods(0, 0x1760, formats);
}

PushBuffer& PushBuffer::inline_quads(const std::vector<Quad>& quads)
{
    std::vector<std::uint32_t> words;
    for (const Quad& q : quads) {
        // The corners go round the outline; row by row order would make the quad cross itself.
        const float corners[4][2] = {{q.x0, q.y0}, {q.x1, q.y0}, {q.x1, q.y1}, {q.x0, q.y1}};
        for (const auto& corner : corners) {
            for (float value : {corner[0], corner[1], 0.5f, 1.0f})
                words.push_back(bits(value));
            words.push_back(q.bgra);
        }
    }
    set(0x17FC, 8);
    // One packet carries every quad at 20 words each. The count field ends below bit 29, so at
    // most 2047 words, or 102 quads, fit.
    repeat(0, 0x1818, words);
    return set(0x17FC, 0);
}

void store_vertex(Memory& memory, std::uint32_t at, float x, float y, std::uint32_t bgra)
{
    const float position[4] = {x, y, 0.5f, 1};
    for (int i = 0; i < 4; ++i)
        memory.store<std::uint32_t>(at + 4 * i, bits(position[i]));
    memory.store<std::uint32_t>(at + 16, bgra);
}

} // namespace qorn::test
