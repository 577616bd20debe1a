#pragma once
// The interpreter over 16 MiB of guest memory at guest 0, drawing with a renderer on the
// offscreen driver; push-buffers are written into that memory and interpreted from there.
#include "push_buffer.h"
#include "renderer_fixture.h"

#include "nv2a/gpu.h"
#include "runtime/memory.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qorn::test {

inline constexpr std::uint32_t guest_memory_bytes = 16u << 20;
inline constexpr std::uint32_t notification_area = 0x1000;
inline constexpr std::uint32_t commands_area = 0x100000;
inline constexpr std::uint32_t vertex_area = 0x300000;
inline constexpr std::uint32_t texture_area = 0x500000;
inline constexpr std::uint32_t colour_area = 0x800000;
inline constexpr std::uint32_t depth_area = 0xC00000;
inline constexpr std::uint32_t test_callsite = 0x00123456;

// The handle and class table the graphics bridge hands over.
extern const std::vector<ObjectClass> sdk_objects;

class Nv2aTest : public RendererTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A renderer of that size (with the vertex programs of `bank` when given) and a fresh
    // interpreter on it.
    void restart(std::uint32_t width, std::uint32_t height, const ShaderBankData* bank = nullptr);

    // A push-buffer after everything written so far.
    PushBuffer commands();
    void run(const PushBuffer& buffer);
    // The interpreter's error for that push-buffer, or "no error".
    std::string run_error(const PushBuffer& buffer);

    std::uint32_t load32(std::uint32_t address) { return memory->load<std::uint32_t>(address); }
    void store32(std::uint32_t address, std::uint32_t value) { memory->store<std::uint32_t>(address, value); }
    void store_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    std::uint32_t reg(std::uint32_t method) const { return gpu->registers[0][method / 4]; }

    std::vector<std::uint8_t> ram;
    std::unique_ptr<Memory> memory;
    std::unique_ptr<Gpu> gpu;
    std::uint32_t next_command = commands_area;
};

} // namespace qorn::test
