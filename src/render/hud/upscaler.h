#pragma once
// The interface-art upscaler: the scheduler of hud/scheduler.h driving the six compute
// programs, the network's weights packed into constant buffers, the two feature arrays a
// batch of up to eight tiles runs through, and the timestamp sets that measure its
// throughput. Without weights every texture takes the filtered fallback.
#include "host/gpu/device.h"
#include "render/hud/layers.h"
#include "render/hud/scheduler.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qorn {

// The Job constant buffer (b0) of every program.
struct HudJobParameters {
    std::int32_t image[2];
    std::int32_t origin[2];
    std::int32_t extent[2];
    std::int32_t halo[2];
    std::int32_t interior[2];
    std::int32_t slots[2];
    std::uint32_t mode;
    std::uint32_t factor;
    std::int32_t target[2];
};
static_assert(sizeof(HudJobParameters) == 64);

// The Batch constant buffer (b2) of the body layers: the extent of the tile in each slot.
struct HudBatchParameters {
    std::int32_t extents[hud_batch_slots][4];
};
static_assert(sizeof(HudBatchParameters) == 128);

struct HudFeatureArray {
    std::shared_ptr<host::gpu::Texture> texture;
    std::shared_ptr<host::gpu::ShaderView> view;
    std::shared_ptr<host::gpu::UnorderedView> output;
};

struct HudTimingQueries {
    std::shared_ptr<host::gpu::Query> disjoint;
    std::shared_ptr<host::gpu::Query> begin;
    std::shared_ptr<host::gpu::Query> end;
};

struct HudUpscaler {
    host::gpu::Device* device = nullptr;
    host::gpu::Context* context = nullptr;
    // Kinds 40 to 45 in order; only the fallback without a network.
    std::array<std::shared_ptr<host::gpu::Shader>, 6> programs;
    std::shared_ptr<host::gpu::Buffer> job_buffer;
    std::shared_ptr<host::gpu::Buffer> batch_buffer;
    std::vector<std::shared_ptr<host::gpu::Buffer>> layers;
    std::array<std::uint32_t, hud_upscaler_layer_count> first_layer_block{};
    std::array<HudFeatureArray, 2> features;
    HudSchedule schedule;
    std::array<HudTimingQueries, hud_timing_sets> timing;
};

// Fails with "Invalid HUD upscaler tile size" outside 8 to 64, and with "The embedded HUD
// upscaler model has an unexpected size" for weights that are neither empty nor the layer
// table's size.
std::unique_ptr<HudUpscaler> create_hud_upscaler(host::gpu::Device& device, host::gpu::Context& context,
                                                 std::uint64_t& compiled_count, std::uint32_t tile_size,
                                                 std::span<const std::uint8_t> weights);
// Takes the view; fails with "Invalid HUD upscaling request" (as the scheduler does) when it
// is absent.
void hud_upscale_request(HudUpscaler& upscaler, std::uint32_t key, std::shared_ptr<host::gpu::ShaderView> source,
                         std::uint32_t width, std::uint32_t height, std::uint32_t factor);
void cancel_hud_upscaling(HudUpscaler& upscaler, std::uint32_t key);
// Drops every job, the batch and the feature arrays.
void clear_hud_upscaling(HudUpscaler& upscaler);
std::vector<HudResult> run_hud_upscaling(HudUpscaler& upscaler, bool synchronous, double budget_ms);
void destroy_hud_upscaler(HudUpscaler& upscaler);
// Feature arrays, colour spreads and outputs held.
std::uint64_t hud_upscaler_bytes(const HudUpscaler& upscaler);

} // namespace qorn
