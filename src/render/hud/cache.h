#pragma once
// The HUD texture cache: upscaled interface art in three tiers (bound in place of the game's
// own textures, retained after their game textures were released, and files on disk that
// outlive the process), all of it held on the GPU within 256 MiB and the folder within
// 512 MiB. Interface art is upscaled once per image: a registration finds it retained or on
// disk before it queues an upscale.
#include "host/gpu/device.h"
#include "render/hud/cache_file.h"
#include "render/hud/scheduler.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace qorn {

struct Renderer;

inline constexpr std::uint64_t hud_memory_budget = 268435456; // 256 MiB
inline constexpr std::size_t hud_pending_write_limit = 32;

// One marked interface texture (by texture index).
struct InterfaceTexture {
    std::shared_ptr<host::gpu::ShaderView> own_view;
    std::shared_ptr<host::gpu::ShaderView> upscaled_view;
    std::uint32_t upscaled_width = 0;
    std::uint32_t upscaled_height = 0;
    std::uint64_t upscaled_bytes = 0; // with the mip chain
    bool networked = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t content_key = 0; // 0: none
};

// An upscale kept after its game texture was released (by content key).
struct RetainedUpscale {
    std::shared_ptr<host::gpu::ShaderView> view;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
    bool networked = false;
    std::uint64_t frame = 0;
};

// A cache file waiting for the GPU's copy of its texels.
struct PendingHudWrite {
    std::shared_ptr<host::gpu::Texture> staging;
    std::filesystem::path path;
    HudCacheHeader header{};
};

// Only with upscaled HUD on at an internal scale above 1.
void upscale_interface_texture(Renderer& renderer, std::uint32_t index, InterfaceTexture& record);
void revert_interface_texture(Renderer& renderer, std::uint32_t index, InterfaceTexture& record);
// Binds finished upscales and queues their cache files; dropped results release their views
// with the vector.
void apply_hud_results(Renderer& renderer, std::vector<HudResult>& results);
// Writes the cache files whose copies are ready; with `wait`, waits for each copy instead of
// leaving the unready ones pending.
void flush_hud_writes(Renderer& renderer, bool wait = false);
// The HUD side of publishing a completed frame: runs the upscaler for at most `budget_ms`
// when it has jobs, binds and caches what finished, and writes the cache files that are due.
void upscale_hud_after_publish(Renderer& renderer, double budget_ms);
// Whether that many more bytes of upscaled art fit the budget, after evicting the retained
// entries retained longest ago and then the bound upscales drawn longest ago.
bool reserve_hud_memory(Renderer& renderer, std::uint64_t bytes);
// An empty path, or one that is not a folder of its own (a link, a file, a folder that cannot
// be made), leaves the disk cache off.
void load_hud_cache(Renderer& renderer, const std::filesystem::path& path);
void trim_hud_cache(Renderer& renderer, std::uint64_t limit);
std::filesystem::path hud_cache_path(const Renderer& renderer, std::uint64_t key, std::uint32_t scale);
HudCacheHeader hud_cache_header(const Renderer& renderer, std::uint32_t scale, std::uint32_t width,
                                std::uint32_t height, bool networked);

} // namespace qorn
