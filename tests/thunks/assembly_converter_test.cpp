// The build's converter from the helper text to GNU assembler input.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "batch/assembly_converter.h"

namespace qorn {
namespace {

TEST(HelperAssemblyConverter, ConvertsProceduresBytesAndInstructions) {
    // The first line ends in CRLF and the others in LF, while the expected text has only LF, so
    // the carriage return must be dropped. The two procedures cover a db line with a trailing
    // comment, memory operands, a decimal immediate and a displacement with the h suffix.
    const std::string input =
        "; Native instruction helpers generated from verified XBE 00FF\r\n"
        "option casemap:none\n"
        ".code\n"
        "qorn_x87_DFE9 PROC\n"
        "    db 0DFh,0E9h ; FUCOMIP\n"
        "    pushfq\n"
        "    pop rax\n"
        "    ret\n"
        "qorn_x87_DFE9 ENDP\n"
        "qorn_cmpps_3 PROC\n"
        "    movups xmm0,xmmword ptr [rcx]\n"
        "    cmpps xmm0,xmmword ptr [rdx],3\n"
        "    movups xmmword ptr [r8+10h],xmm0\n"
        "    ret\n"
        "qorn_cmpps_3 ENDP\n"
        "END\n";
    // Numbers come out in C form: 0DFh becomes 0xDF, the predicate 3 becomes 0x3 and 10h becomes
    // 0x10, while the digits inside xmm0 and r8 stay. The empty .note.GNU-stack section tells the
    // linker that the object needs no executable stack.
    const std::string expected =
        "    .intel_syntax noprefix\n"
        "/* Native instruction helpers generated from verified XBE 00FF */\n"
        "\n"
        "    .text\n"
        "    .globl qorn_x87_DFE9\n    .type qorn_x87_DFE9, @function\nqorn_x87_DFE9:\n"
        "    .byte 0xDF,0xE9  /* FUCOMIP */\n"
        "    pushfq\n"
        "    pop rax\n"
        "    ret\n"
        "    .size qorn_x87_DFE9, .-qorn_x87_DFE9\n"
        "    .globl qorn_cmpps_3\n    .type qorn_cmpps_3, @function\nqorn_cmpps_3:\n"
        "    movups xmm0,xmmword ptr [rcx]\n"
        "    cmpps xmm0,xmmword ptr [rdx],0x3\n"
        "    movups xmmword ptr [r8+0x10],xmm0\n"
        "    ret\n"
        "    .size qorn_cmpps_3, .-qorn_cmpps_3\n"
        "\n"
        "    .section .note.GNU-stack,\"\",@progbits\n";
    EXPECT_EQ(convert_helper_assembly(input), expected);
}

TEST(HelperAssemblyConverter, RefusesWhatItDoesNotUnderstand) {
    const std::string head = ".code\n";
    struct Case {
        std::string text;
        const char* message;
    };
    // Several texts break more than one rule, and the message shows which is met first: "db 100h"
    // also lacks ENDP and END, yet the byte is reported. A missing END has no line to name. DFh is
    // refused because a hex number has to begin with a digit, as in 0DFh, and comment marks
    // because the output writes its own comments between them.
    const Case cases[] = {
        {head + "a PROC\n    ret\na ENDP\n", "Helper assembly ends without END"},
        {head + "a PROC\n    ret\nEND\n", "Helper assembly line 4: procedure a has no ENDP"},
        {head + "a PROC\nb PROC\n", "Helper assembly line 3: procedure a has no ENDP"},
        {head + "a PROC\n    ret\nb ENDP\nEND\n", "Helper assembly line 4: ENDP of b does not close the open procedure"},
        {"a PROC\n", "Helper assembly line 1: procedure outside .code"},
        {head + "    ret\nEND\n", "Helper assembly line 2: \"ret\" outside a procedure"},
        {head + "a PROC\n    db 100h\n", "Helper assembly line 3: bad byte \"100h\""},
        {head + "a PROC\n    db 0DFh,\n", "Helper assembly line 3: bad byte \"\""},
        {head + "a PROC\n    db DFh\n", "Helper assembly line 3: bad byte \"DFh\""},
        {head + "a PROC\n    mov eax,12G\n", "Helper assembly line 3: bad number \"12G\""},
        {head + "a PROC\n    .byte 1\n", "Helper assembly line 3: unsupported line \".byte 1\""},
        {head + "a PROC\n    mov eax, [ebx] /*\n", "Helper assembly line 3: unsupported line \"mov eax, [ebx] /*\""},
        {head + "a PROC\n    nop */\n", "Helper assembly line 3: unsupported line \"nop */\""},
        {head + "1a PROC\n", "Helper assembly line 2: bad procedure name \"1a\""},
        {head + "a PROC FRAME\n", "Helper assembly line 2: unsupported procedure attributes"},
        {"option casemap:all\n", "Helper assembly line 1: unsupported option \"casemap:all\""},
        {head + "END\n    ret\n", "Helper assembly line 3: text after END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            convert_helper_assembly(c.text);
            // Reached only if the converter returned. ADD_FAILURE does not leave the loop, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace qorn
