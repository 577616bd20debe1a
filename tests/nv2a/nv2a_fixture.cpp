/*
 * Keeps guest memory, a renderer and an interpreter alive for each test, and feeds push-buffers
 * from that memory to the interpreter. A test takes a buffer from commands, fills it and passes it
 * to run, which moves the write position on for the next one.
 */
#include "nv2a_fixture.h"

#include <cstring>

namespace qorn::test {

const std::vector<ObjectClass> sdk_objects = {{0x0D, 0x97}, {0x0E, 0x39}, {0x10, 0x9F}, {0x11, 0x62},
                                              {0x12, 0x44}, {0x13, 0x57}, {0x14, 0x43}, {0x15, 0x12},
                                              {0x16, 0x72}, {0x18, 0x19}, {0x19, 0x30}};

void Nv2aTest::SetUp()
{
    RendererTest::SetUp();
    ram.assign(guest_memory_bytes, 0);
    // Memory is a view of ram, so ram must not be resized from here on.
    memory = std::make_unique<Memory>(0, std::span(ram));
    restart(8, 8);
}

void Nv2aTest::TearDown()
{
    gpu.reset();
    RendererTest::TearDown();
}

void Nv2aTest::restart(std::uint32_t width, std::uint32_t height, const ShaderBankData* bank)
{
    // The interpreter draws with the renderer replaced below, so it goes first. Guest memory and
    // next_command are kept.
    gpu.reset();
    if (bank) {
        renderer.reset();
        renderer = create_renderer(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), false, true, 1,
                                   nullptr, bank);
    } else {
        make(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    }
    gpu = create_nv2a_interpreter(*renderer, *memory, notification_area, sdk_objects);
}

PushBuffer Nv2aTest::commands()
{
    return PushBuffer(*memory, next_command);
}

void Nv2aTest::run(const PushBuffer& buffer)
{
    // Moved before execution, so a buffer that throws is not overwritten by the next.
    next_command = buffer.end;
    nv2a_execute(*gpu, buffer.start, buffer.end, test_callsite);
}

std::string Nv2aTest::run_error(const PushBuffer& buffer)
{
    return error_of([&] { run(buffer); });
}

void Nv2aTest::store_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    std::memcpy(memory->access(address, bytes.size()), bytes.data(), bytes.size());
}

} // namespace qorn::test
