/*
 * Replaces or drops auxiliary targets while keeping the renderer's byte count and current
 * selection consistent. Growth works on the whole group of targets that hold one colour image: it
 * checks the budget, builds and fills new storage for the group, then installs it and reselects
 * the current target. Release gives back only the bytes that no other target still accounts for.
 * Both rely on the storage and selection functions of the render target code.
 */
#include "render/target_growth.h"

#include "render/msaa_transfer.h"

#include <stdexcept>
#include <vector>

namespace qorn {
namespace {

// Sharing is not recorded anywhere in the target; it is found by comparing colour image pointers
// with the other targets.
bool shares_colour(const Renderer& renderer, std::uint32_t index, const TargetRecord& record)
{
    for (const auto& [other, candidate] : renderer.targets)
        if (other != index && candidate.colour == record.colour)
            return true;
    return false;
}

// Depth format 1 is the 16-bit one and has no stencil part to clear.
std::uint32_t depth_clear_flags(std::uint32_t depth_format)
{
    return depth_format == 1 ? gpu::clear_flags::depth : gpu::clear_flags::depth | gpu::clear_flags::stencil;
}

// A region copy into part of a depth-stencil texture is not allowed, so the old depth reaches
// the top-left corner of the grown one through two plain textures of the same layout.
void copy_depth_into_corner(Renderer& renderer, const TargetRecord& old, const TargetRecord& grown)
{
    gpu::TextureDesc desc;
    desc.format = old.depth_format == 1 ? gpu::Format::r16_typeless : gpu::Format::r24g8_typeless;
    desc.width = old.depth->desc().width;
    desc.height = old.depth->desc().height;
    std::shared_ptr<gpu::Texture> previous, enlarged;
    check_result(renderer.device->create_texture(desc, {}, previous), "Previous depth transfer");
    desc.width = grown.depth->desc().width;
    desc.height = grown.depth->desc().height;
    check_result(renderer.device->create_texture(desc, {}, enlarged), "Grown depth transfer");
    gpu::Context& c = *renderer.context;
    // The grown depth, already cleared by the caller, is copied out first so that the area beyond
    // the old corner keeps its cleared values when the whole texture is copied back.
    c.copy_resource(*previous, *old.depth);
    c.copy_resource(*enlarged, *grown.depth);
    c.copy_subresource_region(*enlarged, 0, 0, 0, 0, *previous, 0, nullptr);
    c.copy_resource(*grown.depth, *enlarged);
}

} // namespace

void release_auxiliary_target(Renderer& renderer, std::uint32_t index)
{
    auto found = renderer.targets.find(index);
    if (index == main_target || found == renderer.targets.end() || renderer.in_submission)
        throw std::runtime_error("Release an existing auxiliary target outside submission");
    const TargetRecord& record = found->second;
    // Worked out while the record is still in the map. If another target holds the colour image,
    // only the depth bytes are given back; the last holder gives back the colour too.
    std::uint64_t bytes = target_bytes_of(record.width, record.height, renderer.scale, renderer.samples,
                                          record.colour_format, record.depth_format,
                                          shares_colour(renderer, index, record));
    // Moving to the main target first stops the renderer's current handles from keeping the
    // released images alive.
    if (renderer.current_target == index)
        select_render_target(renderer, main_target);
    renderer.target_bytes -= bytes;
    TargetRecord released = std::move(found->second);
    renderer.targets.erase(found);
    release_target_storage(released);
    release_texture_slot(renderer, index);
}

// Every new record is made and filled before the first is installed: a failure part-way
// leaves every member of the group on its old image and the byte count as it was.
void grow_auxiliary_target(Renderer& renderer, std::uint32_t index, std::uint32_t width, std::uint32_t height)
{
    if (width < 1 || width > 4096 || height < 1 || height > 4096)
        throw std::runtime_error("Image dimensions must be 1..4096");
    auto found = renderer.targets.find(index);
    if (index == main_target || found == renderer.targets.end() || renderer.in_submission)
        throw std::runtime_error("Grow an existing auxiliary target outside submission");
    const TargetRecord grown_old = found->second;
    if (width < grown_old.width || height < grown_old.height)
        throw std::runtime_error("Target growth cannot shrink either dimension");
    if (width == grown_old.width && height == grown_old.height)
        return;

    // The requested target goes first because it makes the new colour image, which the others then
    // take from fresh[0].
    std::vector<std::uint32_t> group{index};
    for (const auto& [other, record] : renderer.targets)
        if (other != index && record.colour == grown_old.colour)
            group.push_back(other);

    const std::uint32_t s = renderer.scale, samples = renderer.samples;
    std::uint64_t new_bytes = 0, old_bytes = 0;
    for (std::uint32_t member : group) {
        const TargetRecord& record = renderer.targets.at(member);
        // Colour is charged to the first member alone. Two members of 640x480 at scale 1 without
        // multisampling, with 4-byte colour and depth, cost 8 + 4 bytes a pixel, or 3686400 in
        // all.
        const bool shared = member != index;
        new_bytes += target_bytes_of(width, height, s, samples, record.colour_format, record.depth_format, shared);
        old_bytes += target_bytes_of(record.width, record.height, s, samples, record.colour_format,
                                     record.depth_format, shared);
    }
    // The old bytes are added to the budget side rather than subtracted, so the unsigned sums
    // cannot wrap.
    if (new_bytes + renderer.target_bytes + renderer.presentation_bytes + fxaa_image_bytes(renderer.fxaa.get()) >
        renderer.memory_budget + old_bytes)
        throw std::runtime_error("Render targets exceed the graphics memory budget; reduce resolution or MSAA.");

    unbind_for_outside_work(renderer);
    gpu::Context& c = *renderer.context;
    // fresh has its full size from the start, so the pointer to fresh[0] stays valid. olds may
    // reallocate as it grows, so a reference into it is used only within its own iteration.
    std::vector<TargetRecord> olds, fresh(group.size());
    try {
        for (std::size_t i = 0; i < group.size(); ++i) {
            const TargetRecord& old = olds.emplace_back(renderer.targets.at(group[i]));
            TargetRecord& made = fresh[i];
            const bool first = i == 0;
            create_target_storage(renderer, made, width, height, old.colour_format, old.depth_format,
                                  first ? nullptr : &fresh[0], samples, s);
            if (first) {
                // The area outside the old image stays at zero; the old pixels go on top of this
                // clear.
                c.clear_render_target(*made.target_view, {0, 0, 0, 0});
                if (samples == 1)
                    c.copy_subresource_region(*made.colour, 0, 0, 0, 0, *old.colour, 0, nullptr);
            }
            if (made.depth)
                c.clear_depth_stencil(*made.depth_view, depth_clear_flags(old.depth_format), 1.0f, 0);
            // A later member comes here only for its own depth, as the colour image is already
            // shared. The resolved image has not received the new pixels yet, hence the flag,
            // which the group shares through one pointer.
            if (samples > 1 && (first || made.depth)) {
                transfer_multisample_image(*renderer.msaa_transfer, old.multisample_view, old.depth_shader_view,
                                           old.stencil_shader_view, made.target_view, made.depth_view,
                                           s * old.width, s * old.height);
                *made.unresolved = true;
            }
            if (samples == 1 && made.depth)
                copy_depth_into_corner(renderer, old, made);
        }
    } catch (...) {
        // The targets were unbound above, so the untouched current one has to be bound again
        // before the error leaves.
        select_render_target(renderer, renderer.current_target);
        throw;
    }

    for (std::size_t i = 0; i < group.size(); ++i) {
        renderer.targets.at(group[i]) = std::move(fresh[i]);
        // The texture slot holds its own reference and would go on sampling the old image if it
        // were not replaced too.
        renderer.texture_views.at(group[i]) = renderer.targets.at(group[i]).texture_view;
    }
    renderer.target_bytes = renderer.target_bytes + new_bytes - old_bytes;
    // The current target may belong to the group, and the renderer's copies of its handles and
    // size are refreshed only by selecting it again.
    select_render_target(renderer, renderer.current_target);
}

} // namespace qorn
