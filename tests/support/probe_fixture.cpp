/*
 * Builds a small executable and pairs it with hand-written routines that act on Cpu and Memory
 * directly. The constructor works in dependency order: the image bytes, the knowledge derived from
 * them, the file, the parsed Xbe and last the function table, whose entries carry the digest from
 * that knowledge. run then writes a recipe and gives all of it to a new CpuProbe.
 */
#include "support/probe_fixture.h"

#include <cstdio>

#include "runtime/diagnostics.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"
#include "support/synthetic_target.h"
#include "support/xbe_builder.h"

namespace qorn::test {
namespace {

void at(Cpu& cpu, std::uint32_t address)
{
    if (checkpoint_due(cpu))
        checkpoint(cpu, address);
}

// Acts as a plain near return: it pops the return address into eip and leaves the arguments on the
// stack for the caller to remove.
void return_to_caller(Cpu& cpu, Memory& memory)
{
    cpu.eip = memory.load<std::uint32_t>(cpu.registers[esp]);
    cpu.registers[esp] += 4;
}

void add(Cpu& cpu, Memory& memory)
{
    at(cpu, probe_add);
    at(cpu, probe_add + 4);
    // On entry esp points at the return address, so the arguments lie at +4 and +8; with 2 and 3
    // there, eax becomes 5.
    const std::uint32_t frame = cpu.registers[esp];
    cpu.registers[eax] = memory.load<std::uint32_t>(frame + 4) + memory.load<std::uint32_t>(frame + 8);
    cpu.flags = 0x246;
    return_to_caller(cpu, memory);
}

void spin(Cpu& cpu, Memory&)
{
    // The loop has no exit of its own, so control leaves it only by an exception out of the
    // checkpoint.
    for (;;)
        at(cpu, probe_spin);
}

void passes(Cpu& cpu, Memory& memory)
{
    at(cpu, probe_passes);
    at(cpu, probe_passed_site);
    at(cpu, probe_passed_site);
    return_to_caller(cpu, memory);
}

void divide(Cpu& cpu, Memory&)
{
    at(cpu, probe_divide);
    // Set before the throw, so the register already holds 7 when the trap is caught.
    cpu.registers[eax] = 7;
    throw GuestTrap(0, probe_divide + 2, probe_divide + 4);
}

void stray(Cpu& cpu, Memory& memory)
{
    return_to_caller(cpu, memory);
    // Overwrites eip after a normal pop: esp ends up as after a proper return and only the address
    // differs.
    cpu.eip = 0x12345678;
}

} // namespace

ProbeFixture::ProbeFixture()
{
    XbeBuilder builder;
    XbeSectionContent text = xbe_section(".text", xbe_section_preload | xbe_section_executable,
                                         std::vector<std::uint8_t>(0x1000, 0xC3));
    text.virtual_address = 0x00011000;
    builder.sections = {text};
    executable = builder.build().bytes;
    knowledge = knowledge_for_executable(executable);
    const std::filesystem::path path = folder / "default.xbe";
    write_file(path, executable);
    xbe = std::make_unique<Xbe>(parse_xbe(path));
    // A view into the string that knowledge owns, so that string must stay unchanged while the
    // view is in use.
    const std::string_view digest = knowledge.identity.file_sha256;
    functions = {{probe_add, digest, add},
                 {probe_spin, digest, spin},
                 {probe_passes, digest, passes},
                 {probe_divide, digest, divide},
                 {probe_stray, digest, stray}};
}

std::filesystem::path ProbeFixture::recipe(const std::string& text, const std::string& name)
{
    const std::filesystem::path path = folder / name;
    write_file(path, text);
    return path;
}

std::string ProbeFixture::run(const std::string& text, const std::filesystem::path& capture)
{
    checks::CpuProbe probe(*xbe, capture, recipe(text), knowledge, functions);
    return probe.run();
}

std::filesystem::path ProbeFixture::capture(const std::string& name)
{
    const std::filesystem::path directory = folder / name;
    std::filesystem::create_directories(directory);
    write_file(directory / "capture.json",
               "{\"format\":\"qorn-frame-capture-v1\",\"source_sha256\":\"" + knowledge.identity.file_sha256 + "\"}");
    const std::filesystem::path memory = directory / "guest-memory.bin";
    write_file(memory, std::string_view());
    std::filesystem::resize_file(memory, 0x4000000);
    // "r+b" keeps the extended file, whose added bytes are zero; "wb" would cut it back to
    // nothing.
    std::FILE* file = std::fopen(memory.c_str(), "r+b");
    std::fseek(file, 0x00100000, SEEK_SET);
    std::fputc(0x5A, file);
    std::fclose(file);
    return directory;
}

} // namespace qorn::test
