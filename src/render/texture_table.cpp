/*
 * Hands out texture indices from parallel vectors in the renderer and takes them back through a
 * free list. Textures and auxiliary render targets share one index space; a target also has an
 * entry in the targets map, which keeps it from being released or tagged as an ordinary texture.
 * Release undoes registration and detaches the interface art or movie image tied to the index,
 * keeping some of it for later use. The byte totals on the renderer must move in step, because
 * budget checks read them.
 */
#include "render/pipeline.h"
#include "render/renderer.h"

#include <stdexcept>

namespace qorn {
namespace {

constexpr std::size_t texture_slot_limit = 4096;

} // namespace

// The index comes from the top of the free list when reuse is set and the list is not empty,
// otherwise from a new slot at the end. With 10 slots and a free list of {3, 7}, reuse yields 7
// and no reuse yields 10. The limit is tested only for growth, so a full table can still serve
// freed indices.
std::uint32_t register_texture(Renderer& renderer, std::shared_ptr<gpu::ShaderView> view, std::uint32_t kind,
                               std::uint64_t byte_size, bool reuse, std::shared_ptr<gpu::ShaderView> alternative)
{
    std::uint32_t index;
    if (reuse && !renderer.free_textures.empty()) {
        index = renderer.free_textures.back();
        renderer.free_textures.pop_back();
    } else {
        if (renderer.texture_views.size() >= texture_slot_limit)
            throw std::runtime_error("Texture resource limit reached");
        index = static_cast<std::uint32_t>(renderer.texture_views.size());
        // Index n must exist in all five vectors, so they grow together; a further per-texture
        // field needs its own push here and a reset in release_texture_slot.
        renderer.texture_views.emplace_back();
        renderer.texture_alternative_views.emplace_back();
        renderer.texture_kinds.push_back(0);
        renderer.texture_byte_sizes.push_back(0);
        renderer.texture_last_used.push_back(0);
    }
    renderer.texture_views[index] = std::move(view);
    renderer.texture_alternative_views[index] = std::move(alternative);
    renderer.texture_kinds[index] = kind;
    renderer.texture_byte_sizes[index] = byte_size;
    renderer.texture_bytes += byte_size;
    return index;
}

DrawState sixteen_bit_copy_state(std::uint32_t texture_index)
{
    DrawState state;
    state.primitive = 5;
    state.depth_function = 0x203;
    state.alpha_function = 0x207;
    state.alpha_reference = 0;
    state.blend_source_factor = 1;
    state.blend_destination_factor = 0;
    state.blend_equation = 0x8006;
    state.cull_face = 0x405;
    state.colour_write_mask = 0x01010101;
    state.stencil_function = 0x207;
    state.stencil_function_mask = 0xFF;
    state.stencil_write_mask = 0xFF;
    state.stencil_operations = {0x1E00, 0x1E00, 0x1E00};
    for (std::uint32_t stage = 0; stage < 4; ++stage) {
        state.address_modes[stage] = 0x30303;
        state.controls[stage] = 0x3FFC0;
    }
    state.fog_mode = 0x2601;
    state.stage_programs[0] = 1;
    state.texture_ids[0] = static_cast<std::int32_t>(texture_index);
    state.final_combiner = {0x8, 0x1800};
    return state;
}

std::uint32_t create_auxiliary_target(Renderer& renderer, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t colour_format, std::uint32_t depth_format, std::uint32_t share,
                                      bool reuse)
{
    if (width < 1 || width > 4096 || height < 1 || height > 4096)
        throw std::runtime_error("Image dimensions must be 1..4096");
    if (renderer.in_submission)
        throw std::runtime_error("Create render targets before frame submission");
    colour_format = colour_format == 1 ? 1 : 0;
    const TargetRecord* shared = nullptr;
    if (share != new_colour_image) {
        auto found = renderer.targets.find(share);
        if (share == 0 || found == renderer.targets.end())
            throw std::runtime_error("Share the color image of an existing auxiliary target");
        shared = &found->second;
    }
    if (depth_format > 2)
        throw std::runtime_error("Invalid depth format");
    std::uint64_t bytes = target_bytes_of(width, height, renderer.scale, renderer.samples, colour_format, depth_format,
                                          shared != nullptr);
    std::uint64_t fxaa_bytes = fxaa_image_bytes(renderer.fxaa.get());
    // Target, presentation and FXAA memory count against one budget, tested before any storage is
    // created so that a refusal leaves nothing to undo.
    if (bytes + renderer.target_bytes + renderer.presentation_bytes + fxaa_bytes > renderer.memory_budget)
        throw std::runtime_error("Render target resource limit reached");
    TargetRecord record;
    create_target_storage(renderer, record, width, height, colour_format, depth_format, shared, renderer.samples,
                          renderer.scale);
    ++renderer.status.target_creations;
    // Registered with 0 bytes because target memory is tallied in target_bytes, not texture_bytes.
    // The table takes its share of the view before the record is moved into the map.
    std::uint32_t index = register_texture(renderer, record.texture_view, 1, 0, reuse, nullptr);
    renderer.targets[index] = std::move(record);
    renderer.target_bytes += bytes;
    if (colour_format == 1) {
        // Pipelines cannot be prepared during submission, where the copy onto the main image
        // runs. A failure here releases the new target again, so that no caller is left with
        // a target it never learnt the index of.
        try {
            PixelIds ids{};
            translate_pixel_state(renderer, sixteen_bit_copy_state(index), ids);
        } catch (...) {
            unbind_for_outside_work(renderer);
            renderer.targets.erase(index);
            renderer.target_bytes -= bytes;
            release_texture_slot(renderer, index);
            bind_current_target(renderer);
            throw;
        }
    }
    return index;
}

void release_texture(Renderer& renderer, std::uint32_t index)
{
    if (index == 0 || index >= renderer.texture_views.size() || !renderer.texture_views[index] ||
        renderer.targets.count(index) || renderer.in_submission)
        throw std::runtime_error("Release an existing ordinary texture outside submission");
    release_texture_slot(renderer, index);
}

// Does the work without checks: the index must name an occupied slot. release_texture makes the
// checks for its callers, while create_auxiliary_target comes here directly to undo a failed
// target. A second call for the same index would push it on the free list twice and let two
// textures share it.
void release_texture_slot(Renderer& renderer, std::uint32_t index)
{
    unbind_pixel_resources(renderer);
    renderer.texture_bytes -= renderer.texture_byte_sizes[index];
    renderer.texture_byte_sizes[index] = 0;
    if (auto art = renderer.interface_textures.find(index); art != renderer.interface_textures.end()) {
        if (renderer.hud_upscaler)
            cancel_hud_upscaling(*renderer.hud_upscaler, index);
        InterfaceTexture& record = art->second;
        if (record.upscaled_view) {
            // A nonzero content key lets the finished upscale outlive its texture. Its bytes stay
            // counted in upscaled_art_bytes because only the owner changes; a view already
            // retained under that key is about to be overwritten, so its bytes are subtracted.
            // With a key of 0 nothing is kept and the record's own bytes are subtracted.
            if (record.content_key != 0) {
                RetainedUpscale& retained = renderer.retained_upscales[record.content_key];
                if (retained.view)
                    renderer.upscaled_art_bytes -= retained.bytes;
                retained = {std::move(record.upscaled_view), record.upscaled_width, record.upscaled_height,
                            record.upscaled_bytes, record.networked, renderer.frame_counter};
            } else {
                renderer.upscaled_art_bytes -= record.upscaled_bytes;
            }
        }
        renderer.interface_textures.erase(art);
    }
    renderer.texture_views[index].reset();
    renderer.texture_alternative_views[index].reset();
    renderer.texture_kinds[index] = 0;
    renderer.texture_last_used[index] = 0;
    renderer.free_textures.push_back(index);
    if (auto movie = renderer.movie_images.find(index); movie != renderer.movie_images.end()) {
        if (renderer.upscaled_movies) {
            // There is one spare only, so a later movie release replaces an earlier spare.
            // upload_movie_frame takes it back when the next frame has the same size.
            renderer.spare_movie = std::move(movie->second);
            renderer.spare_movie_engaged = true;
        }
        renderer.movie_images.erase(movie);
    }
}

void tag_interface_texture(Renderer& renderer, std::uint32_t index, std::uint64_t content_key)
{
    // Quietly ignores an index that is empty, a render target, not of kind 1, a movie image or
    // already tagged, so a second call for one texture keeps the first record.
    if (index == 0 || index >= renderer.texture_views.size() || !renderer.texture_views[index] ||
        renderer.targets.count(index) || renderer.texture_kinds[index] != 1 || renderer.movie_images.count(index) ||
        renderer.interface_textures.count(index))
        return;
    const auto& resource = renderer.texture_views[index]->resource();
    if (!resource || !resource->is_texture())
        return;
    const auto& desc = static_cast<const gpu::Texture&>(*resource).desc();
    if (desc.dimension != gpu::TextureDimension::texture2d || desc.array_size != 1 || desc.cube)
        return;
    renderer.texture_alternative_views[index].reset();
    InterfaceTexture& record = renderer.interface_textures[index];
    record.own_view = renderer.texture_views[index];
    record.width = desc.width;
    record.height = desc.height;
    record.content_key = content_key;
    upscale_interface_texture(renderer, index, record);
}

} // namespace qorn
