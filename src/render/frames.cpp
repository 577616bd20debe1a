/*
 * Opens and closes GPU frames and copies a finished auxiliary target onto the main one. Beginning
 * and ending must alternate, which in_submission tracks: a second begin or an end without a begin
 * throws. A frame also brackets a GPU timer span when a timer slot is free, and closing it marks
 * the main image as ready. The copy runs between frames, and for a 16-bit source it opens and
 * closes a frame of its own.
 */
#include "render/pipeline.h"
#include "render/renderer.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace qorn {
namespace {

void close_frame(Renderer& renderer)
{
    if (!renderer.in_submission)
        throw std::runtime_error("No frame to end");
    // If no timer slot was free when the frame began, current_timer_slot still holds no_timer_slot
    // and there is no span to end.
    if (renderer.current_timer_slot < no_timer_slot)
        end_timer_span(renderer);
    renderer.in_submission = false;
    renderer.main_image_ready = true;
}

// The 16-bit image is drawn onto the main target as two triangles of transformed vertices.
std::array<float, 4 * 29> copy_vertices()
{
    // Floats not set below stay zero. A vertex takes 29 floats, so corner 2 starts at float 58,
    // with position (1, -1) and image coordinates (1, 1).
    std::array<float, 4 * 29> v{};
    const float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        float* vertex = &v[i * 29];
        vertex[0] = corners[i][0];
        vertex[1] = corners[i][1];
        vertex[3] = 1;
        for (int c = 4; c < 8; ++c)
            vertex[c] = 1;
        vertex[12] = corners[i][2];
        vertex[13] = corners[i][3];
        vertex[15] = 1;
        vertex[28] = 1;
    }
    return v;
}

} // namespace

void begin_frame(Renderer& renderer, std::uint32_t clear_colour, float clear_depth, bool clear)
{
    if (renderer.in_submission)
        throw std::runtime_error("Frame already begun");
    renderer.bound_valid = false;
    renderer.constant_stream_bound = false;
    if (clear)
        clear_target(renderer, clear_colour, clear_depth);
    renderer.status.draws = 0;
    renderer.status.vertices = 0;
    renderer.status.frame_vertex_bytes = 0;
    renderer.status.gpu_milliseconds = 0;
    renderer.status.gpu_valid = false;
    // Runs after the status reset because it may fill in the GPU time again, and before
    // start_timer_span because it frees finished slots.
    gpu_timing(renderer);
    renderer.current_timer_slot = no_timer_slot;
    // Raised before the span starts, since the timer slot stores this number.
    ++renderer.frame_counter;
    start_timer_span(renderer);
    renderer.in_submission = true;
    renderer.main_image_ready = false;
    bind_current_target(renderer);
}

void end_frame(Renderer& renderer)
{
    close_frame(renderer);
}

void copy_auxiliary_to_main(Renderer& renderer)
{
    if (renderer.in_submission || renderer.current_target == main_target)
        throw std::runtime_error("Copy an ended auxiliary target to the main image");
    // The source and its index are kept here because select_render_target changes the current
    // target.
    std::shared_ptr<gpu::Texture> source = renderer.current_colour;
    const std::uint32_t index = renderer.current_target;
    const TargetRecord& auxiliary = renderer.targets.at(index);
    const TargetRecord& main = renderer.targets.at(main_target);
    if (main.width != auxiliary.width || main.height != auxiliary.height)
        throw std::runtime_error("Presentation target dimensions differ");
    select_render_target(renderer, main_target);
    if (auxiliary.colour_format == 1) {
        DrawState state = sixteen_bit_copy_state(index);
        PixelIds ids{};
        // Translated before begin_frame, so an exception here leaves no frame open.
        translate_pixel_state(renderer, state, ids);
        begin_frame(renderer, 0, 1.0f, false);
        std::array<float, 4 * 29> vertices = copy_vertices();
        const std::uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        // An error inside the copy's draw still ends the frame, so that the renderer is not
        // left in a submission that nothing will end.
        try {
            DrawInputs inputs;
            inputs.state = &state;
            inputs.inline_bytes = {reinterpret_cast<const std::uint8_t*>(vertices.data()), sizeof vertices};
            inputs.vertex_count = 4;
            inputs.indices = indices;
            execute_draw(renderer, inputs);
        } catch (...) {
            close_frame(renderer);
            throw;
        }
        close_frame(renderer);
        return;
    }
    unbind_for_outside_work(renderer);
    // No frame is opened on this path, so main_image_ready has to be set by hand afterwards.
    renderer.context->copy_resource(*main.colour, *source);
    *main.unresolved = true;
    renderer.main_image_ready = true;
}

} // namespace qorn
