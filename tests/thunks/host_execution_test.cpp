// Thunks built by the build from their helper text, run on the host unit beside the same
// instruction executed directly: the unit's state, the memory operand and the result must
// come out the same, bit for bit.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "fixture_thunks.h"

namespace qorn {
namespace {

// The x87 unit as FNSAVE stores it (the 32-bit protected-mode layout).
struct alignas(16) UnitImage {
    // 28 bytes of environment and eight registers of 10 bytes: 28 + 80 = 108. Control, status and
    // tag words sit at offsets 0, 4 and 8, the instruction and operand pointers from 12 to 27.
    std::uint8_t bytes[108];
};

// Replaces the whole unit, MMX registers included, since they share storage with the x87
// registers. Between this and save_unit a test may run only the code under test: other x87 or MMX
// code would change the state being compared.
void load_unit(const UnitImage& image) {
    asm volatile("frstor %0" : : "m"(image) : "memory");
}

// Also leaves the unit initialised, as the host code around the test expects it.
UnitImage save_unit() {
    UnitImage image{};
    // FNSAVE, unlike FSAVE, does not wait for pending exceptions, so a state with an unmasked
    // exception recorded can be saved without raising a signal.
    asm volatile("fnsave %0" : "=m"(image) : : "memory");
    return image;
}

// Reads a little-endian word: bytes 7F 02 give 0x027F.
std::uint16_t word_at(const UnitImage& image, std::size_t offset) {
    return static_cast<std::uint16_t>(image.bytes[offset] | (image.bytes[offset + 1] << 8));
}

// Everything but the instruction and operand pointers, which tell where the instruction ran.
std::string unit_difference(const UnitImage& thunk, const UnitImage& direct) {
    // An empty report means equal, so callers compare with "" and a failure prints what differed.
    std::string report;
    const std::pair<const char*, std::size_t> words[] = {{"control", 0}, {"status", 4}, {"tag", 8}};
    for (const auto& [name, offset] : words)
        if (word_at(thunk, offset) != word_at(direct, offset))
            report += fmt::format("{} word 0x{:04X} against 0x{:04X}\n", name, word_at(thunk, offset), word_at(direct, offset));
    // The registers are stored from ST(0) on, not by physical number, so a different stack top
    // alone would not show here; the status word compared above holds it.
    if (std::memcmp(thunk.bytes + 28, direct.bytes + 28, 80) != 0) report += "registers differ\n";
    return report;
}

// A guest stack, ST(0) first, under a guest control word.
UnitImage x87_stack(std::uint16_t control, const std::vector<double>& values) {
    // FNINIT comes first because it resets the control word that FLDCW then sets. The values are
    // pushed in reverse so that the first ends on top: {1.5, -2.25, 3.0} loads 3.0, then -2.25,
    // then 1.5. More than eight values would overflow the stack.
    asm volatile("fninit\n\tfldcw %0" : : "m"(control));
    for (auto it = values.rbegin(); it != values.rend(); ++it) asm volatile("fldl %0" : : "m"(*it));
    return save_unit();
}

UnitImage mmx_state(const std::array<std::uint64_t, 8>& mm) {
    // FNINIT gives known control and status words. The first MMX instruction then marks all eight
    // registers as in use, so the image holds eight defined values under full tags.
    asm volatile("fninit\n\t"
                 "movq 0(%0),%%mm0\n\tmovq 8(%0),%%mm1\n\tmovq 16(%0),%%mm2\n\tmovq 24(%0),%%mm3\n\t"
                 "movq 32(%0),%%mm4\n\tmovq 40(%0),%%mm5\n\tmovq 48(%0),%%mm6\n\tmovq 56(%0),%%mm7"
                 : : "r"(mm.data()) : "memory");
    return save_unit();
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// The control words vary rounding and precision, with all exceptions masked: 0x027F is double
// precision to nearest, 0x037F extended, 0x0C7F single toward zero and 0x0A7F double upward. The
// values reach masked responses too: ST(0) = -1.0 makes FSQRT invalid, -0.0 over 0.0 makes FDIV
// invalid, and 4e9 lies outside a 32-bit integer.
std::vector<UnitImage> x87_stacks() {
    return {
        x87_stack(0x027F, {1.5, -2.25, 3.0}),
        x87_stack(0x037F, {nan, 1.0}),
        x87_stack(0x0C7F, {1e300, 1e-300, -infinity}),
        x87_stack(0x007F, {2.0 / 3.0, 2.0 / 3.0}),
        x87_stack(0x0A7F, {-0.0, 0.0, 7.0}),
        x87_stack(0x027F, {-1.0, 4e9, 9e18}),
        // A full stack: a further load overflows it, which the masked unit records.
        x87_stack(0x027F, {1, 2, 3, 4, 5, 6, 7, 8}),
    };
}

// 128 bytes around an operand at offset 16, so that writes past its width show.
struct OperandBuffer {
    // From offset 16 there are 112 bytes, enough for the 108 that FNSAVE writes with 4 filler
    // bytes after them. The operand is also aligned to 16.
    alignas(16) std::uint8_t bytes[128];
    std::uint8_t* operand() { return bytes + 16; }
};

// An empty operand leaves filler everywhere, which suits the store forms. The operand must not
// exceed 112 bytes, as the copy is not bounded here.
OperandBuffer buffer_with(const std::vector<std::uint8_t>& operand) {
    OperandBuffer buffer;
    std::memset(buffer.bytes, 0xCC, sizeof buffer.bytes);
    std::copy(operand.begin(), operand.end(), buffer.operand());
    return buffer;
}

// Copies the object representation, so T must be trivially copyable. An array keeps its type
// through the reference: float[4] gives 16 bytes, not the size of a pointer.
template <typename T>
std::vector<std::uint8_t> bytes_of(const T& value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// The environment (the first 28 bytes of a save image) of a stack under round-toward-zero.
std::vector<std::uint8_t> environment_operand() {
    const UnitImage image = x87_stack(0x0E7F, {5.0, 6.0});
    return {image.bytes, image.bytes + 28};
}

std::vector<std::uint8_t> save_image_operand() {
    // The control word and values differ from those of most stacks under test, so an FRSTOR that
    // did nothing would show.
    const UnitImage image = x87_stack(0x0C7F, {nan, -3.5, 1e-310});
    return {image.bytes, image.bytes + 108};
}

using MemoryThunk = decltype(&qorn_x87_D901);
using PlainThunk = decltype(&qorn_x87_D8C1);
using ValueThunk = decltype(&qorn_x87_DFE9);
using DirectMemory = void (*)(void*);
using DirectPlain = void (*)();

// One thunk and the same instruction written inline. Both get a buffer with the same content, and
// operand stays empty where the instruction only writes.
struct MemoryCase {
    const char* name;
    MemoryThunk thunk;
    DirectMemory direct;
    std::vector<std::uint8_t> operand;
    // Bytes of the operand that hold instruction and operand pointers (FNSTENV, FNSAVE).
    std::size_t pointer_fields_from = 0, pointer_fields_to = 0;
};

// The lambdas capture nothing, so they convert to plain function pointers. The memory macro adds
// the operand itself, so its text is a bare mnemonic whose suffix sets the width; in both macros a
// register needs a doubled percent sign, because the text is an extended asm template.
#define QORN_DIRECT_MEMORY(text) [](void* p) { asm volatile(text " (%0)" : : "r"(p) : "memory"); }
#define QORN_DIRECT(text) [] { asm volatile(text : : : "memory"); }

const std::uint8_t pi_extended[10] = {0x35, 0xC2, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40};

TEST(ThunksOnTheHostUnit, X87MemoryFormsMatchTheInstruction) {
    // The range 12 to 28 on FNSTENV and FNSAVE covers the pointer fields of the image they write.
    // The FLDCW operand leaves three exception masks clear, which raises nothing here because
    // save_unit does not wait.
    const std::vector<MemoryCase> cases = {
        {"FLD m32", qorn_x87_D901, QORN_DIRECT_MEMORY("flds"), bytes_of(0.1f)},
        {"FSTP m32", qorn_x87_D919, QORN_DIRECT_MEMORY("fstps"), {}},
        {"FLD m64", qorn_x87_DD01, QORN_DIRECT_MEMORY("fldl"), bytes_of(-1e-310)},
        {"FSTP m64", qorn_x87_DD19, QORN_DIRECT_MEMORY("fstpl"), {}},
        {"FLD m80", qorn_x87_DB29, QORN_DIRECT_MEMORY("fldt"), {pi_extended, pi_extended + 10}},
        {"FSTP m80", qorn_x87_DB39, QORN_DIRECT_MEMORY("fstpt"), {}},
        {"FIADD m32", qorn_x87_DA01, QORN_DIRECT_MEMORY("fiaddl"), bytes_of(std::int32_t{123456789})},
        {"FILD m32", qorn_x87_DB01, QORN_DIRECT_MEMORY("fildl"), bytes_of(std::int32_t{-7})},
        {"FISTP m64", qorn_x87_DF39, QORN_DIRECT_MEMORY("fistpll"), {}},
        {"FILD m64", qorn_x87_DF29, QORN_DIRECT_MEMORY("fildll"), bytes_of(std::int64_t{-5000000000LL})},
        {"FISTP m16", qorn_x87_DF19, QORN_DIRECT_MEMORY("fistps"), {}},
        {"FMUL m32", qorn_x87_D809, QORN_DIRECT_MEMORY("fmuls"), bytes_of(3.0f)},
        {"FDIV m64", qorn_x87_DC31, QORN_DIRECT_MEMORY("fdivl"), bytes_of(0.0)},
        {"FLDCW", qorn_x87_D929, QORN_DIRECT_MEMORY("fldcw"), bytes_of(std::uint16_t{0x0C72})},
        {"FNSTCW", qorn_x87_D939, QORN_DIRECT_MEMORY("fnstcw"), {}},
        {"FNSTSW m16", qorn_x87_DD39, QORN_DIRECT_MEMORY("fnstsw"), {}},
        {"FLDENV", qorn_x87_D921, QORN_DIRECT_MEMORY("fldenv"), environment_operand()},
        {"FNSTENV", qorn_x87_D931, QORN_DIRECT_MEMORY("fnstenv"), {}, 12, 28},
        {"FRSTOR", qorn_x87_DD21, QORN_DIRECT_MEMORY("frstor"), save_image_operand()},
        {"FNSAVE", qorn_x87_DD31, QORN_DIRECT_MEMORY("fnsave"), {}, 12, 28},
    };
    for (const MemoryCase& c : cases) {
        int stack_number = 0;
        for (const UnitImage& stack : x87_stacks()) {
            SCOPED_TRACE(fmt::format("{} on stack {}", c.name, stack_number++));
            OperandBuffer by_thunk = buffer_with(c.operand);
            OperandBuffer by_instruction = buffer_with(c.operand);
            // Both runs start from the same saved image, and the unit is saved right after the
            // call, before any formatting or checking can touch it.
            load_unit(stack);
            c.thunk(by_thunk.operand());
            const UnitImage after_thunk = save_unit();
            load_unit(stack);
            c.direct(by_instruction.operand());
            const UnitImage after_instruction = save_unit();
            EXPECT_EQ(unit_difference(after_thunk, after_instruction), "");
            // The pointers tell where the instruction ran and so differ between the thunk and the
            // inline code. They are cleared on both sides; for the other cases the range is empty.
            for (std::size_t i = c.pointer_fields_from; i < c.pointer_fields_to; ++i)
                by_thunk.operand()[i] = by_instruction.operand()[i] = 0;
            // The whole buffer is compared, filler included, so a store of the wrong width or
            // place fails as well.
            EXPECT_EQ(std::memcmp(by_thunk.bytes, by_instruction.bytes, sizeof by_thunk.bytes), 0);
        }
    }
}

// For forms without a memory operand or a result; the MMX test uses it too.
struct PlainCase {
    const char* name;
    PlainThunk thunk;
    DirectPlain direct;
};

TEST(ThunksOnTheHostUnit, X87RegisterFormsMatchTheInstruction) {
    // The inline texts are in AT&T order with the source first, so "fadd %st(1),%st" adds ST(1)
    // into ST(0). Exceptions are masked in the stacks used here, so FWAIT has nothing to raise and
    // must leave the unit alone.
    const PlainCase cases[] = {
        {"FADD ST,ST1", qorn_x87_D8C1, QORN_DIRECT("fadd %%st(1),%%st")},
        {"FSUB ST,ST1", qorn_x87_D8E1, QORN_DIRECT("fsub %%st(1),%%st")},
        {"FDIV ST,ST1", qorn_x87_D8F1, QORN_DIRECT("fdiv %%st(1),%%st")},
        {"FXCH ST1", qorn_x87_D9C9, QORN_DIRECT("fxch %%st(1)")},
        {"FMULP ST1,ST", qorn_x87_DEC9, QORN_DIRECT("fmulp %%st,%%st(1)")},
        // DE F9 divides ST(1) by ST(0); the host assembler spells it in the reversed form.
        {"FDIVP ST1,ST", qorn_x87_DEF9, QORN_DIRECT(".byte 0xDE,0xF9")},
        {"FSQRT", qorn_x87_D9FA, QORN_DIRECT("fsqrt")},
        {"FLD1", qorn_x87_D9E8, QORN_DIRECT("fld1")},
        {"FLDPI", qorn_x87_D9EB, QORN_DIRECT("fldpi")},
        {"FLD ST1", qorn_x87_D9C1, QORN_DIRECT("fld %%st(1)")},
        {"FSTP ST1", qorn_x87_DDD9, QORN_DIRECT("fstp %%st(1)")},
        {"FCHS", qorn_x87_D9E0, QORN_DIRECT("fchs")},
        {"FRNDINT", qorn_x87_D9FC, QORN_DIRECT("frndint")},
        {"FCOM ST1", qorn_x87_D8D1, QORN_DIRECT("fcom %%st(1)")},
        {"FUCOMPP", qorn_x87_DAE9, QORN_DIRECT("fucompp")},
        {"FNCLEX", qorn_x87_DBE2, QORN_DIRECT("fnclex")},
        {"FWAIT", qorn_x87_9B, QORN_DIRECT("fwait")},
    };
    for (const PlainCase& c : cases) {
        int stack_number = 0;
        for (const UnitImage& stack : x87_stacks()) {
            SCOPED_TRACE(fmt::format("{} on stack {}", c.name, stack_number++));
            load_unit(stack);
            c.thunk();
            const UnitImage after_thunk = save_unit();
            load_unit(stack);
            c.direct();
            // save_unit runs here for the direct instruction, directly after it, and also leaves
            // the unit initialised for the next pass.
            EXPECT_EQ(unit_difference(after_thunk, save_unit()), "");
        }
    }
}

// A run of instructions in one helper leaves the unit as the helpers of its instructions called
// one after the other: fld st(0); fmul st, st(1); fxch st(2); fsqrt; fchs, and fadd m32; fabs;
// fnstsw ax with the status word of the last.
TEST(ThunksOnTheHostUnit, X87RunsMatchTheirInstructionsOneByOne) {
    int stack_number = 0;
    for (const UnitImage& stack : x87_stacks()) {
        SCOPED_TRACE(fmt::format("stack {}", stack_number++));
        load_unit(stack);
        // On the full stack the first load overflows. The rest of the run then works on the masked
        // response, just as the separate helpers below do.
        qorn_x87_D9C0_D8C9_D9CA_D9FA_D9E0();
        const UnitImage after_run = save_unit();
        load_unit(stack);
        qorn_x87_D9C0();
        qorn_x87_D8C9();
        qorn_x87_D9CA();
        qorn_x87_D9FA();
        qorn_x87_D9E0();
        EXPECT_EQ(unit_difference(after_run, save_unit()), "");

        // One buffer serves both ways because FADD only reads it.
        OperandBuffer operand = buffer_with(bytes_of(-2.5f));
        load_unit(stack);
        // The run returns the status word of its last instruction, so the value has to match what
        // the separate FNSTSW helper returns after the same steps.
        const std::uint32_t by_run = qorn_x87_D801_D9E1_DFE0(operand.operand());
        const UnitImage after_memory_run = save_unit();
        load_unit(stack);
        qorn_x87_D801(operand.operand());
        qorn_x87_D9E1();
        const std::uint32_t by_steps = qorn_x87_DFE0();
        EXPECT_EQ(unit_difference(after_memory_run, save_unit()), "");
        EXPECT_EQ(by_run, by_steps);
    }
}

// pushfq stores below the stack pointer, where a leaf may keep locals, so step over that.
#define QORN_DIRECT_FLAGS(text)                                                                     \
    [] {                                                                                            \
        std::uint64_t flags = 0;                                                                    \
        asm volatile(text "\n\tlea -128(%%rsp),%%rsp\n\tpushfq\n\tpopq %0\n\tlea 128(%%rsp),%%rsp" \
                     : "=r"(flags) : : "memory", "cc");                                             \
        return static_cast<std::uint32_t>(flags);                                                   \
    }

// CF, PF, AF, ZF, SF and OF: 0x001 + 0x004 + 0x010 + 0x040 + 0x080 + 0x800 = 0x8D5. The other bits
// that pushfq stores do not come from the compare.
constexpr std::uint32_t arithmetic_flags = 0x8D5, carry = 0x001, parity = 0x004, zero = 0x040;

TEST(ThunksOnTheHostUnit, X87CompareFlagsAndStatusWordMatchTheInstruction) {
    struct Case {
        const char* name;
        ValueThunk thunk;
        std::uint32_t (*direct)();
        std::uint32_t compared; // the bits of the result that the instruction defines
    };
    const Case cases[] = {
        {"FUCOMIP", qorn_x87_DFE9, QORN_DIRECT_FLAGS("fucomip %%st(1),%%st"), arithmetic_flags},
        {"FCOMIP", qorn_x87_DFF1, QORN_DIRECT_FLAGS("fcomip %%st(1),%%st"), arithmetic_flags},
        {"FCOMI", qorn_x87_DBF1, QORN_DIRECT_FLAGS("fcomi %%st(1),%%st"), arithmetic_flags},
        {"FUCOMI", qorn_x87_DBE9, QORN_DIRECT_FLAGS("fucomi %%st(1),%%st"), arithmetic_flags},
        {"FNSTSW AX",
         qorn_x87_DFE0,
         [] {
             std::uint32_t status = 0;
             // The instruction writes only ax, so the upper half is masked off below. The thunk is
             // compared over all 32 bits and must therefore return a clear upper half.
             asm volatile("fnstsw %%ax" : "=a"(status) : : "memory");
             return status & 0xFFFFU;
         },
         0xFFFFFFFFU},
    };
    for (const Case& c : cases) {
        int stack_number = 0;
        for (const UnitImage& stack : x87_stacks()) {
            SCOPED_TRACE(fmt::format("{} on stack {}", c.name, stack_number++));
            load_unit(stack);
            const std::uint32_t by_thunk = c.thunk();
            const UnitImage after_thunk = save_unit();
            load_unit(stack);
            const std::uint32_t by_instruction = c.direct();
            EXPECT_EQ(unit_difference(after_thunk, save_unit()), "");
            // Only the bits named by the case count; the rest of the flags register may differ
            // between the two calls.
            EXPECT_EQ(by_thunk & c.compared, by_instruction & c.compared);
        }
    }
}

// The other tests compare with the host instruction; this one pins the results to fixed values, so
// an error shared by thunk and inline code would still show.
TEST(ThunksOnTheHostUnit, UnorderedCompareAndPopOfNaNAndOrderedValues) {
    struct Case {
        std::vector<double> stack;
        std::uint32_t flags;
    };
    // ST(0) is compared with ST(1): 2.0 against 3.0 is below and sets carry, equal values set
    // zero, and a NaN on either side sets zero, parity and carry together. Zeros of opposite sign
    // are equal.
    const Case cases[] = {
        {{nan, 1.0}, zero | parity | carry},
        {{1.0, nan}, zero | parity | carry},
        {{3.0, 2.0}, 0},
        {{2.0, 3.0}, carry},
        {{-0.0, 0.0}, zero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} against {}", c.stack[0], c.stack[1]));
        load_unit(x87_stack(0x027F, c.stack));
        const std::uint32_t flags = qorn_x87_DFE9();
        const UnitImage after = save_unit();
        EXPECT_EQ(flags & (zero | parity | carry), c.flags);
        // Popped: TOP went from 6 back to 7 and ST(0) was marked empty.
        EXPECT_EQ((word_at(after, 4) >> 11) & 7U, 7U);
        // The tag word has two bits for each physical register. Two loads after FNINIT leave the
        // top at register 6, so its tag is bits 12 and 13, and 3 means empty.
        EXPECT_EQ((word_at(after, 8) >> 12) & 3U, 3U);
    }
    // The status word comes back alone in eax.
    load_unit(x87_stack(0x027F, {nan, 1.0}));
    asm volatile("fcom %%st(1)" : : : "memory"); // C0, C2 and C3 set
    const std::uint32_t status = qorn_x87_DFE0();
    const UnitImage after = save_unit();
    // FNSTSW changes nothing in the unit, so the image saved afterwards still holds the same
    // status word. Equality over 32 bits also shows that the upper half is zero.
    EXPECT_EQ(status, word_at(after, 4));
    // C0 is bit 8, C2 bit 10 and C3 bit 14: 0x0100 + 0x0400 + 0x4000 = 0x4500, the pattern for
    // unordered operands.
    EXPECT_EQ(status & 0x4500U, 0x4500U);
}

// One row per state, element i going into register i. The rows mix sign bits, all-ones lanes and
// the limits of signed words, where saturation and sign handling would differ. The first row is
// also used with fixed expected results further down.
const std::array<std::array<std::uint64_t, 8>, 3> mmx_values = {{
    {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL, 0x8000FFFF7FFF0001ULL, 0x00FF00FF00FF00FFULL,
     0x7F7F80808181FEFEULL, 0xFFFFFFFFFFFFFFFFULL, 0x8877665544332211ULL, 0x80FF017F00C0403FULL},
    {0, 1, 0xFFFF, 0x8000800080008000ULL, 0x5555AAAA5555AAAAULL, 0x1122334455667788ULL,
     0xFFFF000000000000ULL, 0x0000000080000000ULL},
    {0xFFFFFFFFFFFFFFFFULL, 0xFFFEFFFDFFFCFFFBULL, 0x7FFF7FFF7FFF7FFFULL, 0xC000C000C000C000ULL,
     0x0102030405060708ULL, 0x8182838485868788ULL, 0x00000000FFFFFFFFULL, 0},
}};

TEST(ThunksOnTheHostUnit, MmxFormsMatchTheInstruction) {
    // CVTPS2PI reads only the low two values, 1.5 and -2.5; the other two fill the rest of a
    // 16-byte operand.
    const float singles[4] = {1.5f, -2.5f, 3e9f, 0.25f};
    struct Case {
        const char* name;
        MemoryThunk thunk;
        DirectMemory direct;
        std::vector<std::uint8_t> operand;
    };
    // Loads get distinct bytes and stores get filler. In PSHUFW the immediate D8 picks words 0, 2,
    // 1, 3 from the lowest up, so 0x4444333322221111 becomes 0x4444222233331111.
    const Case cases[] = {
        {"MOVQ mm0,m64", qorn_mmx_6F01, [](void* p) { asm volatile("movq (%0),%%mm0" : : "r"(p) : "memory"); },
         bytes_of(0x1122334455667788ULL)},
        {"MOVQ mm1,m64", qorn_mmx_6F09, [](void* p) { asm volatile("movq (%0),%%mm1" : : "r"(p) : "memory"); },
         bytes_of(0x8000000000000001ULL)},
        {"MOVQ m64,mm1", qorn_mmx_7F09, [](void* p) { asm volatile("movq %%mm1,(%0)" : : "r"(p) : "memory"); }, {}},
        {"MOVD m32,mm1", qorn_mmx_7E09, [](void* p) { asm volatile("movd %%mm1,(%0)" : : "r"(p) : "memory"); }, {}},
        {"MOVD mm4,m32", qorn_mmx_6E21, [](void* p) { asm volatile("movd (%0),%%mm4" : : "r"(p) : "memory"); },
         bytes_of(0xCAFEF00DU)},
        {"MOVNTQ m64,mm1", qorn_mmx_E709, [](void* p) { asm volatile("movntq %%mm1,(%0)" : : "r"(p) : "memory"); }, {}},
        {"PAND mm0,m64", qorn_mmx_DB01, [](void* p) { asm volatile("pand (%0),%%mm0" : : "r"(p) : "memory"); },
         bytes_of(0xF0F0FFFF0000A5A5ULL)},
        {"PSHUFW mm0,m64,D8", qorn_mmx_7001_D8,
         [](void* p) { asm volatile("pshufw $0xD8,(%0),%%mm0" : : "r"(p) : "memory"); }, bytes_of(0x4444333322221111ULL)},
        {"CVTPS2PI mm0,xmm", qorn_mmx_2D01, [](void* p) { asm volatile("cvtps2pi (%0),%%mm0" : : "r"(p) : "memory"); },
         bytes_of(singles)},
    };
    const PlainCase registers[] = {
        {"PUNPCKLBW mm0,mm1", qorn_mmx_60C1, QORN_DIRECT("punpcklbw %%mm1,%%mm0")},
        {"PXOR mm7,mm7", qorn_mmx_EFFF, QORN_DIRECT("pxor %%mm7,%%mm7")},
        {"PADDUSW mm0,mm2", qorn_mmx_DDC2, QORN_DIRECT("paddusw %%mm2,%%mm0")},
        {"PSRLW mm0,3", qorn_mmx_71D0_03, QORN_DIRECT("psrlw $3,%%mm0")},
        {"PSRLQ mm6,32", qorn_mmx_73D6_20, QORN_DIRECT("psrlq $0x20,%%mm6")},
        {"PSRLQ mm6,40", qorn_mmx_73D6_28, QORN_DIRECT("psrlq $0x28,%%mm6")},
        {"EMMS", qorn_mmx_77, QORN_DIRECT("emms")},
    };
    // For forms that return a general register. Both instructions used here clear the upper bits
    // of the result, so it is compared over all 32 bits.
    struct ResultCase {
        const char* name;
        ValueThunk thunk;
        std::uint32_t (*direct)();
    };
    const ResultCase results[] = {
        {"PEXTRW eax,mm2,3", qorn_mmx_result_C5_C2_03,
         [] {
             std::uint32_t value = 0;
             asm volatile("pextrw $3,%%mm2,%0" : "=r"(value) : : "memory");
             return value;
         }},
        {"PEXTRW eax,mm0,0", qorn_mmx_result_C5_C0_00,
         [] {
             std::uint32_t value = 0;
             asm volatile("pextrw $0,%%mm0,%0" : "=r"(value) : : "memory");
             return value;
         }},
        {"PMOVMSKB eax,mm7", qorn_mmx_result_D7_C7_00,
         [] {
             std::uint32_t value = 0;
             asm volatile("pmovmskb %%mm7,%0" : "=r"(value) : : "memory");
             return value;
         }},
    };
    int state_number = 0;
    for (const auto& values : mmx_values) {
        // The image is made once and loaded again before every run, because save_unit wipes the
        // registers.
        const UnitImage state = mmx_state(values);
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} in state {}", c.name, state_number));
            OperandBuffer by_thunk = buffer_with(c.operand);
            OperandBuffer by_instruction = buffer_with(c.operand);
            load_unit(state);
            c.thunk(by_thunk.operand());
            const UnitImage after_thunk = save_unit();
            load_unit(state);
            c.direct(by_instruction.operand());
            EXPECT_EQ(unit_difference(after_thunk, save_unit()), "");
            EXPECT_EQ(std::memcmp(by_thunk.bytes, by_instruction.bytes, sizeof by_thunk.bytes), 0);
        }
        for (const PlainCase& c : registers) {
            SCOPED_TRACE(fmt::format("{} in state {}", c.name, state_number));
            load_unit(state);
            c.thunk();
            const UnitImage after_thunk = save_unit();
            load_unit(state);
            c.direct();
            EXPECT_EQ(unit_difference(after_thunk, save_unit()), "");
        }
        for (const ResultCase& c : results) {
            SCOPED_TRACE(fmt::format("{} in state {}", c.name, state_number));
            load_unit(state);
            const std::uint32_t by_thunk = c.thunk();
            // Called for its side effect: it reinitialises the unit, so that no MMX tags stay set
            // for the host code that follows. The image is not needed, as only the returned value
            // is compared.
            save_unit();
            load_unit(state);
            const std::uint32_t by_instruction = c.direct();
            save_unit();
            EXPECT_EQ(by_thunk, by_instruction);
        }
        ++state_number;
    }
}

TEST(ThunksOnTheHostUnit, MmxStoreWidthsResultsAndEmptyTags) {
    // The stores below write mm1, which is element 1 of this row, 0xFEDCBA9876543210.
    const UnitImage state = mmx_state(mmx_values[0]);
    struct Store {
        MemoryThunk thunk;
        std::size_t width;
    };
    for (const Store& store : {Store{qorn_mmx_7E09, 4}, Store{qorn_mmx_7F09, 8}, Store{qorn_mmx_E709, 8}}) {
        OperandBuffer buffer = buffer_with({});
        load_unit(state);
        store.thunk(buffer.operand());
        save_unit();
        // Register and memory are both little-endian, so the 4-byte store must give the low half,
        // 10 32 54 76, which are also the first bytes of the array element.
        EXPECT_EQ(std::memcmp(buffer.operand(), &mmx_values[0][1], store.width), 0);
        // Everything outside the operand's width must still be filler; for the 4-byte store that
        // includes bytes 20 to 23, which an 8-byte store would overwrite.
        for (std::size_t i = 0; i < sizeof buffer.bytes; ++i)
            if (i < 16 || i >= 16 + store.width) {
                ASSERT_EQ(buffer.bytes[i], 0xCC) << "byte " << i << " of width " << store.width;
            }
    }
    load_unit(state);
    // Bytes 3F 40 C0 00 7F 01 FF 80 from the lowest: the top bits of bytes 2, 6 and 7.
    EXPECT_EQ(qorn_mmx_result_D7_C7_00(), 0xC4U);
    save_unit();
    load_unit(state);
    // Word 3 of mm2, 0x8000FFFF7FFF0001, is 0x8000. It must come back zero-extended, not as
    // 0xFFFF8000.
    EXPECT_EQ(qorn_mmx_result_C5_C2_03(), 0x8000U);
    save_unit();
    load_unit(state);
    qorn_mmx_77();
    // EMMS marks all eight registers empty, two set bits for each, whereas the state loaded above
    // had them all in use.
    EXPECT_EQ(word_at(save_unit(), 8), 0xFFFFU);
}

// The host MXCSR with its exception flags cleared, restored afterwards.
class MxcsrScope {
public:
    // The old value is read in the initialiser, before the body overwrites the register. The
    // exception flags are the low six bits, so a value with those bits zero starts the scope with
    // no flags raised.
    explicit MxcsrScope(unsigned value) : saved_(_mm_getcsr()) { _mm_setcsr(value); }
    ~MxcsrScope() { _mm_setcsr(saved_); }
    // A copy would write the saved value back a second time, possibly in the middle of another
    // scope.
    MxcsrScope(const MxcsrScope&) = delete;
    MxcsrScope& operator=(const MxcsrScope&) = delete;

private:
    unsigned saved_;
};

// All three keep the six exception masks set (bits 7 to 12), so a signalling NaN raises a flag in
// the register and not a signal.
constexpr unsigned mxcsr_defaults[] = {0x1F80, 0x1FC0 /* denormals are zero */, 0x7F80 /* round down */};

using Vector = std::array<float, 4>;

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float snan = std::numeric_limits<float>::signaling_NaN();
const float denormal = std::numeric_limits<float>::denorm_min();

// The lanes cover equal, less and greater, a NaN on either side, zeros of opposite sign,
// infinities and a signalling NaN. The denormals differ from zero under the default setting but
// equal it when denormals are taken as zero.
const std::pair<Vector, Vector> vector_pairs[] = {
    {{1, 2, 3, 4}, {1, 3, 2, 4}},
    {{qnan, 1, -0.0f, INFINITY}, {1, qnan, 0.0f, INFINITY}},
    {{denormal, -denormal, -INFINITY, snan}, {0, 0, -INFINITY, 1}},
};

// The predicate is part of the instruction's encoding, so it has to be a compile-time constant,
// hence a template parameter. The memory source of CMPPS must be aligned to 16; destination and
// output go through movups and need not be.
template <int P>
void direct_cmpps(const void* destination, const void* source, void* output) {
    asm volatile("movups (%1),%%xmm0\n\tcmpps %3,(%2),%%xmm0\n\tmovups %%xmm0,(%0)"
                 : : "r"(output), "r"(destination), "r"(source), "i"(P) : "xmm0", "memory");
}

template <int P>
void direct_cmpss(const void* destination, const void* source, void* output) {
    // CMPSS writes only the lowest lane. The other three come from the destination, and the
    // 16-byte comparison in the test checks that they do.
    asm volatile("movups (%1),%%xmm0\n\tcmpss %3,(%2),%%xmm0\n\tmovups %%xmm0,(%0)"
                 : : "r"(output), "r"(destination), "r"(source), "i"(P) : "xmm0", "memory");
}

TEST(ThunksOnTheHostUnit, PackedAndScalarComparesMatchTheInstruction) {
    using CompareThunk = decltype(&qorn_cmpps_0);
    struct Case {
        const char* name;
        CompareThunk thunk;
        void (*direct)(const void*, const void*, void*);
    };
    const Case cases[] = {
        {"CMPPS 0", qorn_cmpps_0, direct_cmpps<0>}, {"CMPPS 1", qorn_cmpps_1, direct_cmpps<1>},
        {"CMPPS 2", qorn_cmpps_2, direct_cmpps<2>}, {"CMPPS 3", qorn_cmpps_3, direct_cmpps<3>},
        {"CMPPS 4", qorn_cmpps_4, direct_cmpps<4>}, {"CMPPS 5", qorn_cmpps_5, direct_cmpps<5>},
        {"CMPPS 6", qorn_cmpps_6, direct_cmpps<6>}, {"CMPPS 7", qorn_cmpps_7, direct_cmpps<7>},
        {"CMPSS 1", qorn_cmpss_1, direct_cmpss<1>}, {"CMPSS 7", qorn_cmpss_7, direct_cmpss<7>},
    };
    for (const unsigned mxcsr : mxcsr_defaults)
        for (const auto& [a, b] : vector_pairs)
            for (const Case& c : cases) {
                SCOPED_TRACE(fmt::format("{} {} {} under 0x{:04X}", c.name, a[0], b[0], mxcsr));
                // Fresh copies for every case, so that a write to an input can be detected. The
                // alignment applies to all four vectors; the source needs it.
                alignas(16) Vector destination = a, source = b, by_thunk{}, by_instruction{};
                unsigned thunk_mxcsr = 0, instruction_mxcsr = 0;
                {
                    // The two runs have a scope each, so the flags raised by the thunk are gone
                    // before the direct instruction starts. The register is read inside the scope,
                    // because its end restores the host value.
                    MxcsrScope scope(mxcsr);
                    c.thunk(destination.data(), source.data(), by_thunk.data());
                    thunk_mxcsr = _mm_getcsr();
                }
                {
                    MxcsrScope scope(mxcsr);
                    c.direct(destination.data(), source.data(), by_instruction.data());
                    instruction_mxcsr = _mm_getcsr();
                }
                EXPECT_EQ(std::memcmp(by_thunk.data(), by_instruction.data(), 16), 0);
                EXPECT_EQ(thunk_mxcsr, instruction_mxcsr);
                EXPECT_EQ(std::memcmp(destination.data(), a.data(), 16), 0) << "inputs stay";
            }
    // The same storage as destination, source and output: every lane that is not a NaN equals itself.
    alignas(16) Vector same = {1.0f, qnan, -0.0f, INFINITY};
    // The output may overlap the inputs because the result is complete in xmm0 before it is
    // stored.
    qorn_cmpps_0(same.data(), same.data(), same.data());
    // Compared as integers because an all-ones lane is a NaN as a float and would not equal
    // itself.
    const std::array<std::uint32_t, 4> lanes = std::bit_cast<std::array<std::uint32_t, 4>>(same);
    EXPECT_EQ(lanes, (std::array<std::uint32_t, 4>{0xFFFFFFFFU, 0, 0xFFFFFFFFU, 0xFFFFFFFFU}));
}

TEST(ThunksOnTheHostUnit, FlagComparesMatchTheInstruction) {
    using FlagThunk = decltype(&qorn_comiss);
    const auto direct_comiss = [](const void* a, const void* b) {
        std::uint64_t flags = 0;
        // LEA moves the stack pointer without changing the flags, which SUB would overwrite before
        // pushfq could store them.
        asm volatile("movss (%1),%%xmm0\n\tcomiss (%2),%%xmm0\n\tlea -128(%%rsp),%%rsp\n\tpushfq\n\tpopq %0\n\t"
                     "lea 128(%%rsp),%%rsp"
                     : "=r"(flags) : "r"(a), "r"(b) : "xmm0", "memory", "cc");
        return static_cast<std::uint32_t>(flags);
    };
    const auto direct_ucomiss = [](const void* a, const void* b) {
        std::uint64_t flags = 0;
        asm volatile("movss (%1),%%xmm0\n\tucomiss (%2),%%xmm0\n\tlea -128(%%rsp),%%rsp\n\tpushfq\n\tpopq %0\n\t"
                     "lea 128(%%rsp),%%rsp"
                     : "=r"(flags) : "r"(a), "r"(b) : "xmm0", "memory", "cc");
        return static_cast<std::uint32_t>(flags);
    };
    struct Case {
        const char* name;
        FlagThunk thunk;
        std::uint32_t (*direct)(const void*, const void*);
    };
    const Case cases[] = {{"COMISS", qorn_comiss, direct_comiss}, {"UCOMISS", qorn_ucomiss, direct_ucomiss}};
    // The quiet NaN pair tells the two instructions apart: COMISS raises the invalid flag for it
    // and UCOMISS does not, while the signalling NaN raises it in both. The returned flags are the
    // same either way, so only the MXCSR comparison would show a mix-up.
    const std::pair<float, float> pairs[] = {{1, 1}, {1, 2}, {2, 1}, {qnan, 1}, {1, snan}, {-0.0f, 0.0f}, {denormal, 0}};
    for (const unsigned mxcsr : mxcsr_defaults)
        for (const auto& [a, b] : pairs)
            for (const Case& c : cases) {
                SCOPED_TRACE(fmt::format("{} {} {} under 0x{:04X}", c.name, a, b, mxcsr));
                std::uint32_t by_thunk = 0, by_instruction = 0;
                unsigned thunk_mxcsr = 0, instruction_mxcsr = 0;
                {
                    MxcsrScope scope(mxcsr);
                    by_thunk = c.thunk(&a, &b);
                    thunk_mxcsr = _mm_getcsr();
                }
                {
                    MxcsrScope scope(mxcsr);
                    by_instruction = c.direct(&a, &b);
                    instruction_mxcsr = _mm_getcsr();
                }
                EXPECT_EQ(by_thunk & arithmetic_flags, by_instruction & arithmetic_flags);
                EXPECT_EQ(thunk_mxcsr, instruction_mxcsr);
            }
    const float one = 1.0f;
    // Fixed results beside the comparison with the host: equal values set zero alone, and a NaN
    // sets zero, parity and carry.
    EXPECT_EQ(qorn_comiss(&one, &one) & arithmetic_flags, zero);
    EXPECT_EQ(qorn_ucomiss(&qnan, &one) & arithmetic_flags, zero | parity | carry);
}

// The statement before a CMPPS with a memory source ends the run with a clear error where the
// host instruction would fault, and leaves the destination as it was.
TEST(ThunksOnTheHostUnit, MisalignedPackedCompareSourceIsRefusedFirst) {
    alignas(16) std::uint8_t guest[64] = {};
    const Vector ones = {1, 1, 1, 1};
    std::memcpy(guest + 16, ones.data(), 16);
    // The two copies overlap and leave ones in bytes 8 to 31, so offsets 8 and 16 both read four
    // ones. Only the alignment differs between the two calls below.
    std::memcpy(guest + 8, ones.data(), 16);
    alignas(16) Vector destination = {1, 2, 1, 2};
    try {
        fixture_cmpps_site(8, guest, destination.data());
        ADD_FAILURE() << "a misaligned source was used";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unaligned guest CMPPS");
    }
    // Still the initial values, so the refusal came before the compare stored anything.
    EXPECT_EQ(destination, (Vector{1, 2, 1, 2}));
    // The aligned source goes through: {1, 2, 1, 2} against ones gives all-ones lanes for 1 and
    // zero lanes for 2.
    fixture_cmpps_site(16, guest, destination.data());
    const auto lanes = std::bit_cast<std::array<std::uint32_t, 4>>(destination);
    EXPECT_EQ(lanes, (std::array<std::uint32_t, 4>{0xFFFFFFFFU, 0, 0xFFFFFFFFU, 0}));
}

TEST(ThunksOnTheHostUnitDeathTest, MisalignedPackedCompareSourceFaultsOnTheHost) {
    // In this style the child process runs the test program afresh, which does not rely on forking
    // a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(16) std::uint8_t guest[64] = {};
    alignas(16) Vector destination = {};
    // The fault must end the process as the host's own: a handler of a checking tool would
    // report it and exit instead.
    EXPECT_EXIT(
        {
            std::signal(SIGSEGV, SIG_DFL);
            qorn_cmpps_0(destination.data(), guest + 8, destination.data());
        },
        testing::KilledBySignal(SIGSEGV), "");
}

} // namespace
} // namespace qorn

namespace qorn {
namespace {

// FWAIT raises a pending x87 exception that the guest's control word lets through, as the
// guest instruction does: here a division by zero with its mask cleared.
TEST(ThunksOnTheHostUnitDeathTest, WaitRaisesAPendingUnmaskedException) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0x037B is the default 0x037F with bit 2, the zero-divide mask, cleared.
    UnitImage pending = x87_stack(0x037B, {1.0});
    // No division is run: the flags are written into the low byte of the saved status word, and
    // FRSTOR brings them back as a pending exception. FRSTOR itself does not raise it; the next
    // waiting instruction does.
    pending.bytes[4] |= 0x84; // ZE and the summary bit ES
    // The exit with 0 after the thunk is reached only if nothing was raised, and then the
    // expectation fails.
    EXPECT_EXIT(
        {
            std::signal(SIGFPE, SIG_DFL);
            load_unit(pending);
            qorn_x87_9B();
            save_unit();
            std::exit(0);
        },
        testing::KilledBySignal(SIGFPE), "");
    // With the exception masked the same state passes.
    UnitImage masked = pending;
    // Sets the zero-divide mask again in the low byte of the control word: 0x7B becomes 0x7F.
    masked.bytes[0] |= 0x04;
    load_unit(masked);
    qorn_x87_9B();
    // The flag is still recorded afterwards: FWAIT passes over a masked exception and does not
    // clear it.
    EXPECT_EQ(word_at(save_unit(), 4) & 0x04U, 0x04U);
}

} // namespace
} // namespace qorn
