// x87 and MMX code through thunks on the host unit, the SSE forms on the record's XMM
// registers with their alignment and MXCSR checks, a checked SIMD block on both paths, and the
// patched floating-point sites of the frame step.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <span>

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "scheme_thunks.h"
#include "support.h"

namespace qorn {
namespace {

using test::Guest;
using test::stack_top;
using test::thrown;
using Lanes = std::array<std::uint32_t, 4>;

// Values are compared as bit patterns, so a NaN equals itself and -0.0 differs from 0.0, unlike a
// comparison of floats.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
// The first argument is lane 0, the lowest lane of the register and the lowest address in memory.
Lanes lanes(float a, float b, float c, float d) { return {bits(a), bits(b), bits(c), bits(d)}; }

// Copies all four lanes through one 16-byte access: lane 0 lands at the address itself and lane 3
// at address + 12. The address need not be a multiple of 16, because memcpy asks for no alignment.
void store_lanes(Guest& guest, std::uint32_t address, const Lanes& values)
{
    std::memcpy(guest.memory.access(address, 16), values.data(), 16);
}

Lanes load_lanes(Guest& guest, std::uint32_t address)
{
    Lanes values;
    std::memcpy(values.data(), guest.memory.access(address, 16), 16);
    return values;
}

// Reads a 16-bit field of the saved x87 image, in its 32-bit protected-mode layout: the control
// word is at offset 0 and the tag word at offset 8. memcpy avoids reading the byte image through a
// pointer of another type.
std::uint16_t image_word(const FloatingState& state, std::size_t offset)
{
    std::uint16_t word;
    std::memcpy(&word, state.image + offset, 2);
    return word;
}

// The control register of the thread running the tests. Read after a guest run, it shows whether
// the guest's rounding mode or exception masks stayed behind on the host.
std::uint32_t host_mxcsr() { return _mm_getcsr(); }

// The fixture source is compared as text, so order and spacing count as well as names. A
// declaration has to stand on a single line that starts with the exact prefix; of one split over
// two lines, just the first would be collected.
TEST(ThunkDeclarations, TheFixturesDeclareEachThunkAsTheBatchRecompilerDoes)
{
    std::ifstream source(QORN_SCHEME_FIXTURES "/floating.cpp");
    ASSERT_TRUE(source);
    std::string declared;
    for (std::string line; std::getline(source, line);) {
        if (line.rfind("extern \"C\" QORN_HELPER_ABI ", 0) == 0) {
            declared += line + "\n";
        }
    }
    EXPECT_EQ(declared, fixture_thunk_declarations);
}

// The operands are 1.5, 2.25 and 2.25 at esi, esi + 4 and esi + 8. The first two give the stored
// sum 3.75, and the third is the operand that fucomip finds above 1.5.
TEST(X87, RunsOnTheHostUnitAndKeepsTheGuestPointers)
{
    Guest guest;
    guest.memory.store<std::uint32_t>(0x1000, bits(1.5f));
    guest.memory.store<std::uint32_t>(0x1004, bits(2.25f));
    guest.memory.store<std::uint32_t>(0x1008, bits(2.25f));
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.registers[eax] = 0xABCD1234;
    // Overflow, sign and adjust start set, so that their clearing by fucomip shows in the final
    // flags.
    guest.cpu.flags = 0x202 | overflow | sign | 0x10;
    guest.cpu.ds_selector = 0x0023;

    guest.run(0x00016000);

    // run pushes a return address, so esp is stack_top - 4 on entry, and the function stores at
    // esp + 0x14.
    EXPECT_EQ(guest.word(stack_top - 4 + 0x14), bits(3.75f));
    // fnstsw ax after fcom 1.5 with 2.25: C0 (below), one register on the stack (TOP 7).
    const std::uint32_t status = guest.cpu.registers[eax] & 0xFFFF;
    // fnstsw ax replaces the low half of eax alone, so the 0xABCD put in the high half survives.
    EXPECT_EQ(guest.cpu.registers[eax] >> 16, 0xABCDU);
    // The mask 0x4500 picks C3 (bit 14), C2 (bit 10) and C0 (bit 8). C0 alone means below; C3
    // alone would mean equal, and all three unordered.
    EXPECT_EQ(status & 0x4500, 0x0100U);
    // TOP is bits 11 to 13. It starts at 0 and the first push wraps it to 7.
    EXPECT_EQ((status >> 11) & 7, 7U);
    // fucomip 2.25 with 1.5: above, and overflow, sign and adjust cleared.
    EXPECT_EQ(guest.cpu.flags, 0x202U);
    // The last non-control instruction is the register-only fstp st(0): its own address and
    // opcode, and the operand of the last fld, which the register-only fucomip after it keeps.
    const FloatingState& state = guest.cpu.floating;
    EXPECT_EQ(state.instruction, 0x00016015U);
    // The opcode field has 11 bits: the low three bits of the first byte, then the second byte.
    // fstp st(0) is DD D8, so 5 followed by D8 gives 0x5D8.
    EXPECT_EQ(state.opcode, 0x5D8U);
    EXPECT_EQ(state.data, 0x1008U);
    EXPECT_EQ(state.data_selector, 0x0023U);
    EXPECT_EQ(state.code_selector, 0x0008U);
    // Zero means that the guest's state is back in the record and no longer in the host unit,
    // which is why the image can be read below.
    EXPECT_EQ(state.loaded, 0);
    // The saved image carries the guest's pointers and an empty stack.
    std::uint32_t saved_instruction;
    std::memcpy(&saved_instruction, state.image + 12, 4);
    EXPECT_EQ(saved_instruction, 0x00016015U);
    // The tag word has two bits for each of the eight registers and 3 means empty, so an empty
    // stack reads 0xFFFF.
    EXPECT_EQ(image_word(state, 8), 0xFFFFU);
}

// Same code as the test above, with a quiet NaN as the third operand. An unordered result sets
// zero, parity and carry together, while overflow, sign and adjust are cleared as for an ordered
// one.
TEST(X87, FucomipOnUnorderedOperandsSetsZeroParityAndCarry)
{
    Guest guest;
    guest.memory.store<std::uint32_t>(0x1000, bits(1.5f));
    guest.memory.store<std::uint32_t>(0x1004, bits(2.25f));
    guest.memory.store<std::uint32_t>(0x1008, bits(std::numeric_limits<float>::quiet_NaN()));
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.flags = 0x202 | overflow | sign | 0x10;
    guest.run(0x00016000);
    EXPECT_EQ(guest.cpu.flags, 0x202U | zero | parity | carry);
}

// The load goes through esi and the store through esp, so the recorded selector has to change from
// that of ds to that of ss. The 0x7777 put there first shows that the field is really written.
TEST(X87, AStoreToTheStackRecordsItsAddressAndTheStackSelector)
{
    Guest guest;
    guest.memory.store<std::uint32_t>(0x1000, bits(-8.0f));
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.ss_selector = 0x0018;
    guest.cpu.floating.data_selector = 0x7777;
    guest.run(0x00016100);
    const std::uint32_t operand = stack_top - 4 + 0x14;
    EXPECT_EQ(guest.word(operand), bits(-8.0f));
    EXPECT_EQ(guest.cpu.floating.instruction, 0x00016102U);
    // fstp dword [esp + 0x14] begins with D9 5C: the low bits of D9 give 1, hence 0x15C.
    EXPECT_EQ(guest.cpu.floating.opcode, 0x15CU);
    EXPECT_EQ(guest.cpu.floating.data, operand);
    EXPECT_EQ(guest.cpu.floating.data_selector, 0x0018U);
}

// The operand's address has to be checked before the instruction is recorded. Otherwise the
// pointers would name a load that did not happen, and the values 0x1111 and 0x2222 would be lost.
TEST(X87, AnUnmappedOperandFaultsBeforeAnyPointerChanges)
{
    Guest guest;
    guest.cpu.registers[esi] = 0x00200000;
    guest.cpu.floating.instruction = 0x1111;
    guest.cpu.floating.data = 0x2222;
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00016100); });
    EXPECT_STREQ(error.what(), "Guest memory access at 0x00200000, 4 bytes, outside the mapped regions");
    EXPECT_EQ(guest.cpu.floating.instruction, 0x1111U);
    EXPECT_EQ(guest.cpu.floating.data, 0x2222U);
    // The exception also has to leave the guest's state unloaded, or the host would go on with the
    // guest's x87 state.
    EXPECT_EQ(guest.cpu.floating.loaded, 0);
}

// The function loads from esi + 0x40, writes an environment at esi and a full image at edi,
// restores the latter and stores the value at esi + 0x44. The environment takes 28 bytes, so it
// does not reach the operand at 0x1040.
TEST(X87, EnvironmentAndSaveImagesCarryTheGuestPointers)
{
    Guest guest;
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.registers[edi] = 0x2000;
    guest.memory.store<std::uint32_t>(0x1040, bits(5.0f));
    guest.run(0x00016200);

    // Both images name the fld at 0x00016200, since fnstenv and fnsave are control instructions
    // and do not become the last instruction themselves. The fields are the instruction pointer
    // (12), code selector (16), opcode (18), operand address (20) and data selector (24).
    for (const std::uint32_t image : {0x1000U, 0x2000U}) { // fnstenv, fnsave
        EXPECT_EQ(guest.word(image + 12), 0x00016200U) << image;
        EXPECT_EQ(guest.memory.load<std::uint16_t>(image + 16), 0x0008U);
        EXPECT_EQ(guest.memory.load<std::uint16_t>(image + 18), 0x146U);
        EXPECT_EQ(guest.word(image + 20), 0x1040U);
        EXPECT_EQ(guest.memory.load<std::uint16_t>(image + 24), 0x0010U);
    }
    // frstor brought the loaded value back after fnsave had emptied the unit.
    EXPECT_EQ(guest.word(0x1044), bits(5.0f));
    // After frstor the fstp is the last instruction, so the record moves on from the restored
    // pointers to its address and operand.
    EXPECT_EQ(guest.cpu.floating.instruction, 0x0001620AU);
    EXPECT_EQ(guest.cpu.floating.opcode, 0x15EU);
    EXPECT_EQ(guest.cpu.floating.data, 0x1044U);
}

// 0x00016C00 is a marked caller, so the cleared pointers have to come through the return from its
// callee as well as from a direct entry.
TEST(X87, FninitClearsThePointersAlsoBelowAMarkedCaller)
{
    for (const std::uint32_t function : {0x00016300U, 0x00016C00U}) {
        Guest guest;
        guest.cpu.registers[esi] = 0x1000;
        // A nonzero selector beforehand makes its clearing visible.
        guest.cpu.floating.data_selector = 0x55;
        guest.run(function);
        const FloatingState& state = guest.cpu.floating;
        EXPECT_EQ(state.instruction, 0U);
        EXPECT_EQ(state.data, 0U);
        EXPECT_EQ(state.opcode, 0U);
        EXPECT_EQ(state.code_selector, 0U);
        EXPECT_EQ(state.data_selector, 0U);
        // The control word that fninit sets: all exceptions masked, 64-bit precision, round to
        // nearest.
        EXPECT_EQ(image_word(state, 0), 0x037FU);
        EXPECT_EQ(image_word(state, 8), 0xFFFFU);
    }
}

// Builds the 28-byte environment by hand. The pointer fields have to reach the guest's record,
// where host code run in between cannot replace them.
TEST(X87, FldenvLoadsTheControlWordAndTheGuestPointers)
{
    Guest guest;
    guest.cpu.registers[esi] = 0x1000;
    guest.memory.store<std::uint32_t>(0x1000, 0x0C7F);  // round toward zero
    guest.memory.store<std::uint32_t>(0x1004, 0);
    guest.memory.store<std::uint32_t>(0x1008, 0xFFFF);
    guest.memory.store<std::uint32_t>(0x100C, 0x00123456);
    guest.memory.store<std::uint16_t>(0x1010, 0x0008);
    guest.memory.store<std::uint16_t>(0x1012, 0xFFFF);  // only 11 opcode bits
    guest.memory.store<std::uint32_t>(0x1014, 0x00ABCDEF);
    guest.memory.store<std::uint16_t>(0x1018, 0x0023);
    guest.run(0x00016380);
    const FloatingState& state = guest.cpu.floating;
    EXPECT_EQ(image_word(state, 0), 0x0C7FU);
    EXPECT_EQ(state.instruction, 0x00123456U);
    // 0xFFFF was stored in the opcode slot; keeping 11 bits leaves 0x7FF.
    EXPECT_EQ(state.opcode, 0x7FFU);
    EXPECT_EQ(state.data, 0x00ABCDEFU);
    EXPECT_EQ(state.data_selector, 0x0023U);
    EXPECT_EQ(state.code_selector, 0x0008U);
}

// 0x55667788 + 0x11111111 is 0x66778899, and the high half 0x11223344 gains nothing. Shifting the
// whole 64 bits left by 8 carries the byte 0x66 into the high half, which gives 0x22334466 and
// 0x77889900.
TEST(Mmx, RunsThroughThunksAndGeneralRegisters)
{
    Guest guest;
    guest.memory.store<std::uint32_t>(0x1000, 0x55667788);
    guest.memory.store<std::uint32_t>(0x1004, 0x11223344);
    guest.cpu.registers[esi] = 0x1000;
    guest.cpu.registers[edi] = 0x2000;
    guest.cpu.registers[ecx] = 0x11111111;
    guest.cpu.floating.xmm[1] = lanes(1.5f, -2.5f, 7.0f, 8.0f);
    guest.run(0x00016400);

    // paddd with the zero-extended ecx, then psllq by 8.
    EXPECT_EQ(guest.word(0x2000), 0x77889900U);
    EXPECT_EQ(guest.word(0x2004), 0x22334466U);
    EXPECT_EQ(guest.cpu.registers[eax], 0x7788U);      // pextrw word 1
    // One bit for each byte's sign, lowest byte first: 00, 99, 88, 77 and so on. Bytes 1 and 2
    // have the sign set, so the mask is 6.
    EXPECT_EQ(guest.cpu.registers[edx], 0x06U);        // pmovmskb
    EXPECT_EQ(guest.cpu.registers[ebx], 0x77889900U);  // movd from mm0
    // cvtps2pi of the low two lanes of xmm1, rounding to even.
    EXPECT_EQ(guest.word(0x2008), 2U);
    // 1.5 and -2.5 are both ties and go to the even neighbours 2 and -2; lanes 2 and 3 of xmm1 are
    // not converted.
    EXPECT_EQ(guest.word(0x200C), static_cast<std::uint32_t>(-2));
    // emms left every register empty.
    EXPECT_EQ(image_word(guest.cpu.floating, 8), 0xFFFFU);
    // No x87 pointer field is written by MMX code.
    EXPECT_EQ(guest.cpu.floating.instruction, 0U);
}

// Each source word holds 0x100 plus its index, so a result names the address it came from: 0x105
// was read at 0x1014. The marks in xmm3 and xmm4 show which lanes a partial move leaves alone.
struct SseGuest : Guest {
    SseGuest()
    {
        cpu.registers[esi] = 0x1000;
        cpu.registers[edi] = 0x2000;
        for (std::uint32_t i = 0; i < 16; ++i) {
            memory.store<std::uint32_t>(0x1000 + 4 * i, 0x100 + i);
        }
        cpu.floating.xmm[3] = {9, 9, 9, 9};
        cpu.floating.xmm[4] = {0xA, 0xB, 0xC, 0xD};
    }
};

TEST(Sse, MovesKeepOrClearTheLanesTheyShould)
{
    SseGuest guest;
    guest.run(0x00016500);
    const auto& xmm = guest.cpu.floating.xmm;
    EXPECT_EQ(xmm[0], (Lanes{0x100, 0x101, 0x102, 0x103}));
    // This load starts at 0x1008, which is not a multiple of 16, so it has to be a form that
    // accepts any alignment.
    EXPECT_EQ(xmm[1], (Lanes{0x102, 0x103, 0x104, 0x105}));
    EXPECT_EQ(load_lanes(guest, 0x2000), (Lanes{0x102, 0x103, 0x104, 0x105}));
    EXPECT_EQ(xmm[2], (Lanes{0x101, 0, 0, 0}));          // movss from memory
    EXPECT_EQ(xmm[3], (Lanes{0x100, 9, 9, 9}));          // movss between registers
    // Zeros in the other three words show that the store did not write the whole register.
    EXPECT_EQ(load_lanes(guest, 0x2010), (Lanes{0x100, 0, 0, 0})); // a 4-byte store
    EXPECT_EQ(load_lanes(guest, 0x2020), xmm[0]);        // movntps
    // The high half comes from memory at 0x1010, while the low half keeps its marks.
    EXPECT_EQ(xmm[4], (Lanes{0xA, 0xB, 0x104, 0x105}));  // movhps
    EXPECT_EQ(guest.word(0x2030), 0xAU);                 // movlps
    EXPECT_EQ(guest.word(0x2034), 0xBU);
    // movlps stores 8 bytes, so the word after them stays zero.
    EXPECT_EQ(guest.word(0x2038), 0U);
    EXPECT_EQ(load_lanes(guest, 0x2040), (Lanes{0x100, 9, 9, 9}));
}

// 0x1008 is mapped but not a multiple of 16, so alignment is the sole reason to refuse. xmm0 keeps
// its old lanes because the check comes before the load.
TEST(Sse, MovapsRefusesAMisalignedOperandBeforeItReads)
{
    SseGuest guest;
    guest.cpu.registers[esi] = 0x1008;
    guest.cpu.floating.xmm[0] = {1, 2, 3, 4};
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00016500); });
    EXPECT_STREQ(error.what(), "Unaligned guest MOVAPS");
    EXPECT_EQ(guest.cpu.floating.xmm[0], (Lanes{1, 2, 3, 4}));
    EXPECT_EQ(guest.cpu.floating.loaded, 0);
}

// A plain function pointer is enough, as the lambdas capture nothing. The name serves the failure
// message.
struct HostOperation {
    const char* name;
    __m128 (*run)(__m128, __m128);
};

// The same instructions executed directly by the host, in the order of the fixture.
std::vector<HostOperation> host_operations()
{
// The destination is an operand that is both read and written, because the scalar forms keep its
// lanes 1 to 3. Taking the results from the host also covers rcpps and rsqrtps, whose
// approximations differ between processors.
#define QORN_HOST_OP(text)                                                                  \
    {                                                                                       \
        text, [](__m128 d, __m128 s) {                                                      \
            asm(text " %1, %0" : "+x"(d) : "x"(s));                                         \
            return d;                                                                       \
        }                                                                                   \
    }
    // The position in this list selects the result slot in guest memory, so a new entry has to go
    // in at the same place as in the fixture. shufps stands apart because it takes an immediate:
    // 0x1B picks lanes 3 and 2 of the destination, then lanes 1 and 0 of the source.
    return {
        QORN_HOST_OP("movhlps"), QORN_HOST_OP("movlhps"),
        {"shufps", [](__m128 d, __m128 s) { asm("shufps $0x1B, %1, %0" : "+x"(d) : "x"(s)); return d; }},
        QORN_HOST_OP("unpckhps"), QORN_HOST_OP("unpcklps"),
        QORN_HOST_OP("addps"), QORN_HOST_OP("addss"), QORN_HOST_OP("subps"), QORN_HOST_OP("subss"),
        QORN_HOST_OP("mulps"), QORN_HOST_OP("mulss"), QORN_HOST_OP("divps"), QORN_HOST_OP("divss"),
        QORN_HOST_OP("minps"), QORN_HOST_OP("minss"), QORN_HOST_OP("maxps"), QORN_HOST_OP("maxss"),
        QORN_HOST_OP("andps"), QORN_HOST_OP("andnps"), QORN_HOST_OP("orps"), QORN_HOST_OP("xorps"),
        QORN_HOST_OP("sqrtps"), QORN_HOST_OP("sqrtss"), QORN_HOST_OP("rsqrtps"), QORN_HOST_OP("rsqrtss"),
        QORN_HOST_OP("rcpps"), QORN_HOST_OP("rcpss"),
    };
#undef QORN_HOST_OP
}

// The negative source lane makes the square roots produce a NaN, which the bitwise comparison can
// still match.
TEST(Sse, RegisterOperationsMatchTheHostInstructions)
{
    const Lanes destination = lanes(1.0f, -2.0f, 4.0f, 9.0f);
    const Lanes source = lanes(2.0f, 0.5f, -3.0f, 16.0f);
    Guest guest;
    guest.cpu.registers[edi] = 0x2000;
    guest.cpu.floating.xmm[0] = destination;
    guest.cpu.floating.xmm[1] = source;
    guest.run(0x00016600);

    const auto operations = host_operations();
    // Ties the list to the fixture's 27 slots, which fill 0x2000 to 0x21AF.
    ASSERT_EQ(operations.size(), 27U);
    for (std::size_t k = 0; k < operations.size(); ++k) {
        __m128 d;
        __m128 s;
        // Both operands are loaded afresh for each operation; results do not feed into the next
        // one.
        std::memcpy(&d, destination.data(), 16);
        std::memcpy(&s, source.data(), 16);
        const __m128 expected = operations[k].run(d, s);
        Lanes want;
        std::memcpy(want.data(), &expected, 16);
        EXPECT_EQ(load_lanes(guest, 0x2000 + 16 * static_cast<std::uint32_t>(k)), want)
            << operations[k].name;
    }
}

// The operands make each lane of the packed compares decide something different: lane 0 is less,
// lane 1 equal, lane 2 unordered through the NaN and lane 3 greater.
struct CompareGuest : Guest {
    CompareGuest()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        cpu.registers[esi] = 0x1000;
        cpu.registers[edi] = 0x2000;
        cpu.registers[eax] = static_cast<std::uint32_t>(-7);
        store_lanes(*this, 0x1000, lanes(2.0f, 5.0f, 1.0f, -2.0f));
        // Bits 13 and 14 select the rounding mode and bits 7 to 12 are the exception masks, so
        // 0x7F80 differs from the default 0x1F80 in rounding alone.
        memory.store<std::uint32_t>(0x1020, 0x7F80);  // round toward zero, all masked
        cpu.floating.xmm[0] = lanes(1.0f, 0, 0, 0);
        cpu.floating.xmm[1] = lanes(3.5f, 5.0f, 1.0f, -2.0f);
        cpu.floating.xmm[2] = lanes(1.0f, 5.0f, nan, -1.0f);
        cpu.floating.xmm[3] = lanes(1.0f, 5.0f, nan, -1.0f);
        cpu.floating.xmm[4] = {bits(5.0f), 7, 8, 9};
        cpu.floating.xmm[5] = {1, 2, 3, 4};
        cpu.flags = 0x202 | overflow | sign | 0x10;
    }
};

TEST(Sse, ComparesConversionsAndTheControlRegister)
{
    CompareGuest guest;
    guest.run(0x00016800);
    const auto& xmm = guest.cpu.floating.xmm;
    // 1.0 < 3.5 holds; 5.0 < 5.0, the NaN and -1.0 < -2.0 do not. The cmpleps below differs in
    // lane 1, where equality is enough.
    EXPECT_EQ(xmm[2], (Lanes{0xFFFFFFFF, 0, 0, 0}));           // cmpltps with a register
    EXPECT_EQ(xmm[3], (Lanes{0xFFFFFFFF, 0xFFFFFFFF, 0, 0}));  // cmpleps with memory
    EXPECT_EQ(xmm[4], (Lanes{0xFFFFFFFF, 7, 8, 9}));           // cmpeqss keeps lanes 1 to 3
    EXPECT_EQ(guest.memory.load<std::uint8_t>(0x2000), 1);     // comiss 1.0 with 3.5: below
    EXPECT_EQ(guest.cpu.flags, 0x202U | zero);                 // ucomiss 1.0 with 1.0
    EXPECT_EQ(xmm[5], (Lanes{bits(-7.0f), 2, 3, 4}));
    // The result 4 shows that this conversion ran with rounding to nearest; under the 0x7F80
    // loaded by ldmxcsr it would be 3.
    EXPECT_EQ(guest.cpu.registers[ecx], 4U);  // 3.5 rounds to even
    EXPECT_EQ(guest.cpu.registers[edx], 3U);  // truncated
    EXPECT_EQ(guest.word(0x2004), 0x7F80U);   // stmxcsr after ldmxcsr
    // The low six bits are sticky exception flags that arithmetic may set, so they are masked out.
    // The host's register must be back at its default although the guest left another rounding
    // mode.
    EXPECT_EQ(guest.cpu.floating.mxcsr & ~0x3FU, 0x7F80U);
    EXPECT_EQ(host_mxcsr() & ~0x3FU, 0x1F80U);
}

// Bit 16 of 0x00017F80 is reserved, and the processor would fault on loading it. The refusal comes
// before the record changes, and the zero at 0x2004 shows that the later stmxcsr was not reached.
TEST(Sse, LdmxcsrRefusesReservedBitsAndChangesNothing)
{
    CompareGuest guest;
    guest.memory.store<std::uint32_t>(0x1020, 0x00017F80);
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00016800); });
    EXPECT_STREQ(error.what(), "Guest MXCSR has reserved bits set");
    EXPECT_EQ(guest.cpu.floating.mxcsr & ~0x3FU, 0x1F80U);
    EXPECT_EQ(guest.word(0x2004), 0U);
    EXPECT_EQ(host_mxcsr() & ~0x3FU, 0x1F80U);
}

// The host's own cmpps faults on a misaligned memory operand, so the address has to be tested
// first and turned into an exception that a caller can catch.
TEST(Sse, CmppsRefusesAMisalignedSourceInsteadOfFaulting)
{
    CompareGuest guest;
    guest.cpu.registers[esi] = 0x1004;
    guest.cpu.floating.xmm[3] = {1, 2, 3, 4};
    const auto error = thrown<std::runtime_error>([&] { guest.run(0x00016800); });
    EXPECT_STREQ(error.what(), "Unaligned guest CMPPS");
    EXPECT_EQ(guest.cpu.floating.xmm[3], (Lanes{1, 2, 3, 4}));
}

struct BlockGuest : Guest {
    BlockGuest()
    {
        cpu.registers[esi] = 0x1000;
        cpu.registers[edi] = 0x2000;
        store_lanes(*this, 0x1000, lanes(1, 2, 3, 4));
        store_lanes(*this, 0x1020, lanes(10, 20, 30, 40));
    }
};

// 0x1F00 clears bit 7, the mask of the invalid-operation exception. These additions raise no such
// exception, so both paths must agree.
TEST(CheckedSimdBlock, BothPathsLeaveTheSameRegistersAndMemory)
{
    // All SIMD exceptions masked takes the checked path; an unmasked one the ordinary code.
    for (const std::uint32_t mxcsr : {0x1F80U, 0x1F00U}) {
        BlockGuest guest;
        guest.cpu.floating.mxcsr = mxcsr;
        guest.run(0x00016A00);
        EXPECT_EQ(load_lanes(guest, 0x2000), lanes(11, 22, 33, 44)) << mxcsr;
        EXPECT_EQ(guest.cpu.floating.xmm[0], lanes(11, 22, 33, 44));
        EXPECT_EQ(guest.cpu.floating.xmm[1], lanes(10, 20, 30, 40));
    }
}

// A failed entry test must not raise an error itself: it falls back to the ordinary code, which
// reports the exact access and keeps the effects of the instructions before it.
TEST(CheckedSimdBlock, AFailedEntryTestRunsTheChecksOfTheOrdinaryCode)
{
    BlockGuest misaligned;
    misaligned.cpu.registers[esi] = 0x1008;
    auto error = thrown<std::runtime_error>([&] { misaligned.run(0x00016A00); });
    EXPECT_STREQ(error.what(), "Unaligned guest MOVAPS");

    BlockGuest unmapped;
    // Sixteen bytes from 0x000FFFF8 run past the end of the mapping at 0x00100000.
    unmapped.cpu.registers[edi] = 0x000FFFF8;
    error = thrown<std::runtime_error>([&] { unmapped.run(0x00016A00); });
    EXPECT_STREQ(error.what(), "Guest memory access at 0x000FFFF8, 16 bytes, outside the mapped regions");
    // The sum is already in xmm0, since the loads and the addition come before the store that
    // fails.
    EXPECT_EQ(unmapped.cpu.floating.xmm[0], lanes(11, 22, 33, 44));
}

// The loaded limit is the guest's 0.5 times the step: 0.5 at a full step and 0.25 at half a step.
// The second site compares xmm0, 0.5, with the snap threshold and reports below through carry.
TEST(FrameStepSites, TheBlendLimitAndSnapThresholdFollowTheStep)
{
    struct Case {
        float delta;
        float loaded;
        bool below;
    };
    for (const Case c : {Case{1.0f, 0.5f, true}, Case{0.5f, 0.25f, false}}) {
        // frame_step is shared by the whole process, so each case starts from a fresh one.
        frame_step = FrameStep{};
        frame_step.delta = c.delta;
        Guest guest;
        // The game's snap limit and turn data that the snap threshold reads.
        std::vector<std::uint8_t> pages(4 * 0x1000);
        // Page bases for the four addresses stored below; 0x0034A1B4, for example, lies in the
        // page at 0x0034A000.
        const std::uint32_t at[4] = {0x00347000, 0x0034A000, 0x003A1000, 0x006C7000};
        for (int i = 0; i < 4; ++i)
            guest.memory.map_guest_mappings(at[i], std::span(pages).subspan(0x1000 * i, 0x1000));
        guest.memory.store<std::uint32_t>(0x00347BC8, bits(0.75f));
        guest.memory.store<std::uint32_t>(0x0034A1B4, bits(8192.0f)); // an eighth of a turn per step
        guest.memory.store<std::uint32_t>(0x003A1680, bits(1.0f));
        guest.memory.store<std::uint32_t>(0x006C7EA8, 60);
        guest.memory.store<std::uint32_t>(0x00080500, bits(0.5f));
        guest.cpu.registers[esi] = 0x3000;
        guest.cpu.floating.xmm[0] = lanes(0.5f, 0, 0, 0);
        guest.run(0x00016B00);
        EXPECT_EQ(guest.word(0x3000), bits(c.loaded)) << c.delta;
        // At one step the game's limit 0.75; at half a step 1 - cos(pi/4), below 0.5.
        EXPECT_EQ((guest.cpu.flags & carry) != 0, c.below) << c.delta;
        // The guest constant itself is never written.
        EXPECT_EQ(guest.word(0x00080500), bits(0.5f));
    }
    // Puts the default step back, or later tests in this process would run with half a step.
    frame_step = FrameStep{};
}

} // namespace
} // namespace qorn

namespace qorn {
namespace {

// The aligned run first shows that the function stores all four lanes. The second run changes edi
// alone, so the refusal can come from nothing but the address.
TEST(Sse, MovntpsRefusesAMisalignedAddress)
{
    test::Guest guest;
    guest.cpu.floating.xmm[0] = {1, 2, 3, 4};
    guest.cpu.registers[edi] = 0x2000;
    guest.run(0x00016580);
    EXPECT_EQ(guest.word(0x200C), 4U);

    guest.cpu.registers[edi] = 0x3008;
    const auto error = test::thrown<std::runtime_error>([&] { guest.run(0x00016580); });
    EXPECT_STREQ(error.what(), "Unaligned guest MOVNTPS");
    EXPECT_EQ(guest.word(0x3008), 0U);
}

// The body would load 1.0 and store it at esp + 0x14. The zero there and the unchanged instruction
// pointer show that the wrapper checked the record's MXCSR before any of it ran.
TEST(EntryWrapper, RefusesAReservedMxcsrBeforeTheBodyRuns)
{
    test::Guest guest;
    guest.cpu.floating.mxcsr = 0x00011F80;
    guest.cpu.registers[esi] = 0x1000;
    guest.memory.store<std::uint32_t>(0x1000, 0x3F800000);
    const auto error = test::thrown<std::runtime_error>([&] { guest.run(0x00016100); });
    EXPECT_STREQ(error.what(), "Guest MXCSR has reserved bits set");
    EXPECT_EQ(guest.word(test::stack_top - 4 + 0x14), 0U);
    EXPECT_EQ(guest.cpu.floating.instruction, 0U);
}

// A nested entry must neither load the state a second time nor put the host's back early; both
// belong to the outer scope.
TEST(EntryWrapper, EnteredWithTheGuestStateLoadedLeavesItLoaded)
{
    test::Guest guest;
    guest.cpu.registers[esi] = 0x1000;
    // The wrapper is called directly and not through run, so the return address that its ret pops
    // has to be pushed here.
    guest.push(test::native_return);
    {
        FloatingScope scope(guest.cpu.floating);
        entry_00016300(guest.cpu, guest.memory);
        EXPECT_EQ(guest.cpu.floating.loaded, 1);
        // The saved host state is still the outer scope's, so that scope can restore it when the
        // block ends.
        EXPECT_EQ(guest.cpu.floating.host_state, scope.host);
    }
    EXPECT_EQ(guest.cpu.floating.loaded, 0);
    EXPECT_EQ(guest.cpu.eip, test::native_return);
}

} // namespace
} // namespace qorn
