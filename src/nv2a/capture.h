#pragma once
// The interpreter's writing side of a frame capture: trace lines and blob files under their
// budgets, and the records of draws, textures, clears, blits and releases.
#include "nv2a/gpu.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qorn {

// Appends one trace line with its newline when the trace stays within `limit` after it; sets
// the over-budget flag and drops it otherwise. An I/O failure throws.
void capture_write_line(Gpu& gpu, std::string_view line, std::uint64_t limit = capture_line_limit);
// The file name as a JSON string, or "null" when the bytes exceed what is left of the binary
// budget.
std::string capture_store_blob(Gpu& gpu, const std::string& file_name, std::span<const std::uint8_t> bytes);
// Ends the frame capture with an error: `capture.json` says so (a failure to write it is
// dropped) and the session log gets a "frame_capture_error" event.
void capture_frame_error(Gpu& gpu, const std::string& message);
// The same from a teardown: a failure of its own is logged, never thrown.
void end_capture_quietly(Gpu& gpu, const std::string& message) noexcept;

// Records; each failure while building or writing ends the capture instead of reaching the
// caller.
struct CapturedDraw {
    std::uint32_t first = 0;
    std::uint32_t program = 0;
    const std::array<VertexElement, 16>* elements = nullptr;
    // Guest address of each stream's first vertex; none for inline data.
    const std::array<std::uint64_t, 16>* stream_addresses = nullptr;
    bool inline_data = false;
};
void capture_record_draw(Gpu& gpu, const DrawRecord& record, const CapturedDraw& draw);
struct CapturedTexture {
    std::uint32_t texture = 0;
    std::uint32_t address = 0;
    std::uint32_t width = 0, height = 0, depth = 0;
    std::uint32_t format = 0;
    std::uint32_t mips = 0;
    std::uint32_t pitch = 0;
    bool cube = false;
    std::uint32_t size = 0;
    bool movie = false;
    bool interface_art = false;
    std::span<const std::uint8_t> payload;
};
void capture_record_texture(Gpu& gpu, const CapturedTexture& texture);
void capture_record_clear(Gpu& gpu, std::uint32_t flags, std::uint32_t depth_stencil,
                          const std::array<std::int32_t, 4>& rectangle);
void capture_record_blit(Gpu& gpu, std::uint32_t source, std::uint32_t destination, std::uint32_t source_x,
                         std::uint32_t source_y, std::uint32_t destination_x, std::uint32_t destination_y,
                         std::uint32_t width, std::uint32_t height);
void capture_record_release(Gpu& gpu, std::uint32_t resource);
void capture_record_surface_write(Gpu& gpu, std::uint32_t resource, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                                  std::span<const std::uint8_t> bytes);
void capture_record_interface(Gpu& gpu, std::uint32_t resource);

} // namespace qorn
