// Names, declarations and procedure text of thunks, and the assembly source of a build.
#include <gtest/gtest.h>

#include "runtime/thunk_text.h"

namespace qorn {
namespace {

// One row of the table; the three strings are compared whole, so spacing, hex case and closing
// newlines count.
struct TextCase {
    ThunkForm form;
    const char* name;
    const char* declaration;
    const char* procedure;
};

// A register form's ModRM byte is 0C0h plus reg times 8 plus rm: DF with reg 5 and rm 1 gives 0C0h
// + 28h + 1 = 0E9h, hence qorn_x87_DFE9. A memory form drops the caller's rm and uses 1, which
// addresses through rcx, the first argument in the Windows x64 convention, so its declaration
// takes a pointer.
TEST(ThunkText, EveryFamilyByItsBytes) {
    // The x87 and MMX names carry opcode and ModRM, while the SSE compares carry an operation
    // name. Result thunks put the register in rm and name an immediate in both rows: C5 with 2 and
    // 3 emits 0C5h,0C2h,003h, but D7 with 7 and 0 ends in _00 and emits no immediate byte.
    const TextCase cases[] = {
        // FLD dword ptr [esi+8]: the memory form is re-encoded as mod 00, rm 001.
        {x87_thunk(0xD9, 0, 6, true), "qorn_x87_D901", "extern \"C\" QORN_HELPER_ABI void qorn_x87_D901(void*);\n",
         "qorn_x87_D901 PROC\n    db 0D9h,001h\n    ret\nqorn_x87_D901 ENDP\n"},
        {x87_thunk(0xD8, 0, 1, false), "qorn_x87_D8C1", "extern \"C\" QORN_HELPER_ABI void qorn_x87_D8C1();\n",
         "qorn_x87_D8C1 PROC\n    db 0D8h,0C1h\n    ret\nqorn_x87_D8C1 ENDP\n"},
        {x87_thunk(0xDF, 5, 1, false), "qorn_x87_DFE9",
         "extern \"C\" QORN_HELPER_ABI std::uint32_t qorn_x87_DFE9();\n",
         "qorn_x87_DFE9 PROC\n    db 0DFh,0E9h\n    pushfq\n    pop rax\n    ret\nqorn_x87_DFE9 ENDP\n"},
        {x87_thunk(0xDB, 6, 1, false), "qorn_x87_DBF1",
         "extern \"C\" QORN_HELPER_ABI std::uint32_t qorn_x87_DBF1();\n",
         "qorn_x87_DBF1 PROC\n    db 0DBh,0F1h\n    pushfq\n    pop rax\n    ret\nqorn_x87_DBF1 ENDP\n"},
        {x87_thunk(0xDF, 4, 0, false), "qorn_x87_DFE0",
         "extern \"C\" QORN_HELPER_ABI std::uint32_t qorn_x87_DFE0();\n",
         "qorn_x87_DFE0 PROC\n    db 0DFh,0E0h\n    movzx eax,ax\n    ret\nqorn_x87_DFE0 ENDP\n"},
        // FNSTSW to memory stores and returns nothing.
        {x87_thunk(0xDD, 7, 0, true), "qorn_x87_DD39", "extern \"C\" QORN_HELPER_ABI void qorn_x87_DD39(void*);\n",
         "qorn_x87_DD39 PROC\n    db 0DDh,039h\n    ret\nqorn_x87_DD39 ENDP\n"},
        // FUCOMPP (DA E9) compares but does not return flags.
        {x87_thunk(0xDA, 5, 1, false), "qorn_x87_DAE9", "extern \"C\" QORN_HELPER_ABI void qorn_x87_DAE9();\n",
         "qorn_x87_DAE9 PROC\n    db 0DAh,0E9h\n    ret\nqorn_x87_DAE9 ENDP\n"},
        {fwait_thunk(), "qorn_x87_9B", "extern \"C\" QORN_HELPER_ABI void qorn_x87_9B();\n",
         "qorn_x87_9B PROC\n    db 09Bh\n    ret\nqorn_x87_9B ENDP\n"},
        {mmx_thunk(0x6F, 1, 6, true), "qorn_mmx_6F09", "extern \"C\" QORN_HELPER_ABI void qorn_mmx_6F09(void*);\n",
         "qorn_mmx_6F09 PROC\n    db 00Fh,06Fh,009h\n    ret\nqorn_mmx_6F09 ENDP\n"},
        {mmx_thunk(0x73, 2, 6, false, 0x20), "qorn_mmx_73D6_20",
         "extern \"C\" QORN_HELPER_ABI void qorn_mmx_73D6_20();\n",
         "qorn_mmx_73D6_20 PROC\n    db 00Fh,073h,0D6h,020h\n    ret\nqorn_mmx_73D6_20 ENDP\n"},
        {mmx_thunk(0x70, 0, 3, true, 0xD8), "qorn_mmx_7001_D8",
         "extern \"C\" QORN_HELPER_ABI void qorn_mmx_7001_D8(void*);\n",
         "qorn_mmx_7001_D8 PROC\n    db 00Fh,070h,001h,0D8h\n    ret\nqorn_mmx_7001_D8 ENDP\n"},
        {emms_thunk(), "qorn_mmx_77", "extern \"C\" QORN_HELPER_ABI void qorn_mmx_77();\n",
         "qorn_mmx_77 PROC\n    db 00Fh,077h\n    ret\nqorn_mmx_77 ENDP\n"},
        {mmx_result_thunk(0xC5, 2, 3), "qorn_mmx_result_C5_C2_03",
         "extern \"C\" QORN_HELPER_ABI std::uint32_t qorn_mmx_result_C5_C2_03();\n",
         "qorn_mmx_result_C5_C2_03 PROC\n    db 00Fh,0C5h,0C2h,003h\n    ret\nqorn_mmx_result_C5_C2_03 ENDP\n"},
        {mmx_result_thunk(0xD7, 7, 0), "qorn_mmx_result_D7_C7_00",
         "extern \"C\" QORN_HELPER_ABI std::uint32_t qorn_mmx_result_D7_C7_00();\n",
         "qorn_mmx_result_D7_C7_00 PROC\n    db 00Fh,0D7h,0C7h\n    ret\nqorn_mmx_result_D7_C7_00 ENDP\n"},
        // Only the low three bits of the immediate are the predicate.
        {packed_compare_thunk(false, 0x0D), "qorn_cmpps_5",
         "extern \"C\" QORN_HELPER_ABI void qorn_cmpps_5(const void*,const void*,void*);\n",
         "qorn_cmpps_5 PROC\n    movups xmm0,xmmword ptr [rcx]\n    cmpps xmm0,xmmword ptr [rdx],5\n"
         "    movups xmmword ptr [r8],xmm0\n    ret\nqorn_cmpps_5 ENDP\n"},
        {packed_compare_thunk(true, 1), "qorn_cmpss_1",
         "extern \"C\" QORN_HELPER_ABI void qorn_cmpss_1(const void*,const void*,void*);\n",
         "qorn_cmpss_1 PROC\n    movups xmm0,xmmword ptr [rcx]\n    cmpss xmm0,dword ptr [rdx],1\n"
         "    movups xmmword ptr [r8],xmm0\n    ret\nqorn_cmpss_1 ENDP\n"},
        {flag_compare_thunk(true), "qorn_ucomiss",
         "extern \"C\" QORN_HELPER_ABI std::uint32_t qorn_ucomiss(const void*,const void*);\n",
         "qorn_ucomiss PROC\n    movss xmm0,dword ptr [rcx]\n    ucomiss xmm0,dword ptr [rdx]\n"
         "    pushfq\n    pop rax\n    ret\nqorn_ucomiss ENDP\n"},
    };
    for (const TextCase& c : cases) {
        // A failed EXPECT does not stop the loop, so this trace tells which row a failure belongs
        // to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thunk_name(c.form), c.name);
        EXPECT_EQ(thunk_declaration(c.form), c.declaration);
        EXPECT_EQ(thunk_procedure(c.form), c.procedure);
    }
}

TEST(ThunkText, AddressingModesShareOneThunkButRegistersAndImmediatesDoNot) {
    // MOVQ mm0 from [esi+8] and from [eax+ecx*4]: the guest's rm field is not part of the name.
    EXPECT_EQ(thunk_name(mmx_thunk(0x6F, 0, 6, true)), "qorn_mmx_6F01");
    // With rm 4 the guest instruction has a SIB byte, yet both calls end up with reg 0 and rm 1,
    // so ModRM 01 and one shared name.
    EXPECT_EQ(thunk_name(mmx_thunk(0x6F, 0, 4, true)), "qorn_mmx_6F01");
    // In a register form rm picks the stack register, so D9C1 and D9C2 are different instructions
    // and cannot share a procedure.
    EXPECT_NE(thunk_name(x87_thunk(0xD9, 0, 1, false)), thunk_name(x87_thunk(0xD9, 0, 2, false)));
    EXPECT_EQ(thunk_name(mmx_thunk(0x73, 2, 6, false, 0x28)), "qorn_mmx_73D6_28");
    // MOVD with a general register goes through a pointer to a local, like a memory form.
    EXPECT_EQ(thunk_declaration(mmx_thunk(0x6E, 4, 0, true)),
              "extern \"C\" QORN_HELPER_ABI void qorn_mmx_6E21(void*);\n");
}

// A run is one procedure with several instructions and a single ret. Its name lists their bytes in
// execution order, the memory operand brings the pointer argument, and the last instruction
// decides what is returned.
TEST(ThunkText, ARunJoinsItsInstructionsAndKeepsTheLastOnesResult) {
    // fcom m32 (the memory operand first) and fnstsw ax.
    const std::vector<ThunkForm> compare{x87_thunk(0xD8, 2, 6, true), x87_thunk(0xDF, 4, 0, false)};
    // Reg 2 in memory form encodes as 2 * 8 + 1 = 11h, which gives the D811 part.
    EXPECT_EQ(x87_run_name(compare), "qorn_x87_D811_DFE0");
    EXPECT_EQ(x87_run_declaration(compare), "extern \"C\" QORN_HELPER_ABI std::uint32_t qorn_x87_D811_DFE0(void*);\n");
    EXPECT_EQ(x87_run_procedure(compare),
              "qorn_x87_D811_DFE0 PROC\n    db 0D8h,011h\n    db 0DFh,0E0h\n    movzx eax,ax\n    ret\n"
              "qorn_x87_D811_DFE0 ENDP\n");
    // fucomip inside a run returns nothing; fwait and a register form take no pointer.
    const std::vector<ThunkForm> plain{x87_thunk(0xDF, 5, 1, false), fwait_thunk(), x87_thunk(0xD9, 4, 0, false)};
    EXPECT_EQ(x87_run_declaration(plain), "extern \"C\" QORN_HELPER_ABI void qorn_x87_DFE9_9B_D9E0();\n");
    EXPECT_EQ(x87_run_procedure(plain), "qorn_x87_DFE9_9B_D9E0 PROC\n    db 0DFh,0E9h\n    db 09Bh\n    db 0D9h,0E0h\n"
                                        "    ret\nqorn_x87_DFE9_9B_D9E0 ENDP\n");
    // A run of one instruction is that instruction's own thunk.
    const std::vector<ThunkForm> one{x87_thunk(0xDF, 5, 1, false)};
    // Here the same fucomip is last, so its flags are returned. The text has to equal the single
    // thunk's because both routes give one name, and two different procedures under it would
    // clash.
    EXPECT_EQ(x87_run_name(one), thunk_name(one[0]));
    EXPECT_EQ(x87_run_procedure(one), thunk_procedure(one[0]));
    EXPECT_EQ(x87_run_declaration(one), thunk_declaration(one[0]));
}

TEST(ThunkText, CollectionRecordsEachNameOnceInByteOrder) {
    ThunkCollection set;
    bool added = false;
    EXPECT_EQ(set.add(mmx_thunk(0x73, 2, 6, false, 0x20), &added), "qorn_mmx_73D6_20");
    EXPECT_TRUE(added);
    set.add(mmx_result_thunk(0xD7, 6, 0));
    // Without an immediate the name is qorn_mmx_73D6, a prefix of the one added first, which tests
    // both the sort order and the search below.
    set.add(mmx_thunk(0x73, 2, 6, false));
    set.add(emms_thunk());
    set.add(x87_thunk(0xD9, 0, 6, true));
    set.add(flag_compare_thunk(false));
    set.add(packed_compare_thunk(false, 0));
    EXPECT_EQ(set.add(x87_thunk(0xD9, 0, 3, true), &added), "qorn_x87_D901");
    EXPECT_FALSE(added);
    // Eight calls to add leave seven names, since the x87 loads with rm 6 and rm 3 both become
    // qorn_x87_D901.
    EXPECT_EQ(set.size(), 7U);

    const std::string source = set.assembly_source("AB12");
    // Order follows character codes, not the add calls: a name precedes a longer one that starts
    // with it, and digits precede letters, so 77 comes before result.
    const std::string expected_order[] = {"qorn_cmpps_0", "qorn_comiss", "qorn_mmx_73D6", "qorn_mmx_73D6_20",
                                          "qorn_mmx_77", "qorn_mmx_result_D7_C6_00", "qorn_x87_D901"};
    std::size_t previous = 0;
    for (const std::string& name : expected_order) {
        // The newline in front and PROC behind tie the match to a whole name; a bare search for
        // qorn_mmx_73D6 could stop at qorn_mmx_73D6_20.
        const std::size_t at = source.find("\n" + name + " PROC\n");
        // A missing name must end the test here: npos is the largest std::size_t and would pass
        // the comparison that follows.
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, previous) << name;
        previous = at;
    }
    // rfind from position 0 can match only at the beginning, so 0U means that the source opens
    // with this header.
    EXPECT_EQ(source.rfind("; Native instruction helpers generated from verified XBE AB12\noption casemap:none\n.code\n", 0), 0U);
    EXPECT_TRUE(source.ends_with("qorn_x87_D901 ENDP\nEND\n"));

    const std::string declarations = set.declarations();
    EXPECT_EQ(declarations.find("extern \"C\" QORN_HELPER_ABI void qorn_cmpps_0("), 0U);
    EXPECT_NE(declarations.find("extern \"C\" QORN_HELPER_ABI std::uint32_t qorn_comiss(const void*,const void*);\n"),
              std::string::npos);
}

TEST(ThunkText, PackedCompareAlignmentCheckMatchesTheMovapsForm) {
    // Both arguments are pasted in as code, the fault statement ahead of the throw. The mask
    // demands a multiple of 16: with esi at 8 the address is 18h, 18h & 15 is 8, and the branch is
    // taken.
    EXPECT_EQ(packed_compare_alignment_check("std::uint32_t(0x00000010U + esi)", "fault(0x00011000U); "),
              "    if(std::uint32_t(0x00000010U + esi)&15U) { fault(0x00011000U); throw std::runtime_error(\"Unaligned guest "
              "CMPPS\"); }\n");
}

} // namespace
} // namespace qorn
