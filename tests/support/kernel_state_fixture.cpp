/*
 * Loads a synthetic executable into a flat block of guest RAM and runs kernel handlers against it.
 * The constructor writes, parses and loads the executable; build() then makes the kernel state and
 * has to run before call(), which looks its handler up there. Both kinds of call share one stack
 * frame, laid out and checked in call_native.
 */
#include "support/kernel_state_fixture.h"

#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "support/synthetic_target.h"

namespace qorn::test {
namespace {

void put_f32(std::vector<std::uint8_t>& data, std::size_t offset, float value)
{
    // Copied through memcpy, so the offset needs no alignment; the caller keeps offset + 4 within
    // the data.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    std::memcpy(data.data() + offset, &bits, 4);
}

} // namespace

XbeBuilder kernel_fixture_executable()
{
    XbeBuilder builder;
    std::vector<std::uint8_t> constants(0x1000, 0);
    put_f32(constants, 0x428, 16.0f / 9.0f);
    put_f32(constants, 0x42C, 853.3333f);
    std::vector<std::uint8_t> canvas(0x1000, 0);
    const float widths[3] = {853.3333f, 640.0f, 853.3333f};
    for (int i = 0; i < 3; ++i) {
        // Records are 40 bytes apart: with the section at 0x004B6000 they start at 0x004B62C0,
        // 0x004B62E8 and 0x004B6310. The 640 wide one also holds 624 and 320.
        const std::size_t record = 0x2C0 + 40 * i;
        put_f32(canvas, record + 0, widths[i]);
        put_f32(canvas, record + 8, 853.3333f);
        put_f32(canvas, record + 24, widths[i] - 16.0f);
        put_f32(canvas, record + 32, widths[i] * 0.5f);
    }
    XbeSectionContent rdata = xbe_section(".rdata", xbe_section_preload, constants);
    rdata.virtual_address = 0x00402000;
    rdata.page_counters = true;
    XbeSectionContent data = xbe_section(".data", xbe_section_preload, canvas);
    data.virtual_address = 0x004B6000;
    XbeSectionContent later = xbe_section("later", 0, {1, 2, 3, 4});
    // Starts right where the 0x1000 bytes of .data end, so the two do not overlap.
    later.virtual_address = 0x004B7000;
    later.page_counters = true;
    builder.sections = {xbe_section(".text", xbe_section_preload | xbe_section_executable, {0xC3}),
                        rdata, data, later};
    builder.kernel_thunks = {kernel_import(156), kernel_import(326), kernel_import(323),
                             kernel_import(1),   kernel_import(187), kernel_import(325),
                             kernel_import(354)};
    for (int i = 0; i < 16; ++i) {
        builder.signature_key[i] = static_cast<std::uint8_t>(0x10 + i);
        builder.lan_key[i] = static_cast<std::uint8_t>(0x40 + i);
        // Key number and position make up the value, so a byte tells where it came from: key 3,
        // byte 2 is 0x32.
        for (int k = 0; k < 16; ++k)
            builder.alternate_signature_keys[k][i] = static_cast<std::uint8_t>(k * 16 + i);
    }
    return builder;
}

// Members are initialised in the order the struct declares them, and this needs it: storage reads
// folder, and knowledge reads the bytes of built.
KernelFixture::KernelFixture(XbeBuilder builder)
    : storage(folder / "storage"), built(builder.build()), knowledge(knowledge_for_executable(built.bytes)),
      ram(Xbox::ram_size_required, 0)
{
    const std::filesystem::path path = built.write(folder / "default.xbe");
    xbe = std::make_unique<Xbe>(parse_xbe(path));
    // The span begins at the image base, so the loader sees just the image's part of RAM.
    load_xbe_sections(*xbe, std::span(ram).subspan(xbe->base_address, xbe->image_size), false,
                      knowledge);
    // With base 0 a guest address is also the index into ram. The span points into the vector, so
    // ram must not be resized from here on.
    memory = std::make_unique<Memory>(0, std::span(ram));
}

Xbox::State& KernelFixture::build(Xbox::HostProvider host, const std::filesystem::path& disc)
{
    if (host.storage_directory.empty())
        host.storage_directory = storage;
    // The new state is constructed before reset destroys an earlier one, so both exist for a
    // moment during a second build.
    state.reset(new Xbox::State(*xbe, *memory, {ram.data(), ram.size()}, disc, std::move(host),
                                knowledge));
    // Has to follow each build, or the processor would keep pointing at the bindings of the
    // destroyed state.
    cpu.kernel = &state->bindings;
    return *state;
}

std::uint32_t KernelFixture::call(std::uint32_t ordinal, std::initializer_list<std::uint32_t> arguments)
{
    return call_native(arguments, [&] {
        KernelHandler handler = state->bindings.handlers[ordinal];
        // ASSERT_NE leaves only this lambda, so after a missing handler the checks in call_native
        // fail as well.
        ASSERT_NE(handler, nullptr) << "ordinal " << ordinal;
        handler(state->bindings.context, cpu, *memory);
    });
}

std::uint32_t KernelFixture::call_native(const std::vector<std::uint32_t>& arguments,
                                         const std::function<void()>& body)
{
    // With two arguments the return address goes to 0x03FFEFF4 and the arguments to 0x03FFEFF8 and
    // 0x03FFEFFC.
    const std::uint32_t esp_before = guest_stack_top - 4 - 4 * static_cast<std::uint32_t>(arguments.size());
    store32(esp_before, guest_return_address);
    std::uint32_t at = esp_before + 4;
    for (std::uint32_t argument : arguments) {
        store32(at, argument);
        at += 4;
    }
    cpu.registers[esp] = esp_before;
    cpu.eip = guest_call_site;
    body();
    EXPECT_EQ(cpu.eip, guest_return_address);
    // A stdcall callee removes the return address and its arguments, which brings the stack back
    // to its top.
    EXPECT_EQ(cpu.registers[esp], guest_stack_top);
    return cpu.registers[eax];
}

} // namespace qorn::test
