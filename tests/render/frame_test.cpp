// Renderer frames: the submission and ready flags, GPU timing spans, and the copy of an
// auxiliary image onto the main target.
#include "renderer_fixture.h"

#include "recording/performance_recorder.h"

#include <chrono>
#include <thread>

namespace qorn::test {
namespace {

// Collects every timer result the GPU has in flight, however long a loaded machine takes:
// the renderer's own wait at the end of timing is bounded to a tenth of a second.
bool collect_timer_results(Renderer& renderer)
{
    renderer.context->flush();
    auto busy = [&] {
        for (const GpuTimerSlot& slot : renderer.timer_slots)
            if (slot.in_flight)
                return true;
        return false;
    };
    for (int wait = 0; wait < 10000 && busy(); ++wait) {
        gpu_timing(renderer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !busy();
}

TEST_F(RendererTest, FramesOpenAndCloseOnce)
{
    EXPECT_EQ(error_of([&] { end_frame(*renderer); }), "No frame to end");
    begin_frame(*renderer, 0xFF00FF00, 1.0f, true);
    EXPECT_TRUE(renderer->in_submission);
    EXPECT_FALSE(renderer->main_image_ready);
    EXPECT_EQ(error_of([&] { begin_frame(*renderer, 0, 1.0f, false); }), "Frame already begun");
    EXPECT_EQ(error_of([&] { frame(); }), "End a frame before reading back");
    EXPECT_EQ(error_of([&] { apply_graphics_settings(*renderer, 2, 0, 0, false, false, false); }),
              "Change image quality between completed frames.");
    end_frame(*renderer);
    EXPECT_TRUE(renderer->main_image_ready);
    EXPECT_TRUE(all(frame(), rgba(0, 255, 0, 255)));
    begin_frame(*renderer, 0, 1.0f, false);
    EXPECT_FALSE(renderer->main_image_ready);
    end_frame(*renderer);
}

TEST_F(RendererTest, TimedFramesReachTheStatusAndTheCapture)
{
    PerformanceRecorder capture;
    start_performance_capture(capture, "adapter", 60, 1, 0, {});
    perf_end_frame(capture, 1, {});
    renderer->performance = &capture;
    for (int i = 0; i < 3; ++i) {
        begin_frame(*renderer, 0, 1.0f, true);
        end_frame(*renderer);
    }
    renderer->frame_timing[1].closed = true;
    ASSERT_TRUE(collect_timer_results(*renderer));
    finish_gpu_timing(*renderer);
    RendererStatus status;
    renderer_info(*renderer, status);
    EXPECT_TRUE(status.gpu_valid);
    EXPECT_EQ(renderer->last_collected_frame, 3u);
    const PerformanceFrame& frame = capture.record->frames[0];
    EXPECT_EQ(frame.gpu_spans, 3u);
    EXPECT_EQ(frame.gpu_dropped, 0u);
    EXPECT_EQ(frame.gpu_status, 1u);
    renderer->performance = nullptr;
}

TEST_F(RendererTest, SpansOfAnEarlierRecordingStayOutOfTheNextCapture)
{
    PerformanceRecorder first, second;
    start_performance_capture(first, "adapter", 60, 1, 0, {});
    start_performance_capture(second, "adapter", 60, 1, 0, {});
    renderer->performance = &first;
    renderer->capture_frame_id = 5;
    begin_frame(*renderer, 0, 1.0f, false);
    end_frame(*renderer);
    // The recording stops before the span's results are read; another starts.
    renderer->capture_generation += 2;
    renderer->frame_timing = {};
    perf_end_frame(second, 5, {});
    renderer->performance = &second;
    ASSERT_TRUE(collect_timer_results(*renderer));
    // Collected: it still gives the status its time, but nothing of it reaches the capture.
    RendererStatus status;
    EXPECT_TRUE(renderer_info(*renderer, status).gpu_valid);
    EXPECT_EQ(second.record->frames[0].gpu_spans, 0u);
    EXPECT_EQ(renderer->frame_timing[5].completed, 0u);
    renderer->performance = nullptr;
}

TEST_F(RendererTest, ThirtyTwoBitAuxiliaryImagesAreCopiedOntoTheMainTarget)
{
    std::uint32_t aux = create_auxiliary_target(*renderer, 8, 8, 0, 0, new_colour_image, false);
    std::uint32_t other = create_auxiliary_target(*renderer, 4, 8, 0, 0, new_colour_image, false);
    EXPECT_EQ(error_of([&] { copy_auxiliary_to_main(*renderer); }), "Copy an ended auxiliary target to the main image");
    select_render_target(*renderer, other);
    EXPECT_EQ(error_of([&] { copy_auxiliary_to_main(*renderer); }), "Presentation target dimensions differ");
    EXPECT_EQ(renderer->current_target, other);
    select_render_target(*renderer, aux);
    clear_target(*renderer, 0xFF0000FF, 1.0f);
    std::uint64_t frames = renderer->frame_counter;
    copy_auxiliary_to_main(*renderer);
    EXPECT_EQ(renderer->current_target, main_target);
    EXPECT_EQ(renderer->frame_counter, frames);
    EXPECT_TRUE(renderer->main_image_ready);
    EXPECT_TRUE(all(frame(), rgba(0, 0, 255, 255)));
}

TEST_F(RendererTest, SixteenBitAuxiliaryCopiesAreOneTimedFrame)
{
    std::uint32_t aux = create_auxiliary_target(*renderer, 8, 8, 1, 2, new_colour_image, false);
    select_render_target(*renderer, aux);
    clear_target(*renderer, 0xFFFF8000, 1.0f);
    std::uint64_t frames = renderer->frame_counter;
    copy_auxiliary_to_main(*renderer);
    EXPECT_EQ(renderer->frame_counter, frames + 1);
    EXPECT_FALSE(renderer->in_submission);
    EXPECT_TRUE(renderer->main_image_ready);
    // The 16-bit image as the 32-bit main target holds it: 0x80 green keeps 6 bits (32 of 63).
    EXPECT_TRUE(all(frame(), rgba(0xFF, 0x82, 0, 0xFF)));
}

TEST_F(RendererTest, AFailingSixteenBitCopyStillEndsItsFrame)
{
    std::uint32_t aux = create_auxiliary_target(*renderer, 8, 8, 1, 2, new_colour_image, false);
    select_render_target(*renderer, aux);
    // The copy samples the target through its texture slot; without a view its draw fails.
    std::shared_ptr<gpu::ShaderView> view = std::move(renderer->texture_views.at(aux));
    EXPECT_EQ(error_of([&] { copy_auxiliary_to_main(*renderer); }), "Enabled texture is not uploaded");
    EXPECT_FALSE(renderer->in_submission);
    if (renderer->current_timer_slot < no_timer_slot) {
        EXPECT_TRUE(renderer->timer_slots[renderer->current_timer_slot].in_flight);
    }
    renderer->texture_views.at(aux) = std::move(view);
    EXPECT_NO_THROW(begin_frame(*renderer, 0, 1.0f, false));
    end_frame(*renderer);
}

} // namespace
} // namespace qorn::test
