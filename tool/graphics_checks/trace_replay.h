#pragma once
// The records of a frame trace turned back into renderer work, one line at a time: textures
// uploaded (movie frames recognised), objects released, interface art upscaled at once,
// clears, surface writes and blits repeated, and each draw rebuilt from its state blocks and
// resource files. The last draw is held back, so that with array joining a run of draws that
// differ only in their vertex range becomes one draw.
#include "graphics_checks/capture_reader.h"
#include "graphics_checks/capture_scan.h"
#include "io/file_reader.h"
#include "nv2a/draw_record.h"
#include "nv2a/gpu.h"
#include "render/shaders.h"

#include <memory>
#include <optional>

namespace qorn::graphics_checks {

// One captured draw.
struct CaptureDrawState {
    RegisterFile registers{};
    VertexProgram program;
    std::array<float, 768> constants{};
    std::array<std::array<float, 4>, 16> current{};
    DrawView view;
    DrawState state; // with the textures' renderer ids and the sample bounds
    std::array<VertexElement, 16> attributes{};
    std::vector<std::vector<std::uint8_t>> stream_data;
    std::vector<std::uint32_t> stream_strides;
    std::vector<std::uint32_t> stream_addresses; // 0 for a stream without an address
    std::vector<std::uint32_t> indices;
    std::uint32_t first = 0, count = 0;
    std::uint32_t command_address = 0;
    std::uint32_t target = 0; // the renderer's target
    bool joinable = true;     // every stream has an address, and there are no indices
};

struct TraceReplayContext {
    Renderer& renderer;
    CaptureScan& scan; // its resource map grows by the textures; its settings_match can clear
    CaptureResourceReader resources;
    std::unique_ptr<CaptureDrawState> pending{};
    std::uint32_t last_target = 0; // of the last clear, surface write, blit or submitted draw
    std::uint32_t draws = 0;       // submitted to the renderer
    std::uint32_t captured_draws_selected = 0;
    std::uint32_t hud_textures = 0;
    std::uint32_t movie_textures = 0;
    std::optional<FileReader> guest_memory{}; // "guest-memory.bin", opened on first need
    std::uint32_t draw_option = cli::option_not_given;
    std::uint32_t through_option = cli::option_not_given;
    std::uint32_t sample_bounds_option = cli::option_not_given;
    bool join_arrays = false;
};

// False when the replay stops here (past `--through`, or the draw `--draw` selects taken).
bool replay_trace_record(TraceReplayContext& context, std::string_view record);

// Submits the pending draw, if any, in a frame of its own.
void flush_pending_draw(TraceReplayContext& context);

// The sample-bound stages whose bounds the constants really hold: bit 0 with constants 127
// and 128 (1, 0, 0, 0) and (0, 1, 0, 0), bit 1 with constants 130 and 131 the same.
std::uint32_t bounded_sample_flags(std::uint32_t flags, std::span<const float> constants);

} // namespace qorn::graphics_checks
