// Build step of the scheme tests: writes the helper text of the thunks that the fixture
// functions call, as the batch recompiler writes it for a build, and a header that holds
// their declarations as text, so that a test can compare them with the fixtures' own.
// scheme_thunk_writer HELPERS.masm DECLARATIONS.h
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include "io/publish.h"
#include "runtime/thunk_text.h"

namespace {

void publish(const char* path, const std::string& text)
{
    qorn::publish_output_file(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true);
}

qorn::ThunkCollection fixture_thunks()
{
    qorn::ThunkCollection set;
    set.add(qorn::fwait_thunk());
    set.add(qorn::x87_thunk(0xD8, 0, 6, true)); // fadd m32
    set.add(qorn::x87_thunk(0xD9, 0, 6, true)); // fld m32
    set.add(qorn::x87_thunk(0xD9, 3, 4, true)); // fstp m32
    set.add(qorn::x87_thunk(0xD9, 4, 6, true)); // fldenv
    set.add(qorn::x87_thunk(0xD9, 6, 6, true)); // fnstenv
    set.add(qorn::x87_thunk(0xDB, 4, 3, false)); // fninit
    set.add(qorn::x87_thunk(0xDD, 4, 7, true)); // frstor
    set.add(qorn::x87_thunk(0xDD, 6, 7, true)); // fnsave
    set.add(qorn::x87_thunk(0xDD, 3, 0, false)); // fstp st(0)
    set.add(qorn::mmx_thunk(0x2D, 2, 1, true));  // cvtps2pi mm2, xmm1
    set.add(qorn::mmx_thunk(0x6E, 1, 1, true));  // movd mm1, ecx
    set.add(qorn::mmx_thunk(0x6F, 0, 6, true));  // movq mm0, [esi]
    set.add(qorn::mmx_thunk(0x73, 6, 0, false, 0x08)); // psllq mm0, 8
    set.add(qorn::emms_thunk());
    set.add(qorn::mmx_thunk(0x7E, 0, 3, true));  // movd ebx, mm0
    set.add(qorn::mmx_thunk(0x7F, 0, 7, true));  // movq [edi], mm0
    set.add(qorn::mmx_thunk(0x7F, 2, 7, true));  // movq [edi+8], mm2
    set.add(qorn::mmx_thunk(0xFE, 0, 1, false)); // paddd mm0, mm1
    set.add(qorn::mmx_result_thunk(0xC5, 0, 1));  // pextrw eax, mm0, 1
    set.add(qorn::mmx_result_thunk(0xD7, 0, 0));  // pmovmskb edx, mm0
    set.add(qorn::packed_compare_thunk(false, 1));
    set.add(qorn::packed_compare_thunk(false, 2));
    set.add(qorn::packed_compare_thunk(true, 0));
    return set;
}

std::string literal(const std::string& text)
{
    std::string quoted = "R\"text(";
    quoted += text;
    quoted += ")text\"";
    return quoted;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: scheme_thunk_writer HELPERS DECLARATIONS\n", stderr);
        return 2;
    }
    try {
        const qorn::ThunkCollection set = fixture_thunks();
        publish(argv[1], set.assembly_source(std::string(64, '0')));
        std::string header = "#pragma once\n// Written by the build: the declarations of the fixture thunks.\n"
                             "inline constexpr const char* fixture_thunk_declarations = ";
        header += literal(set.declarations());
        header += ";\n";
        publish(argv[2], header);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scheme_thunk_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
