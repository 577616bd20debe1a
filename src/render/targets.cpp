/*
 * Creates, replaces and selects the images that the renderer draws into, and applies quality
 * settings that alter them. Records in renderer.targets own the storage, while the renderer also
 * keeps copies of the selected record's handles, so code that swaps a record must call
 * select_render_target afterwards. Sizes in records are guest sizes; the scale is applied when
 * textures and viewports are made. Replacement storage is built before the old is dropped, and
 * target_bytes is adjusted along with it. A settings change runs in that order over all targets,
 * then refreshes the cached states and interface art that depend on it.
 */
#include "render/msaa_transfer.h"
#include "render/renderer.h"
#include "render/states.h"

#include <cmath>
#include <set>
#include <stdexcept>

namespace qorn {
namespace {

// Takes 64-bit values so that a guest size times a scale can be checked without wrapping first.
void check_guest_size(std::uint64_t width, std::uint64_t height)
{
    if (width < 1 || width > 4096 || height < 1 || height > 4096)
        throw std::runtime_error("Image dimensions must be 1..4096");
}

// Levels 0 to 3 draw with one sample; 4, 5 and 6 give 2, 4 and 8.
std::uint32_t samples_for(std::uint32_t antialiasing)
{
    return antialiasing <= 3 ? 1 : 1u << (antialiasing - 3);
}

} // namespace

// Counts the bytes a target is charged against the budget. At 640x480, scale 2 and 4 samples with
// formats 0 and 0, there are 1228800 pixels, each with (4 + 1) * 4 colour bytes and 4 * 4 depth
// bytes, so 44236800. The extra colour sample stands for the resolved image; depth format 2 means
// no depth image.
std::uint64_t target_bytes_of(std::uint32_t width, std::uint32_t height, std::uint32_t scale, std::uint32_t samples,
                              std::uint32_t colour_format, std::uint32_t depth_format, bool shared_colour)
{
    if (depth_format > 2)
        throw std::runtime_error("Invalid depth format");
    std::uint64_t pixels = std::uint64_t{width} * height * scale * scale;
    std::uint64_t colour = shared_colour ? 0 : (samples > 1 ? samples + 1 : 1) * (colour_format == 1 ? 2 : 4);
    std::uint64_t depth = std::uint64_t{samples} * (depth_format == 0 ? 4 : depth_format == 1 ? 2 : 0);
    return pixels * (colour + depth);
}

// The flag is dropped together with the views, because the context no longer holds what was bound
// before.
void unbind_pixel_resources(Renderer& renderer)
{
    renderer.bound_valid = false;
    std::array<std::shared_ptr<gpu::ShaderView>, 12> none;
    renderer.context->set_shader_views(gpu::ShaderStage::pixel, 0, none);
}

// An image cannot be read by a shader while it is bound for drawing, so both sides are cleared
// before transfers or replacement. Drawing needs bind_current_target or select_render_target
// afterwards.
void unbind_for_outside_work(Renderer& renderer)
{
    unbind_pixel_resources(renderer);
    renderer.context->set_render_targets(nullptr, nullptr);
}

void bind_current_target(Renderer& renderer)
{
    renderer.context->set_render_targets(renderer.current_target_view, renderer.current_depth_view);
    gpu::Viewport viewport;
    // The current size is in guest pixels: 640 at scale 2 gives a viewport 1280 wide.
    viewport.width = static_cast<float>(renderer.scale * renderer.current_width);
    viewport.height = static_cast<float>(renderer.scale * renderer.current_height);
    renderer.context->set_viewport(viewport);
}

// Fills out only once everything has been made; on an exception it keeps its old storage. A scale
// or sample count of 0 takes the renderer's own value. With shared given, the colour images and
// their views come from that record and only depth is made new.
void create_target_storage(Renderer& renderer, TargetRecord& out, std::uint32_t width, std::uint32_t height,
                           std::uint32_t colour_format, std::uint32_t depth_format, const TargetRecord* shared,
                           std::uint32_t samples, std::uint32_t scale)
{
    check_guest_size(width, height);
    // Built apart, so that a failure part-way releases everything made so far.
    TargetRecord record;
    record.width = width;
    record.height = height;
    record.colour_format = colour_format;
    record.depth_format = depth_format;
    // Held by pointer so that records sharing a colour image see one common flag.
    record.unresolved = std::make_shared<bool>(false);
    if (scale == 0)
        scale = renderer.scale;
    // The limit applies to the scaled size as well: a width of 1280 passes at scale 3 as 3840 but
    // is refused at scale 4 as 5120.
    check_guest_size(std::uint64_t{width} * scale, std::uint64_t{height} * scale);
    if (samples == 0)
        samples = renderer.samples;
    gpu::Device& device = *renderer.device;

    if (shared) {
        // The depth format may differ, since each record gets its own depth image.
        if (shared->width != width || shared->height != height || shared->colour_format != colour_format)
            throw std::runtime_error("Shared color image dimensions or format differ");
        record.colour = shared->colour;
        record.target_view = shared->target_view;
        record.texture_view = shared->texture_view;
        record.resolved = shared->resolved;
        record.multisample_view = shared->multisample_view;
        record.unresolved = shared->unresolved;
    } else {
        gpu::TextureDesc desc;
        desc.width = width * scale;
        desc.height = height * scale;
        desc.format = colour_format == 1 ? gpu::Format::b5g6r5_unorm : gpu::Format::r8g8b8a8_unorm;
        desc.samples = samples;
        desc.bind_flags = gpu::bind::render_target | gpu::bind::shader_resource;
        check_result(device.create_texture(desc, {}, record.colour), "Offscreen target");
        check_result(device.create_render_target_view(record.colour, nullptr, record.target_view), "Offscreen view");
        // With one sample the drawn image is also the sampled one. With more, a separate
        // single-sample image is made below, and texture_view shows new drawing only after a
        // resolve.
        record.resolved = record.colour;
        if (samples > 1) {
            check_result(device.create_shader_view(record.colour, nullptr, record.multisample_view),
                         "Multisample colour view");
            desc.samples = 1;
            check_result(device.create_texture(desc, {}, record.resolved), "Resolved target");
        }
        check_result(device.create_shader_view(record.resolved, nullptr, record.texture_view), "Target texture view");
    }

    // Without a depth image the depth handles stay null, which callers test before clearing or
    // copying depth.
    if (depth_format != 2) {
        bool full = depth_format == 0;
        gpu::TextureDesc desc;
        desc.width = width * scale;
        desc.height = height * scale;
        // Typeless storage lets the same texture be viewed both as a depth-stencil target and as a
        // shader input.
        desc.format = full ? gpu::Format::r24g8_typeless : gpu::Format::r16_typeless;
        desc.samples = samples;
        desc.bind_flags = gpu::bind::depth_stencil | gpu::bind::shader_resource;
        check_result(device.create_texture(desc, {}, record.depth), "Depth target");
        gpu::TargetViewDesc target;
        target.format = full ? gpu::Format::d24_unorm_s8_uint : gpu::Format::d16_unorm;
        check_result(device.create_depth_stencil_view(record.depth, &target, record.depth_view), "Depth view");
        gpu::ShaderViewDesc view;
        view.dimension = samples > 1 ? gpu::ViewDimension::texture2d_multisample : gpu::ViewDimension::texture2d;
        view.mip_count = 1;
        view.format = full ? gpu::Format::r24_unorm_x8_typeless : gpu::Format::r16_unorm;
        check_result(device.create_shader_view(record.depth, &view, record.depth_shader_view), "Multisample depth view");
        // The depth view above exposes only the 24 depth bits, so stencil needs a view of its own.
        if (full) {
            view.format = gpu::Format::x24_typeless_g8_uint;
            check_result(device.create_shader_view(record.depth, &view, record.stencil_shader_view),
                         "Multisample stencil view");
        }
    }
    release_target_storage(out);
    out = std::move(record);
}

// Drops this record's references, views before textures. An image shared with another record, or
// still held by the renderer as current, lives on until that reference goes too. The size and
// format fields are left as they are.
void release_target_storage(TargetRecord& record)
{
    record.stencil_shader_view.reset();
    record.depth_shader_view.reset();
    record.multisample_view.reset();
    record.texture_view.reset();
    record.depth_view.reset();
    record.target_view.reset();
    record.resolved.reset();
    record.depth.reset();
    record.colour.reset();
    record.unresolved.reset();
}

// Also makes the main target the first time, when there is no record yet and the old byte count is
// 0. The main target always uses colour format 0 and depth format 0.
void resize_main_target(Renderer& renderer, std::uint32_t width, std::uint32_t height)
{
    check_guest_size(width, height);
    if (renderer.in_submission || renderer.current_target != main_target)
        throw std::runtime_error("Resize the main target outside frame submission");
    auto existing = renderer.targets.find(main_target);
    if (existing != renderer.targets.end() && existing->second.width == width && existing->second.height == height)
        return;
    std::uint64_t new_bytes = target_bytes_of(width, height, renderer.scale, renderer.samples, 0, 0, false);
    std::uint64_t old_bytes = 0;
    if (existing != renderer.targets.end())
        old_bytes = target_bytes_of(existing->second.width, existing->second.height, renderer.scale, renderer.samples,
                                    0, 0, false);
    // Comparing sums on both sides avoids an unsigned subtraction that could wrap.
    if (new_bytes + renderer.target_bytes > renderer.memory_budget + old_bytes)
        throw std::runtime_error("Render targets exceed the graphics memory budget; reduce resolution or MSAA.");
    // Built in a local record, so a failed creation leaves the existing main target in the map.
    TargetRecord record;
    create_target_storage(renderer, record, width, height, 0, 0, nullptr, renderer.samples, renderer.scale);
    renderer.targets[main_target] = std::move(record);
    renderer.target_bytes = renderer.target_bytes + new_bytes - old_bytes;
    renderer.guest_width = width;
    renderer.guest_height = height;
    // The renderer's current handles still refer to the replaced images until this call.
    select_render_target(renderer, main_target);
    renderer.main_image_ready = false;
    // The FXAA pass and the presentation image are sized from the main target, so those in use are
    // made again to match.
    if (renderer.fxaa)
        renderer.fxaa = create_fxaa(*renderer.device, *renderer.context, width * renderer.scale,
                                    height * renderer.scale, renderer.antialiasing, renderer.status.shader_compilations);
    if (renderer.swap_chain)
        create_presentation_image(renderer);
}

// Does its work even if the index is already current; callers depend on this to pick up a replaced
// record. An unknown index throws before anything is unbound.
void select_render_target(Renderer& renderer, std::uint32_t index)
{
    auto found = renderer.targets.find(index);
    if (found == renderer.targets.end())
        throw std::runtime_error("Render target was not created");
    unbind_for_outside_work(renderer);
    const TargetRecord& record = found->second;
    renderer.current_target = index;
    renderer.current_width = record.width;
    renderer.current_height = record.height;
    renderer.current_colour = record.colour;
    renderer.current_depth = record.depth;
    renderer.current_target_view = record.target_view;
    renderer.current_depth_view = record.depth_view;
    bind_current_target(renderer);
}

void set_display_aspect(Renderer& renderer, float aspect)
{
    // NaN would pass both range comparisons, so finiteness is tested separately.
    if (!std::isfinite(aspect) || aspect < 1.0f || aspect > 4.0f)
        throw std::runtime_error("Invalid display aspect ratio");
    renderer.display_aspect = aspect;
}

bool msaa_level_available(const Renderer& renderer, std::uint32_t samples)
{
    // The sample count is itself the bit number: 4 samples are available if bit 4 of the mask is
    // set.
    return (samples == 2 || samples == 4 || samples == 8) && (renderer.msaa_mask & (1u << samples)) != 0;
}

// Everything that can refuse a change is decided before anything is stored or released, so
// that a refused change leaves the renderer as it was, upscaling settings included.
void apply_graphics_settings(Renderer& renderer, std::uint32_t scale, std::uint32_t antialiasing,
                             std::uint32_t anisotropy, bool unlimited_render_distance, bool upscaled_movies,
                             bool upscaled_hud)
{
    if (renderer.in_submission)
        throw std::runtime_error("Change image quality between completed frames.");
    // Anisotropy is 0 or a power of two up to 16: 8 & 7 is 0 and passes, while 12 & 11 is 8 and is
    // refused.
    if (scale < 1 || scale > 4 || antialiasing > 6 || anisotropy > 16 ||
        (anisotropy != 0 && (anisotropy & (anisotropy - 1)) != 0))
        throw std::runtime_error("Invalid internal resolution or image quality.");

    // Both are decided here because they compare with the stored settings, which are overwritten
    // further down.
    bool hud_refresh = upscaled_hud != renderer.upscaled_hud || (scale != renderer.scale && upscaled_hud);
    bool movie_change = upscaled_movies != renderer.upscaled_movies || scale != renderer.scale;
    auto store_upscaling = [&] {
        if (movie_change) {
            renderer.spare_movie = {};
            renderer.spare_movie_engaged = false;
            if (!upscaled_movies)
                renderer.movie_upscaler.reset();
        }
        renderer.upscaled_movies = upscaled_movies;
        renderer.upscaled_hud = upscaled_hud;
    };

    // Only the upscaling options can differ here, so no target, pass or cached state has to be
    // touched.
    if (scale == renderer.scale && antialiasing == renderer.antialiasing && anisotropy == renderer.anisotropy &&
        unlimited_render_distance == renderer.unlimited_render_distance) {
        store_upscaling();
        if (hud_refresh)
            refresh_hud_upscaling(renderer);
        return;
    }

    std::uint32_t samples = samples_for(antialiasing);
    if (samples >= 2 && !msaa_level_available(renderer, samples))
        throw std::runtime_error("This MSAA level is unavailable on your graphics device.");
    // Going from level 1 to 2 keeps one sample and replaces only the FXAA pass; going from 3 to 4
    // changes the sample count and so rebuilds the targets too.
    bool rebuild = scale != renderer.scale || samples != renderer.samples;
    bool fxaa_rebuild = rebuild || antialiasing != renderer.antialiasing;

    const TargetRecord& main = renderer.targets.at(main_target);
    std::uint64_t targets_bytes = renderer.target_bytes;
    if (rebuild) {
        targets_bytes = 0;
        // A colour image already in the set was counted with an earlier target, so this one is
        // charged for depth alone.
        std::set<const gpu::Texture*> colour_images;
        for (const auto& [index, record] : renderer.targets) {
            bool shared = !colour_images.insert(record.colour.get()).second;
            targets_bytes += target_bytes_of(record.width, record.height, scale, samples, record.colour_format,
                                             record.depth_format, shared);
        }
    }
    // One single-sample image of 4 bytes a pixel at the scaled main size, for example 4915200
    // bytes for 640x480 at scale 2. FXAA and presentation are each charged this much when in use.
    std::uint64_t image_bytes = std::uint64_t{scale} * scale * main.width * main.height * 4;
    std::uint64_t fxaa_bytes = antialiasing >= 1 && antialiasing <= 3 ? image_bytes : 0;
    std::uint64_t presentation_bytes = renderer.swap_chain ? image_bytes : 0;
    if (targets_bytes + fxaa_bytes + presentation_bytes > renderer.memory_budget)
        throw std::runtime_error("Reduce internal resolution or MSAA to fit the graphics memory budget.");

    // Stays null for levels outside 1 to 3, and installing that null further down removes the old
    // pass.
    std::unique_ptr<FxaaPass> new_fxaa;
    if (fxaa_rebuild && fxaa_bytes != 0)
        new_fxaa = create_fxaa(*renderer.device, *renderer.context, main.width * scale, main.height * scale,
                               antialiasing, renderer.status.shader_compilations);
    std::unique_ptr<MsaaTransfer, MsaaTransferDeleter> new_transfer;
    if (rebuild && !renderer.msaa_transfer)
        new_transfer.reset(create_msaa_transfer(*renderer.device, *renderer.context,
                                                renderer.status.shader_compilations)
                               .release());

    std::map<std::uint32_t, TargetRecord> rebuilt;
    std::shared_ptr<gpu::Texture> new_presentation;
    std::shared_ptr<gpu::ShaderView> new_presentation_view;
    if (rebuild) {
        // Maps each old colour image to the first target holding it, so that sharing survives the
        // rebuild. If targets 3 and 5 share an image, 3 makes the new one and 5 takes it from
        // rebuilt[3], which exists by then because both loops follow index order.
        std::map<const gpu::Texture*, std::uint32_t> first_holder;
        for (const auto& [index, record] : renderer.targets) {
            auto [holder, fresh] = first_holder.emplace(record.colour.get(), index);
            const TargetRecord* shared = fresh ? nullptr : &rebuilt.at(holder->second);
            create_target_storage(renderer, rebuilt[index], record.width, record.height, record.colour_format,
                                  record.depth_format, shared, samples, scale);
        }
        if (renderer.swap_chain) {
            gpu::TextureDesc desc = rebuilt.at(main_target).resolved->desc();
            desc.bind_flags = gpu::bind::shader_resource;
            check_result(renderer.device->create_texture(desc, {}, new_presentation), "Resized presentation image");
            check_result(renderer.device->create_shader_view(new_presentation, nullptr, new_presentation_view),
                         "Resized presentation view");
        }
        MsaaTransfer& transfer = new_transfer ? *new_transfer : *renderer.msaa_transfer;
        unbind_for_outside_work(renderer);
        for (const auto& [index, old] : renderer.targets) {
            TargetRecord& fresh = rebuilt.at(index);
            // The renderer's scale and sample count still describe the old images here, so they
            // must not be updated before this loop ends.
            const auto& colour = renderer.samples > 1 ? old.multisample_view : old.texture_view;
            resample_surface(transfer, colour, old.depth_shader_view, old.stencil_shader_view, fresh.target_view,
                             fresh.depth_view, old.width, old.height, renderer.scale, scale, renderer.samples, samples);
            *fresh.unresolved = samples >= 2;
        }
    }

    // Nothing below can fail but the in-place state rebuild, which keeps every index.
    bool states_change = rebuild || anisotropy != renderer.anisotropy;
    if (rebuild) {
        renderer.targets = std::move(rebuilt);
        renderer.target_bytes = targets_bytes;
        // Scale has to be stored before select_render_target below, which computes the viewport
        // from it.
        renderer.scale = scale;
        renderer.samples = samples;
        // Texture slots keep their own view references, so those of the auxiliary targets are
        // pointed at the new images.
        for (const auto& [index, record] : renderer.targets)
            if (index != main_target)
                renderer.texture_views.at(index) = record.texture_view;
        if (new_transfer)
            renderer.msaa_transfer = std::move(new_transfer);
        if (renderer.swap_chain) {
            renderer.presentation_image = std::move(new_presentation);
            renderer.presentation_view = std::move(new_presentation_view);
            renderer.presentation_bytes = presentation_bytes;
            // Nothing has been copied into the new presentation image yet.
            renderer.published = false;
        }
        select_render_target(renderer, renderer.current_target);
    }
    if (fxaa_rebuild)
        renderer.fxaa = std::move(new_fxaa);
    store_upscaling();
    renderer.antialiasing = antialiasing;
    renderer.anisotropy = anisotropy;
    renderer.unlimited_render_distance = unlimited_render_distance;
    // Runs after the new sample count and anisotropy are stored, because the states are made from
    // the renderer's current values.
    if (states_change)
        rebuild_cached_states(renderer);
    if (hud_refresh)
        refresh_hud_upscaling(renderer);
}

// Starts over rather than updating: interface textures go back to their originals, retained
// results are dropped, and the textures are upscaled again only if the option is on and the scale
// is above 1. It reads both from the renderer, so they must be stored before the call.
void refresh_hud_upscaling(Renderer& renderer)
{
    for (auto& [index, record] : renderer.interface_textures)
        revert_interface_texture(renderer, index, record);
    // The byte count is lowered while the entries still exist, since their sizes are lost once the
    // map is cleared.
    for (auto& [key, retained] : renderer.retained_upscales)
        renderer.upscaled_art_bytes -= retained.bytes;
    renderer.retained_upscales.clear();
    if (renderer.hud_upscaler)
        clear_hud_upscaling(*renderer.hud_upscaler);
    // At scale 1 the upscaler is given up just as when the option is off.
    if (!renderer.upscaled_hud || renderer.scale == 1) {
        if (renderer.hud_upscaler)
            destroy_hud_upscaler(*renderer.hud_upscaler);
        renderer.hud_upscaler.reset();
        return;
    }
    for (auto& [index, record] : renderer.interface_textures)
        upscale_interface_texture(renderer, index, record);
}

} // namespace qorn
