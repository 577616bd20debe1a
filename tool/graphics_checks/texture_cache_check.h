#pragma once
// The "check-texture-cache" command: the NV2A interpreter and the renderer together over a
// small guest memory of their own, without a window or a game. Window clips, the texture
// cache with its aliases and invalidations, render targets that replace cached textures,
// packets against the same words handed over one at a time, fences and callbacks, and a cube
// map's face layout, each a named case of one report.
#include "graphics_checks/check_report.h"

#include "nv2a/gpu.h"
#include "render/renderer.h"
#include "runtime/memory.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qorn::graphics_checks {

// The report "qorn-texture-cache-v1".
std::string check_texture_cache();

// What every case of the command shares, built once: an 8 x 8 renderer, 64 KiB of guest
// memory seen from guest address 0, and an interpreter with the 3D object as handle 0x0D.
struct TextureCacheFixture {
    TextureCacheFixture();

    void set(std::uint32_t method, std::uint32_t value) { gpu->registers[0][method / 4] = value; }
    std::uint32_t reg(std::uint32_t method) const { return gpu->registers[0][method / 4]; }
    void fill_texels(std::uint32_t address, std::uint32_t count, std::uint32_t value);
    std::uint32_t load32(std::uint32_t address) const;
    void store32(std::uint32_t address, std::uint32_t value);
    // Words written at guest 0x1000 and executed from `from`, which names the same bytes.
    void execute_words(const std::vector<std::uint32_t>& words, std::uint32_t from = 0x1000);
    std::int32_t decode_stage0(DrawView* view = nullptr);
    RendererStatus status() const;
    // The colour at pixel (4, 4) of a quad drawn with the texture over the main target.
    std::uint32_t sample_texture_pixel(std::uint32_t texture, bool border);
    void record(std::string name, bool passed) { cases.push_back({std::move(name), passed}); }

    struct alignas(32) GuestBytes {
        std::array<std::uint8_t, 65536> bytes{};
    };
    RendererHandle renderer;
    std::unique_ptr<GuestBytes> ram;
    std::unique_ptr<Memory> memory;
    std::unique_ptr<Gpu> gpu;
    RegisterFile baseline{};
    CheckCases cases;
};

// The packet and fence cases, in their order, after "a retired target slot can hold an
// ordinary texture".
void run_packet_cases(TextureCacheFixture& fixture);

} // namespace qorn::graphics_checks
