/*
 * Builds a small release on disk and the service check that runs on it. The constructor writes an
 * executable, puts the same bytes on a disc image next to a subtitle script, and describes both in
 * the target knowledge. The offsets are shared by the script as stored, its corrected form and the
 * replacements that lead from one to the other, so the three must change together. Guest
 * allocations reach the kernel's handler through a routine in the function table, and instance()
 * passes all of this to a new check.
 */
#include "service_fixture.h"

#include <algorithm>
#include <string_view>

#include "io/dialog_script.h"
#include "kernel/state.h"
#include "runtime/kernel_binding.h"
#include "runtime/memory.h"
#include "support/kernel_state_fixture.h"
#include "support/synthetic_target.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

constexpr std::uint32_t script_size = 1856;
constexpr std::uint32_t name_offset = 100;
constexpr std::uint32_t planet_offset = 300;

void put_text(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::string_view text)
{
    std::copy(text.begin(), text.end(), bytes.begin() + offset);
}

// Stands in for the executable's VirtualAlloc (stdcall: address, size, allocation type,
// protection): NtAllocateVirtualMemory with its cells below the caller's frame; the
// allocation or 0 in eax.
void stand_in_virtual_alloc(Cpu& cpu, Memory& memory)
{
    const std::uint32_t frame = cpu.registers[esp];
    const std::uint32_t base_cell = frame - 8;
    const std::uint32_t size_cell = frame - 4;
    // The six words of the call fill frame - 0x40 to frame - 0x29, clear of the two cells just
    // below the frame.
    const std::uint32_t call = frame - 0x40;
    memory.store<std::uint32_t>(base_cell, memory.load<std::uint32_t>(frame + 4));
    memory.store<std::uint32_t>(size_cell, memory.load<std::uint32_t>(frame + 8));
    // The first word stands in the place of the return address.
    const std::uint32_t arguments[] = {0, base_cell, 0, size_cell, memory.load<std::uint32_t>(frame + 12),
                                       memory.load<std::uint32_t>(frame + 16)};
    for (std::uint32_t i = 0; i < 6; ++i)
        memory.store<std::uint32_t>(call + 4 * i, arguments[i]);
    cpu.registers[esp] = call;
    cpu.kernel->handlers[184](cpu.kernel->context, cpu, memory);
    // Status 0 is success, and the address is then read from the cell, where the kernel leaves its
    // choice.
    cpu.registers[eax] = cpu.registers[eax] == 0 ? memory.load<std::uint32_t>(base_cell) : 0;
    cpu.eip = memory.load<std::uint32_t>(frame);
    // Computed from the saved frame, whatever the handler did to the stack: 4 bytes of return
    // address and 16 of arguments.
    cpu.registers[esp] = frame + 20;
}

} // namespace

std::vector<std::uint8_t> subtitle_script()
{
    std::vector<std::uint8_t> bytes(script_size, 0);
    put_text(bytes, name_offset, "forget " + std::string(subtitle_name) + "!");
    put_text(bytes, planet_offset, "beam onto the plXanet");
    return bytes;
}

std::vector<std::uint8_t> corrected_subtitle_script()
{
    std::vector<std::uint8_t> bytes(script_size, 0);
    put_text(bytes, name_offset, "forget, " + std::string(subtitle_name) + "!");
    put_text(bytes, planet_offset, "beam onto the planet");
    return bytes;
}

ServiceFixture::ServiceFixture()
    : executable(kernel_fixture_executable().build().bytes), xbe_path(folder / "default.xbe"),
      iso(folder / "game.iso"), knowledge(knowledge_for_executable(executable))
{
    write_file(xbe_path, executable);
    // Parsing reads the file just written, so the order matters.
    xbe = std::make_unique<Xbe>(parse_xbe(xbe_path));
    XisoBuilder()
        .add_file("default.xbe", executable)
        .add_file("media/dlg/scn9_e.bin", subtitle_script())
        .build()
        .write(iso);
    DialogScriptPatch patch;
    patch.name = "scn9_e.bin";
    patch.expected_size = script_size;
    // The hash is that of the uncorrected script.
    patch.expected_sha256 = sha256_text(subtitle_script());
    // The first edit inserts a comma after "forget"; the second removes the X, the byte at offset
    // 16 of its phrase. The end offsets reach into the zero padding, which takes up the shift, so
    // the script keeps its 1856 bytes.
    patch.replacements = {{name_offset + 6, 0, {','}, name_offset + 20},
                          {planet_offset + 16, 1, {}, planet_offset + 24}};
    knowledge.dialog_script_patches = {patch};
    knowledge.subtitle_check_name = subtitle_name;
    functions = {{0x00305F67, knowledge.identity.file_sha256, stand_in_virtual_alloc}};
}

std::unique_ptr<checks::ServiceCheck> ServiceFixture::instance(const std::string& output)
{
    std::filesystem::create_directories(folder / output);
    return std::make_unique<checks::ServiceCheck>(*xbe, iso, folder / output, knowledge, functions);
}

} // namespace qorn::test
