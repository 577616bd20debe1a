// Three routines of the graphics library that the game carries, through their translated x87
// and SSE code: matrix scaling, vector normalisation and matrix multiplication, each compared
// with the result computed natively.
#include <bit>
#include <cmath>

#include "checks/processor/cpu_check.h"
#include "checks/processor/guest_values.h"

namespace qorn::checks::cpu_cases {
namespace {

// A 4 by 4 matrix of floats takes 64 bytes; these blocks start 128 bytes apart, so writing the
// result cannot change an input.
constexpr std::uint32_t output = 0x00C00000;
constexpr std::uint32_t first_input = 0x00C00080;
constexpr std::uint32_t second_input = 0x00C00100;

// Float arguments travel to the routine as 32-bit stack words, and this produces them.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Rows lie one after another: rows[2][3] goes to address + 32 + 12 = address + 44.
void store_matrix(Memory& memory, std::uint32_t address, const float (&rows)[4][4])
{
    for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t c = 0; c < 4; ++c)
            put_f32(memory, address + 16 * r + 4 * c, rows[r][c]);
}

} // namespace

// The comparison is by bits, without tolerance, so even a negative zero off the diagonal
// (0x80000000) would fail.
void matrix_scaling(const MemoryHolder& holder, float x, float y, float z)
{
    Memory& memory = *holder.memory;
    // Fills the result with a non-zero pattern first, so an element that the routine forgets to
    // write cannot pass for a zero.
    for (std::uint32_t i = 0; i < 64; ++i)
        put_u8(memory, output + i, 0xA5);
    // With false the routine has to remove its own arguments, here four words or 16 bytes, and its
    // eax must hold the output pointer.
    expect(call_routine(holder, 0x0032E876, {output, bits(x), bits(y), bits(z)}, false) == output, "Scaling returned the wrong output pointer");
    const float diagonal[4] = {x, y, z, 1.0f};
    for (std::uint32_t r = 0; r < 4; ++r) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            const std::uint32_t expected = r == c ? bits(diagonal[r]) : 0;
            expect(get_u32(memory, output + 16 * r + 4 * c) == expected,
                   "Scaling matrix differs from independent expected values");
        }
    }
}

// The vector must not be all zeros: 0 / 0 gives a NaN, every comparison with it is false, and the
// case would fail. For (3, 4, 0) the length is 5 and the expected result is (0.6, 0.8, 0).
void vector_normalization(const MemoryHolder& holder, float x, float y, float z)
{
    Memory& memory = *holder.memory;
    put_f32(memory, first_input, x);
    put_f32(memory, first_input + 4, y);
    put_f32(memory, first_input + 8, z);
    expect(call_routine(holder, 0x0032EB5A, {output, first_input}, false) == output, "Normalization returned the wrong output pointer");
    // The reference is computed in double, which keeps its own rounding far below the 1e-6 allowed
    // for the routine's single-precision result.
    const double input[3] = {x, y, z};
    const double length = std::sqrt(input[2] * input[2] + (input[0] * input[0] + input[1] * input[1]));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const double component = get_f32(memory, output + 4 * i);
        expect(std::fabs(component - input[i] / length) < 1e-6,
               "Normalized vector differs from independently calculated values");
    }
}

// The inputs are small whole numbers, so every product and sum is exact in a float and the results
// can be compared with ==. The first row must be (6, 14, 24, 4), from 1*2 + 4*1 = 6 and so on;
// with the operands swapped it would be (2, 4, 6, 8), so the order is checked too.
void matrix_product(const MemoryHolder& holder)
{
    Memory& memory = *holder.memory;
    const float a[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {2, 0, -2, 1}, {0, 0, 0, 1}};
    const float b[4][4] = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {1, 2, 3, 1}};
    store_matrix(memory, first_input, a);
    store_matrix(memory, second_input, b);
    expect(call_routine(holder, 0x0032EBD6, {output, first_input, second_input}, false) == output, "Multiplication returned the wrong output pointer");
    for (std::uint32_t r = 0; r < 4; ++r) {
        for (std::uint32_t c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < 4; ++k)
                sum += a[r][k] * b[k][c];
            expect(get_f32(memory, output + 16 * r + 4 * c) == sum,
                   "Matrix product differs from independently calculated values");
        }
    }
}

} // namespace qorn::checks::cpu_cases
