// The SSE values of translated code: XMM registers as host vectors and vector loads and stores
// through the address space.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu.h"
#include "runtime/fixtures.h"

namespace qorn {
namespace {

using test::error_of;
using test::fault_message;
using test::HostBlock;

// Copies the bits rather than converting the numbers, so integer patterns that would be NaNs as
// floats still compare exactly. Element 0 is the lowest lane.
std::array<std::uint32_t, 4> lanes(__m128 value)
{
    std::array<std::uint32_t, 4> out;
    std::memcpy(out.data(), &value, 16);
    return out;
}

using Lanes = std::array<std::uint32_t, 4>;

TEST(VectorValues, RegistersLoadsAndStores)
{
    HostBlock ram(0x1000);
    Memory memory(0, ram.span());
    FloatingState state;
    set_xmm(state, 3, _mm_castsi128_ps(_mm_setr_epi32(1, 2, 3, 4)));
    EXPECT_EQ(state.xmm[3], (Lanes{1, 2, 3, 4}));
    EXPECT_EQ(lanes(xmm(state, 3)), (Lanes{1, 2, 3, 4}));
    EXPECT_EQ(lanes(scalar_vector(0xDEADBEEF)), (Lanes{0xDEADBEEF, 0, 0, 0}));

    // The bytes 1 to 32 start at the odd address 0x101, so the vector load below has to work
    // without alignment. Lane 0 holds the bytes 01 02 03 04, which read as 0x04030201.
    for (std::uint32_t i = 0; i < 32; ++i) {
        ram.data()[0x101 + i] = static_cast<std::uint8_t>(i + 1);
    }
    EXPECT_EQ(lanes(load_vector(memory, 0x101)), (Lanes{0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}));
    EXPECT_EQ(lanes(load_scalar_vector(ram.data() + 0x105)), (Lanes{0x08070605, 0, 0, 0}));

    store_vector(memory, 0x203, xmm(state, 3), true);
    EXPECT_EQ(memory.load<std::uint32_t>(0x203), 1U);
    EXPECT_EQ(memory.load<std::uint32_t>(0x207), 0U) << "a scalar store writes lane 0 only";
    store_vector(memory, 0x303, xmm(state, 3), false);
    EXPECT_EQ(memory.load<std::uint32_t>(0x30F), 4U);
    // Sixteen bytes from 0xFF8 would end at 0x1008, past the 0x1000-byte block. The load that
    // follows shows that the half that would have fitted is not written either.
    EXPECT_EQ(error_of([&] { store_vector(memory, 0xFF8, xmm(state, 3), false); }),
              fault_message(0xFF8, 16));
    EXPECT_EQ(memory.load<std::uint32_t>(0xFF8), 0U);
}

TEST(VectorValues, StreamingStoreNeedsAnAlignedGuestAddress)
{
    HostBlock ram(0x1000);
    Memory memory(0, ram.span());
    const __m128 value = _mm_castsi128_ps(_mm_setr_epi32(5, 6, 7, 8));
    // 0x108 is a multiple of 8 but not of 16, and the error comes before memory changes. 0x110 is
    // accepted.
    EXPECT_EQ(error_of([&] { stream_vector(memory, 0x108, value); }), "Unaligned guest MOVNTPS");
    EXPECT_EQ(memory.load<std::uint32_t>(0x108), 0U);
    stream_vector(memory, 0x110, value);
    _mm_sfence();
    EXPECT_EQ(memory.load<std::uint32_t>(0x11C), 8U);

    // Aligned in guest space, not on the host: an ordinary store gives the same bytes.
    HostBlock block(0x2000);
    // The span starts four bytes into the block, so guest address 0x80000010 is host offset 0x14.
    memory.map_guest_mappings(0x80000000, block.span(4, 0x1000));
    stream_vector(memory, 0x80000010, value);
    EXPECT_EQ(memory.load<std::uint32_t>(0x80000010), 5U);
    EXPECT_EQ(block.data()[4 + 0x10], 5);
}

TEST(VectorValues, AndNotComplementsTheDestination)
{
    // Lane 3 shows the operand order: ~0x12345678 is 0xEDCBA987, and with 0x0000FFFF that leaves
    // 0x0000A987. Swapped operands would give 0x12340000.
    const __m128 destination = _mm_castsi128_ps(_mm_setr_epi32(0x0F0F0F0F, 0, -1, 0x12345678));
    const __m128 source = _mm_castsi128_ps(_mm_setr_epi32(-1, 0x55555555, -1, 0x0000FFFF));
    EXPECT_EQ(lanes(_mm_andn_ps(destination, source)),
              (Lanes{0xF0F0F0F0, 0x55555555, 0, 0x0000A987}));
}

} // namespace
} // namespace qorn
