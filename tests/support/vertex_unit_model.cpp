/*
 * Runs a vertex program slot by slot on register files that the caller holds. Slot descriptions
 * are packed into four-word tokens; the run unpacks each token, reads its operands, computes the
 * results of both arithmetic units and only then stores them. Constants written by a slot stay in
 * the caller's unit, so later slots, and later runs on the same unit, read the new values. A slot
 * that uses an opcode or operand source without a rule here ends the run with an exception.
 */
#include "support/vertex_unit_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qorn::test {
namespace {

// The width must stay below 32: shifting a 32-bit one by 32 is undefined.
constexpr std::uint32_t field(std::uint32_t word, unsigned first, unsigned width)
{
    return (word >> first) & ((1u << width) - 1);
}

constexpr std::uint32_t place(std::uint32_t value, unsigned first, unsigned width)
{
    return (value & ((1u << width) - 1)) << first;
}

SlotFields decode(const std::array<std::uint32_t, 4>& w)
{
    SlotFields s;
    s.a = {field(w[2], 26, 2), field(w[2], 28, 4), field(w[1], 0, 8), field(w[1], 8, 1) != 0};
    s.b = {field(w[2], 11, 2), field(w[2], 13, 4), field(w[2], 17, 8), field(w[2], 25, 1) != 0};
    // The temporary index of c straddles two words, its high two bits in w[2] and its low two in
    // w[3]. Index 9 (binary 1001) arrives as 2 and 1, and 2 << 2 | 1 gives 9 again.
    s.c = {field(w[3], 28, 2), field(w[2], 0, 2) << 2 | field(w[3], 30, 2), field(w[2], 2, 8),
           field(w[2], 10, 1) != 0};
    s.input = field(w[1], 9, 4);
    s.constant = field(w[1], 13, 8);
    s.mac = field(w[1], 21, 4);
    s.function = field(w[1], 25, 3);
    s.final = field(w[3], 0, 1) != 0;
    s.relative = field(w[3], 1, 1) != 0;
    s.output_from_function = field(w[3], 2, 1) != 0;
    s.output_address = field(w[3], 3, 8);
    s.output_to_register = field(w[3], 11, 1) != 0;
    s.output_mask = field(w[3], 12, 4);
    s.function_mask = field(w[3], 16, 4);
    s.temporary = field(w[3], 20, 4);
    s.mac_mask = field(w[3], 24, 4);
    return s;
}

bool infinite(float x) { return std::isinf(x); }

// Zero times anything is +0 here, even times infinity or NaN, where IEEE arithmetic gives NaN. A
// product of finite factors that overflows stops at the largest float with its sign; an infinite
// factor still gives infinity.
float nv_mul(float a, float b)
{
    if (a == 0 || b == 0)
        return 0;
    const float product = a * b;
    if (infinite(product) && std::isfinite(a) && std::isfinite(b))
        return std::copysign(std::numeric_limits<float>::max(), product);
    return product;
}

Vec4 nv_mul4(const Vec4& a, const Vec4& b)
{
    return {nv_mul(a[0], b[0]), nv_mul(a[1], b[1]), nv_mul(a[2], b[2]), nv_mul(a[3], b[3])};
}

// Negative zero counts as less than positive zero, which a plain comparison calls equal; hence the
// look at the bits. A NaN on either side gives 0.
float nv_slt(float a, float b)
{
    return a < b || (std::bit_cast<std::uint32_t>(a) == 0x80000000u && std::bit_cast<std::uint32_t>(b) == 0) ? 1.0f
                                                                                                                 : 0.0f;
}

// The reciprocal's magnitude is held between 2^-64 and 2^64.
float hold_magnitude(float x)
{
    // The sign bit picks the range, not a comparison with zero, so that -0 (the reciprocal of
    // negative infinity) becomes -2^-64 and not +2^-64.
    const float low = std::ldexp(1.0f, -64), high = std::ldexp(1.0f, 64);
    return std::signbit(x) ? std::min(std::max(x, -high), -low) : std::min(std::max(x, low), high);
}

Vec4 nv_log(float x)
{
    const float value = std::fabs(x);
    const float infinity = std::numeric_limits<float>::infinity();
    if (value == 0)
        return {-infinity, 1, -infinity, 1};
    if (infinite(value))
        return {value, 1, value, 1};
    // For x = -12 the value is 12, the exponent 3 and the second component 12 / 8 = 1.5. Zero and
    // infinity have left above, since they have no such split.
    const float exponent = std::floor(std::log2(value));
    return {exponent, value / std::exp2(exponent), std::log2(value), 1};
}

Vec4 nv_lit(const Vec4& x)
{
    const float power = std::clamp(x[3], -127.99609375f, 127.99609375f);
    return {1, std::max(x[0], 0.0f), x[0] > 0 && x[1] > 0 ? std::pow(x[1], power) : 0.0f, 1};
}

Vec4 splat(float x) { return {x, x, x, x}; }

Vec4 mac_result(std::uint32_t opcode, const Vec4& a, const Vec4& b, const Vec4& c)
{
    const Vec4 p = nv_mul4(a, b);
    Vec4 out{};
    switch (opcode) {
    case 1: return a;
    case 2: return p;
    case 3:
        for (int i = 0; i < 4; ++i)
            out[i] = a[i] + c[i];
        return out;
    case 4:
        for (int i = 0; i < 4; ++i)
            out[i] = p[i] + c[i];
        return out;
    case 5: return splat(p[0] + p[1] + p[2]);
    // The fourth term is b's w alone, as if a's w were 1.
    case 6: return splat(p[0] + p[1] + p[2] + b[3]);
    case 7: return splat(p[0] + p[1] + p[2] + p[3]);
    case 8: return {1, nv_mul(a[1], b[1]), a[2], b[3]};
    // Opcodes 9 and 10 take b's component when the two are equal or either is NaN, since the
    // strict comparison then fails.
    case 9:
        for (int i = 0; i < 4; ++i)
            out[i] = a[i] < b[i] ? a[i] : b[i];
        return out;
    case 10:
        for (int i = 0; i < 4; ++i)
            out[i] = a[i] > b[i] ? a[i] : b[i];
        return out;
    case 11:
    case 12:
        for (int i = 0; i < 4; ++i)
            out[i] = opcode == 11 ? nv_slt(a[i], b[i]) : 1 - nv_slt(a[i], b[i]);
        return out;
    // The small bias lifts values just under an integer: 2.9995 gives 3, not 2.
    case 13: return splat(std::floor(a[0] + 0.001f));
    }
    throw std::logic_error("the model runs only opcodes the translator accepts");
}

// All but opcodes 1 and 7 work on the first component alone, which is whatever the operand's
// swizzle put there.
Vec4 function_result(std::uint32_t opcode, const Vec4& c)
{
    const float x = c[0];
    switch (opcode) {
    case 1: return c;
    case 2: return splat(1 / x);
    case 3: return splat(hold_magnitude(1 / x));
    case 4: return splat(1 / std::sqrt(std::fabs(x)));
    case 5: return {std::exp2(std::floor(x)), x - std::floor(x), std::exp2(x), 1};
    case 6: return nv_log(x);
    case 7: return nv_lit(c);
    }
    throw std::logic_error("the model runs only opcodes the translator accepts");
}

// Mask 0xA (binary 1010) writes x and z and leaves y and w as they were.
void write(Vec4& target, const Vec4& value, std::uint32_t mask)
{
    for (int i = 0; i < 4; ++i)
        if (mask & (8u >> i))
            target[i] = value[i];
}

class Run {
public:
    explicit Run(VertexUnit& unit) : u_(unit) {}

    void slot(const SlotFields& s)
    {
        // Only operands that the opcodes use are read, because an unused one may have no source,
        // and read() throws on that.
        const bool uses_b = s.mac != 0 && s.mac != 1 && s.mac != 3 && s.mac != 13;
        const bool uses_c = s.mac == 3 || s.mac == 4 || s.function != 0;
        // Both operand reads and both results come before the first store, so a slot that
        // overwrites its own source, or a0, still computes from the old values.
        const Vec4 a = s.mac != 0 ? read(s, s.a) : Vec4{};
        const Vec4 b = uses_b ? read(s, s.b) : Vec4{};
        const Vec4 c = uses_c ? read(s, s.c) : Vec4{};
        const Vec4 m = s.mac != 0 ? mac_result(s.mac, a, b, c) : Vec4{};
        const Vec4 f = s.function != 0 ? function_result(s.function, c) : Vec4{};
        // Opcode 13 stores to a0 whatever the mask says. When both units work and the target is
        // temporary 1, the MAC's store is dropped whole, even for components outside the function
        // unit's mask.
        if (s.mac == 13)
            u_.a0 = static_cast<int>(m[0]);
        else if (s.mac != 0 && s.mac_mask != 0 && !(s.function != 0 && s.temporary == 1))
            write(temporary(s.temporary), m, s.mac_mask);
        // Paired with the MAC, the function unit stores to temporary 1 whatever the slot names;
        // alone, it uses the named one.
        if (s.function != 0 && s.function_mask != 0)
            write(temporary(s.mac != 0 ? 1 : s.temporary), f, s.function_mask);
        // An output write that takes its value from an idle unit does nothing.
        if (s.output_mask == 0 || (s.output_from_function ? s.function == 0 : s.mac == 0))
            return;
        Vec4& target = s.output_to_register ? u_.o.at(s.output_address) : u_.k.at(s.output_address);
        write(target, s.output_from_function ? f : m, s.output_mask);
    }

private:
    Vec4 read(const SlotFields& s, const SlotOperand& x)
    {
        Vec4 value{};
        switch (x.source) {
        case operand_source::temporary: value = temporary(x.temporary); break;
        case operand_source::input: value = u_.v[s.input]; break;
        case operand_source::constant: {
            // The sum is signed because a0 can be negative. Outside 0 to 191 the operand reads as
            // zeros: constant 190 with a0 at 5 asks for 195 and gets them.
            const long index = static_cast<long>(s.constant) + (s.relative ? u_.a0 : 0);
            if (index >= 0 && index < 192)
                value = u_.k[static_cast<std::size_t>(index)];
            break;
        }
        default: throw std::logic_error("the model reads only operands the translator accepts");
        }
        Vec4 out;
        for (int i = 0; i < 4; ++i) {
            // Negation follows the swizzle and also flips the sign of a zero, which nv_slt can
            // tell apart.
            out[i] = value[(x.swizzle >> (6 - 2 * i)) & 3];
            if (x.negate)
                out[i] = -out[i];
        }
        return out;
    }

    // Index 12 is another name for the first output register, so a program can read back what it
    // wrote there. Indices 13 to 15 throw from at().
    Vec4& temporary(std::uint32_t index) { return index == 12 ? u_.o[0] : u_.r.at(index); }

    VertexUnit& u_;
};

} // namespace

// The counterpart of decode(): a field moved in one must move in the other. Values too wide for
// their field are cut without an error, so constant 256 is stored as 0. The first word stays zero
// and decode() does not read it.
std::array<std::uint32_t, 4> encode_slot(const SlotFields& s)
{
    std::array<std::uint32_t, 4> w{};
    w[1] = place(s.a.swizzle, 0, 8) | place(s.a.negate, 8, 1) | place(s.input, 9, 4) | place(s.constant, 13, 8) |
           place(s.mac, 21, 4) | place(s.function, 25, 3);
    w[2] = place(s.c.temporary >> 2, 0, 2) | place(s.c.swizzle, 2, 8) | place(s.c.negate, 10, 1) |
           place(s.b.source, 11, 2) | place(s.b.temporary, 13, 4) | place(s.b.swizzle, 17, 8) |
           place(s.b.negate, 25, 1) | place(s.a.source, 26, 2) | place(s.a.temporary, 28, 4);
    w[3] = place(s.final, 0, 1) | place(s.relative, 1, 1) | place(s.output_from_function, 2, 1) |
           place(s.output_address, 3, 8) | place(s.output_to_register, 11, 1) | place(s.output_mask, 12, 4) |
           place(s.function_mask, 16, 4) | place(s.temporary, 20, 4) | place(s.mac_mask, 24, 4) |
           place(s.c.source, 28, 2) | place(s.c.temporary, 30, 2);
    return w;
}

shaders::OfflineProgram vertex_program(std::initializer_list<SlotFields> slots, std::uint32_t start)
{
    shaders::OfflineProgram program;
    program.start = start;
    std::uint32_t at = start;
    // A Slot chain can stand in the list directly, since it converts to SlotFields.
    for (const SlotFields& s : slots)
        program.tokens.at(at++) = encode_slot(s);
    return program;
}

void run_vertex_unit(const shaders::OfflineProgram& program, VertexUnit& unit)
{
    // Inputs and constants are left as the caller set them; everything else starts afresh, so
    // nothing but constants carries over from an earlier run.
    unit.r = {};
    unit.o.fill({0, 0, 0, 1});
    unit.a0 = 0;
    Run run(unit);
    for (std::uint32_t n = program.start; n < 136; ++n) {
        const SlotFields s = decode(program.tokens[n]);
        run.slot(s);
        if (s.final)
            return;
    }
    throw std::logic_error("the model runs only programs with a final slot");
}

} // namespace qorn::test
