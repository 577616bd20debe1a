// The text of x87 and MMX instructions through helper procedures, and of SSE instructions.
#include <gtest/gtest.h>

#include "instruction_text.h"

namespace qorn::test {
namespace {

// A memory operand reaches its helper as a host pointer, so the helper's second byte keeps the
// register field of the guest's ModRM byte and always addresses through the same base without
// displacement: 0x58 with its displacement 4 becomes 0x19. Register forms keep their byte as it
// is, as in 0xC1.
TEST(VectorText, X87Helpers)
{
    // The recorded opcode joins the low three bits of the first byte with the guest's own ModRM
    // byte, not the rewritten one: DF F1 gives 7 * 256 + 241 = 2033, and DC 10 gives 4 * 256 + 16
    // = 1040. The data pointer and selector are set for arithmetic and compare operands in memory.
    // fnsave must patch the environment in before the fields are zeroed, or it would save zeros;
    // fldenv takes them back from memory after the helper has run.
    expect_statements({
        {{0xD8, 0x00}, // fadd dword ptr [eax]
         "    const auto fp_address=std::uint32_t(0x00000000U + eax);\n    auto* fp_memory=memory.access(fp_address,4,fault,0x00011000U);\n"
         "    cpu.floating.instruction=0x00011000U;\n    cpu.floating.opcode=0U;\n"
         "    cpu.floating.code_selector=cpu.cs_selector;\n    cpu.floating.data=fp_address;\n"
         "    cpu.floating.data_selector=cpu.ds_selector;\n    qorn_x87_D801(fp_memory);\n"},
        {{0xD8, 0xC1}, // fadd st(0), st(1)
         "    cpu.floating.instruction=0x00011000U;\n    cpu.floating.opcode=193U;\n"
         "    cpu.floating.code_selector=cpu.cs_selector;\n    qorn_x87_D8C1();\n"},
        {{0x9B}, "    qorn_x87_9B();\n"},
        // The compares and fnstsw ax run inline.
        {{0xDF, 0xE0}, "    const auto fp_value=qorn::x87_status_word();\n"
                       "    eax = (eax & 0xFFFF0000U) | (((fp_value) << 0) & 0x0000FFFFU);\n"},
        {{0xDF, 0xF1}, // fcomip st(0), st(1)
         "    cpu.floating.instruction=0x00011000U;\n    cpu.floating.opcode=2033U;\n"
         "    cpu.floating.code_selector=cpu.cs_selector;\n"
         "    flags=(flags&~qorn::arithmetic_flags)|qorn::x87_compare_flags<0xDF,0xF1>();\n"},
        {{0xD8, 0x58, 0x04}, // fcomp dword ptr [eax+4]
         "    const auto fp_address=std::uint32_t(0x00000004U + eax);\n    auto* fp_memory=memory.access(fp_address,4,fault,0x00011000U);\n"
         "    cpu.floating.instruction=0x00011000U;\n    cpu.floating.opcode=88U;\n"
         "    cpu.floating.code_selector=cpu.cs_selector;\n    cpu.floating.data=fp_address;\n"
         "    cpu.floating.data_selector=cpu.ds_selector;\n    qorn::x87<0xD8,0x19,4>(fp_memory);\n"},
        {{0xDC, 0x10}, // fcom qword ptr [eax]: the eight bytes it reads
         "    const auto fp_address=std::uint32_t(0x00000000U + eax);\n    auto* fp_memory=memory.access(fp_address,8,fault,0x00011000U);\n"
         "    cpu.floating.instruction=0x00011000U;\n    cpu.floating.opcode=1040U;\n"
         "    cpu.floating.code_selector=cpu.cs_selector;\n    cpu.floating.data=fp_address;\n"
         "    cpu.floating.data_selector=cpu.ds_selector;\n    qorn::x87<0xDC,0x11,8>(fp_memory);\n"},
        {{0xDA, 0xE9}, // fucompp
         "    cpu.floating.instruction=0x00011000U;\n    cpu.floating.opcode=745U;\n"
         "    cpu.floating.code_selector=cpu.cs_selector;\n    qorn::x87<0xDA,0xE9>();\n"},
        {{0xDD, 0x30}, // fnsave [eax]: 108 bytes, the guest pointers patched in, then cleared
         "    const auto fp_address=std::uint32_t(0x00000000U + eax);\n    auto* fp_memory=memory.access(fp_address,108,fault,0x00011000U);\n"
         "    qorn_x87_DD31(fp_memory);\n    cpu.floating.environment(fp_memory);\n"
         "    cpu.floating.instruction=cpu.floating.data=0;\n"
         "    cpu.floating.opcode=cpu.floating.code_selector=cpu.floating.data_selector=0;\n"},
        {{0xD9, 0x20}, // fldenv [eax]
         "    const auto fp_address=std::uint32_t(0x00000000U + eax);\n    auto* fp_memory=memory.access(fp_address,28,fault,0x00011000U);\n"
         "    qorn_x87_D921(fp_memory);\n    cpu.floating.restore_environment(fp_memory);\n"},
    });
    // An 80-bit load through esp takes 10 bytes and the stack segment's selector.
    const std::string text = lower({0xDB, 0x2C, 0x24}).text;
    // The size passed to access must cover the full operand, here ten bytes rather than the four
    // or eight of the other loads.
    EXPECT_NE(text.find("memory.access(fp_address,10,fault,0x00011000U)"), std::string::npos);
    // An address based on esp uses the stack segment by default, unlike the eax operands above,
    // which record ds.
    EXPECT_NE(text.find("cpu.floating.data_selector=cpu.ss_selector;"), std::string::npos);
}

// Helpers are keyed by the rewritten instruction bytes, so guest instructions that differ just in
// their address share one. A second procedure with the same name would not assemble.
TEST(VectorText, HelperProceduresAndDeclarations)
{
    // One state is passed to all three calls, because the procedures and declarations collect in
    // it across instructions.
    emitter::EmitterState state;
    lower(state, decode_bytes({0xD9, 0x00}));              // fld dword ptr [eax]
    // ModRM 0x43 has register field 0, as 0x00 has, so both loads reduce to 0x01; neither the
    // displacement 8 nor the other guest address enters the name.
    lower(state, decode_bytes({0xD9, 0x43, 0x08}, 0x11010)); // fld dword ptr [ebx+8]: the same helper
    lower(state, decode_bytes({0x0F, 0x6F, 0x4E, 0x08}));   // movq mm1, [esi+8]
    // Three instructions were lowered, and the two loads count as one entry.
    EXPECT_EQ(state.helper_procedures.size(), 2U);
    // The body is raw bytes and a return, so the assembler does not choose an encoding of its own.
    EXPECT_EQ(state.helper_procedures.at("qorn_x87_D901"),
              "qorn_x87_D901 PROC\n    db 0D9h,001h\n    ret\nqorn_x87_D901 ENDP\n");
    // ModRM 0x4E has register field 1, which is mm1, and becomes 1 * 8 + 1 = 0x09.
    EXPECT_EQ(state.helper_procedures.at("qorn_mmx_6F09"),
              "qorn_mmx_6F09 PROC\n    db 00Fh,06Fh,009h\n    ret\nqorn_mmx_6F09 ENDP\n");
    // The single pointer parameter is the memory operand; the MMX register is fixed by the
    // helper's bytes.
    EXPECT_EQ(state.helper_declarations.at("qorn_mmx_6F09"),
              "extern \"C\" QORN_HELPER_ABI void qorn_mmx_6F09(void*);\n");
    EXPECT_TRUE(state.uses_helpers);
}

// MMX registers stay in the host's register file between helpers, so the text names them through
// the helper and not as variables. An immediate is part of the instruction bytes, so it goes into
// the name and each value needs a helper of its own.
TEST(VectorText, MmxHelpers)
{
    // movd with a general register goes through the local mmx_word, whose address stands in for a
    // memory operand: mm4 is register field 4, so the byte is 4 * 8 + 1 = 0x21. In the other
    // direction eax is assigned once the helper has filled the word. punpcklbw asks for four bytes
    // and not eight, as it uses the low half of its source. The helpers with result in their name
    // return the value that goes to eax.
    expect_statements({
        {{0x0F, 0x77}, "    qorn_mmx_77();\n"},
        {{0x0F, 0x6F, 0x4E, 0x08},
         "    qorn_mmx_6F09(memory.access(std::uint32_t(0x00000008U + esi),8,fault,0x00011000U));\n"},
        {{0x0F, 0x6E, 0xE0}, "    std::uint32_t mmx_word=eax;\n    qorn_mmx_6E21(&mmx_word);\n"}, // movd mm4, eax
        {{0x0F, 0x7E, 0xC0}, "    std::uint32_t mmx_word=0U;\n    qorn_mmx_7E01(&mmx_word);\n    eax = mmx_word;\n"},
        {{0x0F, 0x71, 0xD0, 0x03}, "    qorn_mmx_71D0_03();\n"},                               // psrlw mm0, 3
        {{0x0F, 0x70, 0x00, 0xD8}, "    qorn_mmx_7001_D8(memory.access(std::uint32_t(0x00000000U + eax),8,fault,0x00011000U));\n"},
        {{0x0F, 0x60, 0x00}, "    qorn_mmx_6001(memory.access(std::uint32_t(0x00000000U + eax),4,fault,0x00011000U));\n"}, // punpcklbw
        {{0x0F, 0x2D, 0xC1}, "    qorn_mmx_2D01(cpu.floating.xmm[1].data());\n"},          // cvtps2pi mm0, xmm1
        {{0x0F, 0xC5, 0xC1, 0x02}, "    eax = qorn_mmx_result_C5_C1_02();\n"},                // pextrw eax, mm1, 2
        {{0x0F, 0xD7, 0xC1}, "    eax = qorn_mmx_result_D7_C1_00();\n"},                    // pmovmskb eax, mm1
    });
}

// Guest XMM registers live in cpu.floating, so each operation reads them from there and writes its
// result back. Scalar forms must leave the upper three lanes of a destination register alone,
// which decides the choice of intrinsic.
TEST(VectorText, SseArithmeticAndMoves)
{
    // _mm_sqrt_ss passes on the upper lanes of its own operand, the source, so _mm_move_ss puts
    // the destination's lanes back. _mm_andnot_ps inverts its first argument, which must therefore
    // be the destination. The movaps test takes the low four address bits: an address ending in 8
    // leaves 8 and throws, one ending in 0 passes. movhps copies eight bytes to element 2, the
    // upper two lanes, and movlps copies from element 0. The true passed to store_vector marks the
    // scalar store.
    expect_statements({
        {{0x0F, 0x58, 0xC1}, "    qorn::set_xmm(cpu.floating,0,_mm_add_ps(qorn::xmm(cpu.floating,0),qorn::xmm(cpu.floating,1)));\n"},
        {{0xF3, 0x0F, 0x58, 0x00}, // addss xmm0, [eax]
         "    qorn::set_xmm(cpu.floating,0,_mm_add_ss(qorn::xmm(cpu.floating,0),"
         "qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00000000U + eax),fault,0x00011000U))));\n"},
        {{0x0F, 0x58, 0x00}, // addps from memory: no alignment test
         "    qorn::set_xmm(cpu.floating,0,_mm_add_ps(qorn::xmm(cpu.floating,0),"
         "qorn::load_vector(memory,std::uint32_t(0x00000000U + eax),fault,0x00011000U)));\n"},
        {{0xF3, 0x0F, 0x51, 0xC1}, // sqrtss keeps lanes 1 to 3
         "    qorn::set_xmm(cpu.floating,0,_mm_move_ss(qorn::xmm(cpu.floating,0),_mm_sqrt_ss(qorn::xmm(cpu.floating,1))));\n"},
        {{0x0F, 0x51, 0xC1}, "    qorn::set_xmm(cpu.floating,0,_mm_sqrt_ps(qorn::xmm(cpu.floating,1)));\n"},
        {{0x0F, 0x55, 0xC1}, // andnps
         "    qorn::set_xmm(cpu.floating,0,_mm_andnot_ps(qorn::xmm(cpu.floating,0),qorn::xmm(cpu.floating,1)));\n"},
        {{0x0F, 0x29, 0x00}, // movaps [eax], xmm0
         "    if(std::uint32_t(0x00000000U + eax)&15U) { fault(0x00011000U); throw std::runtime_error(\"Unaligned guest "
         "MOVAPS\"); }\n"
         "    qorn::store_vector(memory,std::uint32_t(0x00000000U + eax),qorn::xmm(cpu.floating,0),false,fault,0x00011000U);\n"},
        {{0x0F, 0x28, 0xC1}, "    qorn::set_xmm(cpu.floating,0,qorn::xmm(cpu.floating,1));\n"},
        {{0xF3, 0x0F, 0x10, 0xC1}, // movss between registers
         "    qorn::set_xmm(cpu.floating,0,_mm_move_ss(qorn::xmm(cpu.floating,0),qorn::xmm(cpu.floating,1)));\n"},
        {{0xF3, 0x0F, 0x11, 0x00}, // movss [eax], xmm0: four bytes
         "    qorn::store_vector(memory,std::uint32_t(0x00000000U + eax),qorn::xmm(cpu.floating,0),true,fault,0x00011000U);\n"},
        {{0x0F, 0x16, 0x00}, // movhps xmm0, [eax]
         "    std::memcpy(cpu.floating.xmm[0].data()+2,memory.access(std::uint32_t(0x00000000U + eax),8,fault,0x00011000U),8);\n"},
        {{0x0F, 0x13, 0x00}, // movlps [eax], xmm0
         "    std::memcpy(memory.access(std::uint32_t(0x00000000U + eax),8,fault,0x00011000U),cpu.floating.xmm[0].data()+0,8);\n"},
        {{0x0F, 0xC6, 0xC1, 0x1B},
         "    qorn::set_xmm(cpu.floating,0,_mm_shuffle_ps(qorn::xmm(cpu.floating,0),qorn::xmm(cpu.floating,1),0x0000001BU));\n"},
        {{0x0F, 0x2B, 0x00},
         "    qorn::stream_vector(memory,std::uint32_t(0x00000000U + eax),qorn::xmm(cpu.floating,0),fault,0x00011000U);\n"},
    });
}

// MXCSR exists twice, in cpu.floating and in the host register, and ldmxcsr writes both. stmxcsr
// reads the host's, because the intrinsics set its sticky exception flags as they run.
TEST(VectorText, SseConversionsComparesAndState)
{
    // The conversion source is cast to signed, so ecx 0xFFFFFFFF converts as -1 and not as
    // 4294967295. The compare helpers carry the predicate in their name and take left operand,
    // right operand and result, which is why the destination appears twice. ldmxcsr tests for bits
    // above the low sixteen before it changes anything: 0x1F80 passes, 0x11F80 throws. The
    // prefetch takes no fault arguments, as a prefetch never faults.
    expect_statements({
        {{0xF3, 0x0F, 0x2A, 0xC1},
         "    qorn::set_xmm(cpu.floating,0,_mm_cvtsi32_ss(qorn::xmm(cpu.floating,0),std::bit_cast<std::int32_t>(ecx)));\n"},
        {{0xF3, 0x0F, 0x2C, 0xC1}, "    eax = static_cast<std::uint32_t>(_mm_cvtt_ss2si(qorn::xmm(cpu.floating,1)));\n"},
        {{0xF3, 0x0F, 0xC2, 0x4C, 0x24, 0x04, 0x05}, // cmpss xmm1, [esp+4], 5
         "    qorn_cmpss_5(cpu.floating.xmm[1].data(),memory.access(std::uint32_t(0x00000004U + esp),4,fault,0x00011000U),"
         "cpu.floating.xmm[1].data());\n"},
        {{0x0F, 0xC2, 0x00, 0x01}, // cmpps xmm0, [eax], 1: aligned only
         "    if(std::uint32_t(0x00000000U + eax)&15U) { fault(0x00011000U); throw std::runtime_error(\"Unaligned guest "
         "CMPPS\"); }\n"
         "    qorn_cmpps_1(cpu.floating.xmm[0].data(),memory.access(std::uint32_t(0x00000000U + eax),16,fault,0x00011000U),"
         "cpu.floating.xmm[0].data());\n"},
        {{0x0F, 0x2F, 0xCA}, // comiss xmm1, xmm2, on the host
         "    flags=(flags&~qorn::arithmetic_flags)|qorn::scalar_compare_flags<false>(qorn::xmm(cpu.floating,1),"
         "qorn::xmm(cpu.floating,2));\n"},
        {{0x0F, 0x2E, 0x48, 0x08}, // ucomiss xmm1, [eax+8]
         "    flags=(flags&~qorn::arithmetic_flags)|qorn::scalar_compare_flags<true>(qorn::xmm(cpu.floating,1),"
         "qorn::scalar_vector(memory.load<std::uint32_t>(std::uint32_t(0x00000008U + eax),fault,0x00011000U)));\n"},
        {{0x0F, 0xAE, 0x10}, // ldmxcsr [eax]
         "    const auto control=memory.load<std::uint32_t>(std::uint32_t(0x00000000U + eax),fault,0x00011000U);\n"
         "    if(control&~0xFFFFU) { fault(0x00011000U); throw std::runtime_error(\"Guest MXCSR has reserved bits set\"); }\n"
         "    cpu.floating.mxcsr=control;\n    _mm_setcsr(control);\n"},
        {{0x0F, 0xAE, 0x18},
         "    memory.store<std::uint32_t>(std::uint32_t(0x00000000U + eax), static_cast<std::uint32_t>(_mm_getcsr()),fault,0x00011000U);\n"},
        {{0x0F, 0x18, 0x10}, "    memory.prefetch<_MM_HINT_T1>(std::uint32_t(0x00000000U + eax));\n"},
        {{0x0F, 0xAE, 0xF8}, "    _mm_sfence();\n"},
    });
}

// When both inputs are NaN, mulps returns the one from its first operand. A compiler may swap the
// operands of _mm_mul_ps, but it has to leave the asm statement's order as written.
TEST(VectorText, CheckedRangeArithmeticRunsTheGuestInstruction)
{
    emitter::EmitterState state;
    // The last argument asks for the form used inside checked ranges; the same call without it
    // gives the plain intrinsic text.
    const Lowered lowered = lower(state, decode_bytes({0x0F, 0x59, 0xC1}), true); // mulps xmm0, xmm1
    // The braces hold the AT&T and the Intel operand order, so the statement assembles under
    // either dialect. The result is bound as both input and output, since mulps overwrites its
    // first operand.
    EXPECT_EQ(statements(lowered.text),
              "#if (defined(__clang__) || defined(__GNUC__)) && (defined(__x86_64__) || defined(_M_X64))\n"
              "    auto result = qorn::xmm(cpu.floating,0);\n    const auto source = qorn::xmm(cpu.floating,1);\n"
              "    __asm__ volatile(\"mulps {%1,%0|%0,%1}\" : \"+x\"(result) : \"x\"(source));\n#else\n"
              "    const auto result = _mm_mul_ps(qorn::xmm(cpu.floating,0),qorn::xmm(cpu.floating,1));\n#endif\n"
              "    qorn::set_xmm(cpu.floating,0,result);\n");
    emitter::EmitterState other;
    // The refusal comes back in the error field rather than as an exception.
    EXPECT_EQ(lower(other, decode_bytes({0xF3, 0x0F, 0x51, 0xC1}), true).error,
              "Checked SIMD arithmetic has a custom lowering");
}

// A checked range stands for bytes that were tested once, and later accesses are written as
// offsets from its name. An access must fit entirely inside the range, so both its displacement
// and its size count.
TEST(VectorText, CheckedAccessNamesStayInsideTheirRange)
{
    emitter::EmitterState state;
    const recovery::DecodedInstruction load = decode_bytes({0x0F, 0x28, 0x46, 0x04}); // movaps xmm0, [esi+4]
    // The range starts as a copy of the operand [esi+4], so base register and segment match the
    // later lookups.
    emitter::CheckedRange access{load.operands[1], 16};
    // Clearing the displacement moves the start to [esi], and the range covers offsets 0 to 15.
    access.operand.mem.disp.has_displacement = ZYAN_FALSE;
    access.operand.mem.disp.value = 0;
    state.checked_ranges.push_back(access);
    // Sixteen bytes from offset 4 would end at 20, past the 16 that were checked.
    EXPECT_THROW(emitter::checked_text(state, load.operands[1], 16), std::runtime_error);
    // Four bytes from offset 4 end at 8 and fit; the 0 in the name is the index of the range in
    // the state.
    EXPECT_EQ(emitter::checked_text(state, load.operands[1], 4), "checked_0+4U");
    const recovery::DecodedInstruction at_end = decode_bytes({0xF3, 0x0F, 0x10, 0x46, 0x0C}); // movss xmm0, [esi+12]
    // Offset 12 plus 4 bytes ends exactly at 16, the last position that is still allowed.
    EXPECT_EQ(emitter::simd_source(state, at_end.operands[1], true), "qorn::load_scalar_vector(checked_0+12U)");
    // Register operands become local names inside a checked range instead of reads from
    // cpu.floating.
    EXPECT_EQ(emitter::simd_source(state, load.operands[0], false), "checked_xmm_0");
    // The lookup also records that register 0 was read.
    EXPECT_TRUE(state.checked_xmm_read[0]);
}

} // namespace
} // namespace qorn::test
