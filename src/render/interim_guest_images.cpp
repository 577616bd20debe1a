// Interim: replaced by the renderer's own growth, release, guest images and copies.
#include "render/renderer.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace qorn {

// Releases, grows, writes and copies colour targets between submissions. Each function finds its
// targets, rejects bad arguments and calls during a submission, and only then touches the GPU.
// Sizes and positions arrive unscaled and are multiplied by the renderer's scale for GPU work.
// Several targets can share one colour texture, so release and growth look for other holders to
// keep target_bytes right. Work that unbinds the current target ends by selecting it again.
void release_auxiliary_target(Renderer& renderer, std::uint32_t index)
{
    auto found = renderer.targets.find(index);
    if (index == 0 || found == renderer.targets.end() || renderer.in_submission)
        throw std::runtime_error("Release an existing auxiliary target outside submission");
    // The target about to go must not stay selected, so the main target takes its place.
    if (renderer.current_target == index)
        select_render_target(renderer, main_target);
    bool shared = false;
    for (const auto& [other, record] : renderer.targets)
        shared = shared || (other != index && record.colour == found->second.colour);
    // The size is read from the record before its storage is released. The shared flag tells the
    // count that another target still holds the colour texture.
    renderer.target_bytes -= target_bytes_of(found->second.width, found->second.height, renderer.scale,
                                             renderer.samples, found->second.colour_format,
                                             found->second.depth_format, shared);
    release_target_storage(found->second);
    // Erasing ends the life of the record and of found, so everything that needs them comes
    // before.
    renderer.targets.erase(found);
    release_texture_slot(renderer, index);
}

// Replaces the storage of a target, and of all targets sharing its colour texture, with larger
// storage. Colour contents are kept at the top left; depth contents are not. Asking for the
// present size does nothing.
void grow_auxiliary_target(Renderer& renderer, std::uint32_t index, std::uint32_t width, std::uint32_t height)
{
    if (width < 1 || width > 4096 || height < 1 || height > 4096)
        throw std::runtime_error("Image dimensions must be 1..4096");
    auto found = renderer.targets.find(index);
    if (index == 0 || found == renderer.targets.end() || renderer.in_submission)
        throw std::runtime_error("Grow an existing auxiliary target outside submission");
    // A copy, not a reference: the loop below overwrites the map's record, while the old size is
    // still needed.
    TargetRecord old = found->second;
    if (width < old.width || height < old.height)
        throw std::runtime_error("Target growth cannot shrink either dimension");
    if (width == old.width && height == old.height)
        return;
    unbind_for_outside_work(renderer);
    // The requested target comes first, so that it creates the new colour texture and the others
    // can then join it.
    std::vector<std::uint32_t> group{index};
    for (const auto& [other, record] : renderer.targets)
        if (other != index && record.colour == old.colour)
            group.push_back(other);
    const TargetRecord* grown = nullptr;
    for (std::uint32_t member : group) {
        TargetRecord& current = renderer.targets.at(member);
        TargetRecord before = current;
        TargetRecord fresh;
        create_target_storage(renderer, fresh, width, height, before.colour_format, before.depth_format, grown,
                              renderer.samples, renderer.scale);
        // Done once per group, since the other members share this texture. The clear gives the
        // added area a defined value before the old contents are copied over the rest.
        if (!grown) {
            renderer.context->clear_render_target(*fresh.target_view, {0, 0, 0, 0});
            // The box is in scaled texels: 640 x 480 at scale 2 copies 1280 x 960.
            gpu::Box box{0, 0, 0, old.width * renderer.scale, old.height * renderer.scale, 1};
            renderer.context->copy_subresource_region(*fresh.colour, 0, 0, 0, 0, *before.colour, 0, &box);
        }
        // The new depth starts at the far value 1. Depth format 1 is cleared without the stencil
        // flag.
        if (fresh.depth_view)
            renderer.context->clear_depth_stencil(*fresh.depth_view,
                                                  gpu::clear_flags::depth | (before.depth_format == 1 ? 0 : gpu::clear_flags::stencil),
                                                  1.0f, 0);
        // The flag is false for the first member and true for the rest, so the shared colour is
        // treated alike when subtracting the old size and adding the new one.
        renderer.target_bytes -= target_bytes_of(before.width, before.height, renderer.scale, renderer.samples,
                                                 before.colour_format, before.depth_format, grown != nullptr);
        renderer.target_bytes += target_bytes_of(width, height, renderer.scale, renderer.samples,
                                                 fresh.colour_format, fresh.depth_format, grown != nullptr);
        current = std::move(fresh);
        // The texture table holds its own reference to the view and would otherwise keep showing
        // the old texture.
        renderer.texture_views[member] = current.texture_view;
        // Points at the record in the map, because fresh has been moved from and ends with this
        // pass of the loop.
        grown = &renderer.targets.at(index);
    }
    select_render_target(renderer, renderer.current_target);
}

// Writes a block of guest pixels to a target, repeating each one scale times in both directions.
// The whole enlarged block is built in memory first and then uploaded in one call.
void draw_guest_color_image(Renderer& renderer, std::uint32_t index, std::uint32_t x, std::uint32_t y,
                            std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> payload,
                            std::uint32_t pitch)
{
    auto found = renderer.targets.find(index);
    if (found == renderer.targets.end() || renderer.in_submission)
        throw std::runtime_error("Write an existing color image outside frame submission");
    TargetRecord& target = found->second;
    if (x + width > target.width || y + height > target.height)
        throw std::runtime_error("Image write exceeds its color surface");
    if (width == 0 || height == 0)
        return;
    const std::uint32_t pixel = target.colour_format == 1 ? 2 : 4;
    // The last row need not be padded to the pitch. For 10 x 3 pixels of four bytes and a pitch of
    // 64, 2 x 64 + 40 = 168 bytes suffice.
    if (pitch < width * pixel || payload.size() < std::uint64_t{pitch} * (height - 1) + width * pixel)
        throw std::runtime_error("Truncated image write payload");
    const std::uint32_t s = renderer.scale;
    std::vector<std::uint8_t> rows(std::uint64_t{width} * s * height * s * pixel);
    for (std::uint32_t row = 0; row < height * s; ++row)
        for (std::uint32_t column = 0; column < width * s; ++column) {
            // Integer division does the repeating: at scale 2, output rows 0 and 1 both read
            // source row 0.
            const std::uint8_t* in = payload.data() + (row / s) * pitch + (column / s) * pixel;
            std::uint8_t* out = rows.data() + (std::uint64_t{row} * width * s + column) * pixel;
            if (pixel == 2) {
                std::memcpy(out, in, 2);
            } else {
                // Four-byte pixels have their first and third bytes swapped; two-byte pixels are
                // copied as they are.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
            }
        }
    unbind_for_outside_work(renderer);
    gpu::Box box{x * s, y * s, 0, (x + width) * s, (y + height) * s, 1};
    // The enlarged rows are packed without padding, so their pitch is the row's width in bytes and
    // not the caller's pitch.
    renderer.context->update_subresource(*target.colour, 0, &box, rows.data(), width * s * pixel, 0);
    *target.unresolved = true;
    select_render_target(renderer, renderer.current_target);
}

// Copies a rectangle between targets without converting or resizing it, which is why the formats
// must match and one width and height serve both sides. An empty rectangle is accepted, but only
// after the same checks.
void copy_image(Renderer& renderer, std::uint32_t destination, std::uint32_t source, std::uint32_t source_x,
                std::uint32_t source_y, std::uint32_t destination_x, std::uint32_t destination_y, std::uint32_t width,
                std::uint32_t height)
{
    auto to = renderer.targets.find(destination);
    auto from = renderer.targets.find(source);
    if (to == renderer.targets.end() || from == renderer.targets.end() || renderer.in_submission)
        throw std::runtime_error("Copy color images between ended native targets");
    if (to->second.colour_format != from->second.colour_format || source_x + width > from->second.width ||
        source_y + height > from->second.height || destination_x + width > to->second.width ||
        destination_y + height > to->second.height)
        throw std::runtime_error("Image copy rectangle or format differs from its surfaces");
    if (width == 0 || height == 0)
        return;
    const std::uint32_t s = renderer.scale;
    unbind_for_outside_work(renderer);
    // Right and bottom edges are exclusive: x 10 with width 5 at scale 2 covers texels 20 to 29.
    gpu::Box box{source_x * s, source_y * s, 0, (source_x + width) * s, (source_y + height) * s, 1};
    renderer.context->copy_subresource_region(*to->second.colour, 0, destination_x * s, destination_y * s, 0,
                                              *from->second.colour, 0, &box);
    *to->second.unresolved = true;
    select_render_target(renderer, renderer.current_target);
}

} // namespace qorn
