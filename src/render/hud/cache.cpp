/*
 * Gives interface textures a sharper upscaled version and keeps the results for reuse. A texture
 * first looks for its art among the retained upscales, then on disk, and otherwise queues a job
 * whose result is bound after a later frame is published. Newly made art is copied to a staging
 * texture and written to disk once the GPU has finished the copy. Bound and retained art share one
 * byte count, upscaled_art_bytes, which every bind, eviction and revert must keep correct. An
 * empty hud_cache_folder means that the disk cache is off.
 */
#include "render/hud/cache.h"

#include "host/digest.h"
#include "io/publish.h"
#include "render/hud/upscaler.h"
#include "render/renderer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace qorn {
namespace {

constexpr std::uint32_t hud_tile_size = 64;

std::uint32_t hud_factor(const Renderer& renderer)
{
    // The factor stops at 4: scale 3 gives 3, while scale 6 gives 4.
    return std::min<std::uint32_t>(renderer.scale, 4);
}

void count_upscale(Renderer& renderer, bool networked)
{
    ++(networked ? renderer.status.hud_networked : renderer.status.hud_filtered);
}

// Leaves upscaled_art_bytes alone. Retained art is already counted, so callers that bring in new
// art add its bytes themselves.
void bind_upscale(Renderer& renderer, std::uint32_t index, InterfaceTexture& record,
                  std::shared_ptr<gpu::ShaderView> view, std::uint32_t width, std::uint32_t height, std::uint64_t bytes,
                  bool networked)
{
    // The old view may still be bound to the pixel shader, so it is unbound before its entry in
    // texture_views changes.
    unbind_pixel_resources(renderer);
    renderer.texture_views[index] = view;
    record.upscaled_view = std::move(view);
    record.upscaled_width = width;
    record.upscaled_height = height;
    record.upscaled_bytes = bytes;
    record.networked = networked;
}

bool take_retained(Renderer& renderer, std::uint32_t index, InterfaceTexture& record, std::uint32_t factor)
{
    auto retained = renderer.retained_upscales.find(record.content_key);
    if (retained == renderer.retained_upscales.end())
        return false;
    RetainedUpscale& entry = retained->second;
    // The internal scale may have changed since the art was retained. A 64 by 32 texture kept at
    // factor 2 is 128 by 64, but factor 3 needs 192 by 96, so the entry is discarded and its bytes
    // are given back.
    if (entry.width != factor * record.width || entry.height != factor * record.height) {
        renderer.upscaled_art_bytes -= entry.bytes;
        renderer.retained_upscales.erase(retained);
        return false;
    }
    // Its bytes stay counted, now for the bound texture.
    bind_upscale(renderer, index, record, std::move(entry.view), entry.width, entry.height, entry.bytes,
                 entry.networked);
    renderer.retained_upscales.erase(retained);
    ++renderer.status.hud_reuses;
    return true;
}

bool load_from_disk(Renderer& renderer, std::uint32_t index, InterfaceTexture& record, std::uint32_t factor)
{
    const std::uint32_t width = factor * record.width, height = factor * record.height;
    const std::filesystem::path path = hud_cache_path(renderer, record.content_key, factor);
    // The memory is reserved through the callback, which may evict other art but does not add to
    // the count; that happens after binding. The false passed here is not the answer to whether
    // the art is networked: the file's own flag comes back in file->networked.
    std::optional<HudCacheTexels> file =
        read_hud_cache_file(path, hud_cache_header(renderer, factor, width, height, false),
                            [&](std::uint64_t bytes) { return reserve_hud_memory(renderer, bytes); });
    if (!file)
        return false;
    gpu::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    // Zero asks for a full mip chain. The file supplies the top level and generate_mips fills in
    // the rest, which is why the bytes counted below cover the whole chain.
    desc.mip_levels = 0;
    desc.format = gpu::Format::r8g8b8a8_unorm;
    desc.bind_flags = gpu::bind::shader_resource | gpu::bind::render_target;
    desc.generate_mips = true;
    std::shared_ptr<gpu::Texture> texture;
    check_result(renderer.device->create_texture(desc, {}, texture), "Cached HUD texture");
    std::shared_ptr<gpu::ShaderView> view;
    check_result(renderer.device->create_shader_view(texture, nullptr, view), "Cached HUD view");
    renderer.context->update_subresource(*texture, 0, nullptr, file->texels.data(), width * 4, 0);
    renderer.context->generate_mips(*view);
    const std::uint64_t bytes = mip_chain_bytes(width, height);
    bind_upscale(renderer, index, record, std::move(view), width, height, bytes, file->networked);
    renderer.upscaled_art_bytes += bytes;
    ++renderer.status.hud_disk_loads;
    count_upscale(renderer, file->networked);
    // Trimming deletes the files used longest ago first.
    std::error_code ignored;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ignored);
    return true;
}

void queue_cache_write(Renderer& renderer, const HudResult& result)
{
    // The lookup by key cannot fail here, because apply_hud_results has just found the same entry.
    const std::filesystem::path path =
        hud_cache_path(renderer, renderer.interface_textures.at(result.key).content_key, hud_factor(renderer));
    std::error_code error;
    // An existing file is kept, and an error while checking also gives up the write.
    if (std::filesystem::exists(path, error) || error)
        return;
    gpu::TextureDesc desc;
    desc.width = result.width;
    desc.height = result.height;
    desc.format = gpu::Format::r8g8b8a8_unorm;
    desc.usage = gpu::Usage::staging;
    desc.cpu_access_flags = gpu::cpu_access::read;
    std::shared_ptr<gpu::Texture> staging;
    if (gpu::failed(renderer.device->create_texture(desc, {}, staging)))
        return;
    // Copies the top level alone, since the smaller ones are generated again on loading. The GPU
    // does this later, so the texels are read in flush_hud_writes.
    renderer.context->copy_subresource_region(*staging, 0, 0, 0, 0, *result.view->resource(), 0, nullptr);
    renderer.pending_hud_writes.push_back(
        {std::move(staging), path,
         hud_cache_header(renderer, hud_factor(renderer), result.width, result.height, result.networked)});
}

// The whole file, or none when the copy is not ready yet (or cannot be read at all: then the
// write is given up).
std::optional<std::vector<std::uint8_t>> cache_file_bytes(Renderer& renderer, const PendingHudWrite& write, bool wait,
                                                         bool& ready)
{
    gpu::Texture& staging = *write.staging;
    gpu::MappedSubresource mapped;
    const gpu::Result result =
        renderer.context->map(staging, 0, gpu::MapKind::read, wait ? 0 : gpu::map_flags::do_not_wait, mapped);
    // Set before the failure test because still drawing is itself a failing result. Any other
    // failure leaves ready true with no bytes, which makes the caller drop the write.
    ready = result != gpu::result::was_still_drawing;
    if (gpu::failed(result))
        return std::nullopt;
    const std::uint32_t width = staging.desc().width, height = staging.desc().height;
    std::vector<std::uint8_t> bytes(write.header.begin(), write.header.end());
    bytes.resize(hud_cache_header_bytes + std::size_t{width} * height * 4);
    // Copied row by row because the mapped rows may be padded. At width 100 the file holds 400
    // bytes per row, while row_pitch may be larger.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(bytes.data() + hud_cache_header_bytes + std::size_t{y} * width * 4,
                    static_cast<const std::uint8_t*>(mapped.data) + std::size_t{y} * mapped.row_pitch,
                    std::size_t{width} * 4);
    renderer.context->unmap(staging, 0);
    return bytes;
}

} // namespace

std::filesystem::path hud_cache_path(const Renderer& renderer, std::uint64_t key, std::uint32_t scale)
{
    return renderer.hud_cache_folder / hud_cache_file_name(key, scale);
}

HudCacheHeader hud_cache_header(const Renderer& renderer, std::uint32_t scale, std::uint32_t width,
                                std::uint32_t height, bool networked)
{
    // The scale is capped here as in hud_factor, so passing the renderer's raw scale gives the
    // same header. The path function above does not cap it.
    return make_hud_cache_header(renderer.hud_weights_digest, std::min<std::uint32_t>(scale, 4), width, height,
                                 networked);
}

void upscale_interface_texture(Renderer& renderer, std::uint32_t index, InterfaceTexture& record)
{
    if (renderer.scale <= 1 || !renderer.upscaled_hud)
        return;
    const std::uint32_t factor = hud_factor(renderer);
    // A content key of 0 means there is nothing to look up, so such a texture skips both caches
    // and goes to the upscaler.
    if (record.content_key != 0 && take_retained(renderer, index, record, factor))
        return;
    if (!renderer.hud_cache_folder.empty() && record.content_key != 0 &&
        load_from_disk(renderer, index, record, factor))
        return;
    // Created on first need, so a session whose art is all found in the caches does not build it.
    if (!renderer.hud_upscaler)
        renderer.hud_upscaler =
            create_hud_upscaler(*renderer.device, *renderer.context, renderer.status.shader_compilations, hud_tile_size,
                                renderer.program_bank->weights.span());
    // The upscaler reads the game's own view. Until its result is applied, the texture is drawn as
    // it is.
    hud_upscale_request(*renderer.hud_upscaler, index, record.own_view, record.width, record.height, factor);
}

void revert_interface_texture(Renderer& renderer, std::uint32_t index, InterfaceTexture& record)
{
    // Returning here keeps a repeated revert from subtracting the bytes twice.
    if (!record.upscaled_view)
        return;
    unbind_pixel_resources(renderer);
    renderer.texture_views[index] = record.own_view;
    renderer.upscaled_art_bytes -= record.upscaled_bytes;
    record.upscaled_view.reset();
    record.upscaled_width = record.upscaled_height = 0;
    record.upscaled_bytes = 0;
    record.networked = false;
}

void apply_hud_results(Renderer& renderer, std::vector<HudResult>& results)
{
    for (HudResult& result : results) {
        auto art = renderer.interface_textures.find(result.key);
        // The game texture may have been released while its job ran. Memory is reserved before
        // binding, and a result that does not fit is skipped, leaving the texture as it was.
        if (art == renderer.interface_textures.end() || !reserve_hud_memory(renderer, result.bytes))
            continue;
        InterfaceTexture& record = art->second;
        // The view is passed as a copy because queue_cache_write still needs result.view.
        bind_upscale(renderer, result.key, record, result.view, result.width, result.height, result.bytes,
                     result.networked);
        renderer.upscaled_art_bytes += result.bytes;
        count_upscale(renderer, result.networked);
        if (!renderer.hud_cache_folder.empty() && record.content_key != 0 &&
            renderer.pending_hud_writes.size() < hud_pending_write_limit)
            queue_cache_write(renderer, result);
    }
}

void flush_hud_writes(Renderer& renderer, bool wait)
{
    auto& writes = renderer.pending_hud_writes;
    for (auto write = writes.begin(); write != writes.end();) {
        bool ready = false;
        std::optional<std::vector<std::uint8_t>> bytes = cache_file_bytes(renderer, *write, wait, ready);
        if (!ready) {
            ++write;
            continue;
        }
        if (bytes) {
            try {
                publish_output_file(write->path, *bytes, true);
                renderer.hud_cache_bytes += bytes->size();
                ++renderer.status.hud_disk_saves;
                // The running total avoids scanning the folder after each save. Trimming replaces
                // it with the size that the trim reports.
                if (renderer.hud_cache_bytes > hud_cache_folder_limit)
                    trim_hud_cache(renderer, hud_cache_trimmed_size);
            } catch (const std::exception&) {
                // A full disk or a vanished folder only loses this file: the art is made
                // again next time.
            }
        }
        // Reached after a save, a failed save or an unreadable copy, so none of these is tried
        // again.
        write = writes.erase(write);
    }
}

void upscale_hud_after_publish(Renderer& renderer, double budget_ms)
{
    if (renderer.hud_upscaler && !renderer.hud_upscaler->schedule.jobs.empty()) {
        std::vector<HudResult> results = run_hud_upscaling(*renderer.hud_upscaler, false, budget_ms);
        apply_hud_results(renderer, results);
    }
    // Runs even without upscaling jobs, because copies queued after earlier frames may have become
    // ready.
    flush_hud_writes(renderer);
}

// Makes room but does not claim it: the caller adds the bytes after binding. With 200 MiB held, a
// request for 60 MiB evicts until at most 196 MiB remain. A request larger than the whole budget
// evicts everything and then returns false.
bool reserve_hud_memory(Renderer& renderer, std::uint64_t bytes)
{
    auto fits = [&] { return renderer.upscaled_art_bytes + bytes <= hud_memory_budget; };
    auto& retained = renderer.retained_upscales;
    while (!fits() && !retained.empty()) {
        auto oldest = std::min_element(retained.begin(), retained.end(),
                                       [](const auto& a, const auto& b) { return a.second.frame < b.second.frame; });
        renderer.upscaled_art_bytes -= oldest->second.bytes;
        retained.erase(oldest);
    }
    while (!fits()) {
        InterfaceTexture* victim = nullptr;
        std::uint32_t victim_index = 0;
        for (auto& [index, record] : renderer.interface_textures) {
            if (!record.upscaled_view)
                continue;
            if (!victim || renderer.texture_last_used[index] < renderer.texture_last_used[victim_index]) {
                victim = &record;
                victim_index = index;
            }
        }
        if (!victim)
            return false;
        // Clears the victim's upscaled view, so the next round cannot choose it again and the loop
        // comes to an end.
        revert_interface_texture(renderer, victim_index, *victim);
        ++renderer.status.hud_evictions;
    }
    return true;
}

void load_hud_cache(Renderer& renderer, const std::filesystem::path& path)
{
    // Clearing first means that every early return below leaves the disk cache off. Pending writes
    // go too, since their paths were made for the previous folder.
    renderer.pending_hud_writes.clear();
    renderer.hud_cache_folder.clear();
    renderer.hud_cache_bytes = 0;
    if (path.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return;
    // symlink_status does not follow a link at the path itself, so a link to a folder is
    // recognised and refused.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || std::filesystem::is_symlink(status) || !std::filesystem::is_directory(status))
        return;
    // The digest of the upscaler weights goes into the file headers, tying cached art to the
    // weights that made it. It is ready before the folder is set and the cache turns on.
    host::Digest digest(host::Digest::Algorithm::sha256);
    digest.update(renderer.program_bank->weights.span());
    const std::vector<std::uint8_t> sum = digest.finish();
    std::copy_n(sum.begin(), renderer.hud_weights_digest.size(), renderer.hud_weights_digest.begin());
    renderer.hud_cache_folder = path;
    // Also sets hud_cache_bytes to what the folder already holds, the starting point for later
    // saves.
    trim_hud_cache(renderer, hud_cache_folder_limit);
}

void trim_hud_cache(Renderer& renderer, std::uint64_t limit)
{
    renderer.hud_cache_bytes = trim_hud_folder(renderer.hud_cache_folder, limit);
}

} // namespace qorn
