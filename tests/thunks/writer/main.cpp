// Build step of the thunk tests: writes the helper text of every thunk of a full game build
// and of a few more forms, as the batch recompiler would for a build, and a header with their
// declarations and addresses.
// thunk_fixture_writer HELPERS.masm DECLARATIONS.h
#include <cstdio>
#include <exception>
#include <span>
#include <string>

#include "io/publish.h"
#include "runtime/thunk_text.h"
#include "thunks/build_table.h"

namespace {

void publish(const char* path, const std::string& text) {
    qorn::publish_output_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true);
}

qorn::ThunkCollection representative_set() {
    qorn::ThunkCollection set;
    for (const qorn::ThunkForm& form : qorn::test::build_thunk_forms()) set.add(form);
    // x87 memory forms (opcode, reg field): loads, stores, integer forms, arithmetic with
    // memory, control and status words, environment and save image.
    const std::pair<std::uint8_t, std::uint8_t> x87_memory[] = {
        {0xD9, 0}, {0xD9, 3}, {0xDD, 0}, {0xDD, 3}, {0xDB, 5}, {0xDB, 7}, {0xDA, 0}, {0xDB, 0},
        {0xDF, 7}, {0xDF, 5}, {0xDF, 3}, {0xD8, 1}, {0xDC, 6}, {0xD9, 5}, {0xD9, 7}, {0xDD, 7},
        {0xD9, 6}, {0xD9, 4}, {0xDD, 6}, {0xDD, 4}};
    for (const auto& [opcode, reg] : x87_memory) set.add(qorn::x87_thunk(opcode, reg, 5, true));
    // x87 register forms (opcode, ModRM as the guest has it).
    const std::pair<std::uint8_t, std::uint8_t> x87_register[] = {
        {0xD8, 0xC1}, {0xD8, 0xE1}, {0xD8, 0xF1}, {0xD9, 0xC9}, {0xDE, 0xC9}, {0xDE, 0xF9}, {0xD9, 0xFA},
        {0xD9, 0xE8}, {0xD9, 0xEB}, {0xD9, 0xC1}, {0xDD, 0xD9}, {0xD9, 0xE0}, {0xD9, 0xFC}, {0xD8, 0xD1},
        {0xDA, 0xE9}, {0xDB, 0xE2}, {0xDF, 0xE9}, {0xDF, 0xF1}, {0xDB, 0xF1}, {0xDB, 0xE9}, {0xDF, 0xE0}};
    for (const auto& [opcode, modrm] : x87_register)
        set.add(qorn::x87_thunk(opcode, (modrm >> 3) & 7, modrm & 7, false));
    set.add(qorn::fwait_thunk());
    // Runs that translated code calls as one helper: registers only; a memory operand first and
    // the status word last.
    set.add(std::vector{qorn::x87_thunk(0xD9, 0, 0, false), qorn::x87_thunk(0xD8, 1, 1, false),
                        qorn::x87_thunk(0xD9, 1, 2, false), qorn::x87_thunk(0xD9, 7, 2, false),
                        qorn::x87_thunk(0xD9, 4, 0, false)});
    set.add(std::vector{qorn::x87_thunk(0xD8, 0, 5, true), qorn::x87_thunk(0xD9, 4, 1, false),
                        qorn::x87_thunk(0xDF, 4, 0, false)});

    // MMX with a pointer: MOVQ loads and stores, MOVD both ways, MOVNTQ, PAND, PSHUFW with its
    // immediate, CVTPS2PI from the record's XMM storage.
    set.add(qorn::mmx_thunk(0x6F, 0, 4, true));
    set.add(qorn::mmx_thunk(0x6F, 1, 4, true));
    set.add(qorn::mmx_thunk(0x7F, 1, 4, true));
    set.add(qorn::mmx_thunk(0x7E, 1, 4, true));
    set.add(qorn::mmx_thunk(0x6E, 4, 4, true));
    set.add(qorn::mmx_thunk(0xE7, 1, 4, true));
    set.add(qorn::mmx_thunk(0xDB, 0, 4, true));
    set.add(qorn::mmx_thunk(0x70, 0, 4, true, 0xD8));
    set.add(qorn::mmx_thunk(0x2D, 0, 1, true));
    // MMX between registers, and shifts by an immediate.
    set.add(qorn::mmx_thunk(0x60, 0, 1, false));
    set.add(qorn::mmx_thunk(0xEF, 7, 7, false));
    set.add(qorn::mmx_thunk(0xDD, 0, 2, false));
    set.add(qorn::mmx_thunk(0x71, 2, 0, false, 0x03));
    set.add(qorn::mmx_thunk(0x73, 2, 6, false, 0x20));
    set.add(qorn::mmx_thunk(0x73, 2, 6, false, 0x28));
    set.add(qorn::emms_thunk());
    set.add(qorn::mmx_result_thunk(0xC5, 2, 3));
    set.add(qorn::mmx_result_thunk(0xC5, 0, 0));
    set.add(qorn::mmx_result_thunk(0xD7, 7, 0));

    for (std::uint8_t predicate = 0; predicate < 8; ++predicate) set.add(qorn::packed_compare_thunk(false, predicate));
    set.add(qorn::packed_compare_thunk(true, 1));
    set.add(qorn::packed_compare_thunk(true, 7));
    set.add(qorn::flag_compare_thunk(false));
    set.add(qorn::flag_compare_thunk(true));
    return set;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: thunk_fixture_writer HELPERS DECLARATIONS\n", stderr);
        return 2;
    }
    try {
        const qorn::ThunkCollection set = representative_set();
        publish(argv[1], set.assembly_source(std::string(64, '0')));
        std::string header = "#pragma once\n// Written by the build: the declarations of the fixture thunks.\n"
                             "#include <cstdint>\n#include <stdexcept>\n#include \"runtime/thunks.h\"\n\n";
        header += set.declarations();
        // The statement translated code puts before a CMPPS with a memory source.
        header += "\ninline void fixture_cmpps_site(std::uint32_t address, std::uint8_t* guest, float* destination) {\n";
        header += qorn::packed_compare_alignment_check("address", "");
        header += "    qorn_cmpps_0(destination,guest + address,destination);\n}\n";
        // Every thunk's address, so that tests can read the code the assembler made.
        header += "\nstruct FixtureThunk {\n    const char* name;\n    const void* code;\n};\n"
                  "inline const FixtureThunk fixture_thunks[] = {\n";
        for (const std::string& name : set.names())
            header += "    {\"" + name + "\", reinterpret_cast<const void*>(&" + name + ")},\n";
        header += "};\n";
        publish(argv[2], header);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thunk_fixture_writer: %s\n", error.what());
        return 1;
    }
    return 0;
}
