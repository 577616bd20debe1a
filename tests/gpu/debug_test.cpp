// The debug queue stores the layer's and the driver's problems behind a retrieval filter;
// fault injection makes a chosen creation fail so that callers' release paths can run.
#include "gpu_fixture.h"

#include "support/private_display.h"

#include <SDL3/SDL.h>

#include <functional>

namespace qorn::test {
namespace {

using namespace host::gpu;

TEST(GpuDevice, WithoutDebuggingThereIsNoQueue)
{
    ASSERT_TRUE(test::use_video_driver("offscreen"));
    std::unique_ptr<Device> device;
    ASSERT_EQ(Device::create({}, device), result::ok);
    EXPECT_EQ(device->debug_queue(), nullptr);
    EXPECT_FALSE(device->adapter().description.empty());
    // Both start at 1 so that the zeros checked below must have been written by the call, even
    // when it reports that it can't count memory.
    VideoMemoryInfo local{1, 1}, shared{1, 1};
    Result counted = device->video_memory_info(local, shared);
    if (counted == result::not_implemented) {
        EXPECT_EQ(local.budget, 0u);
        EXPECT_EQ(shared.current_usage, 0u);
    } else {
        EXPECT_EQ(counted, result::ok);
    }
}

TEST(GpuDevice, SoftwareRasterizerIsTheHostsSoftwareDriver)
{
    ASSERT_TRUE(test::use_video_driver("offscreen"));
    DeviceOptions options;
    options.software = true;
    // The reported size overrides what the software driver would give: 4 << 30 is 4 GiB, and the
    // adapter must repeat it exactly.
    options.reported_video_memory = 4ull << 30;
    std::unique_ptr<Device> device;
    ASSERT_EQ(Device::create(options, device), result::ok);
    EXPECT_NE(device->adapter().description.find("llvmpipe"), std::string::npos);
    EXPECT_EQ(device->adapter().dedicated_video_memory, 4ull << 30);
}

// One message of each severity is stored, then the limit is moved. With no limit set all 3 count,
// with the limit at error 1, and at warning 2. The limit hides messages without deleting them, and
// message indices run over the visible ones, so index 1 is out of range while only the error
// passes.
TEST_F(GpuTest, RetrievalFilterPassesOnlyTheAskedSeverities)
{
    DebugQueue* queue = device->debug_queue();
    ASSERT_NE(queue, nullptr);
    // The counts below are absolute, so anything stored while the device was being created has to
    // go first.
    forget_problems();
    std::shared_ptr<Buffer> refused;
    BufferDesc empty;
    EXPECT_EQ(device->create_buffer(empty, nullptr, refused), result::invalid_argument); // an error
    Target t = target(1, 1);
    std::shared_ptr<ShaderView> view;
    ASSERT_EQ(device->create_shader_view(t.texture, nullptr, view), result::ok);
    bind_target(t);
    // The texture is still bound as the render target, so binding it as an input as well is
    // refused with a warning.
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&view, 1)); // a warning
    queue->add(MessageSeverity::information, "a note");
    EXPECT_EQ(queue->allowed_count(), 3u);
    queue->set_retrieval_limit(MessageSeverity::error);
    ASSERT_EQ(queue->allowed_count(), 1u);
    std::size_t size = 0;
    ASSERT_EQ(queue->message_size(0, size), result::ok);
    DebugMessage m;
    ASSERT_EQ(queue->message(0, m), result::ok);
    EXPECT_EQ(m.severity, MessageSeverity::error);
    // The reported size includes a terminating zero: the 29 characters of the text give 30.
    EXPECT_EQ(size, m.description.size() + 1);
    EXPECT_EQ(m.description, "Buffer refused: the size is 0");
    EXPECT_EQ(queue->message(1, m), result::invalid_argument);
    EXPECT_EQ(queue->message_size(1, size), result::invalid_argument);
    queue->set_retrieval_limit(MessageSeverity::warning);
    EXPECT_EQ(queue->allowed_count(), 2u) << "reading leaves the messages stored";
    forget_problems();
}

TEST_F(GpuTest, TargetsOfDifferentSizesAreReported)
{
    Target t = target(2, 2);
    TextureDesc d;
    d.width = d.height = 4;
    d.format = Format::d16_unorm;
    d.bind_flags = bind::depth_stencil;
    auto depth = texture(d);
    std::shared_ptr<DepthStencilView> dsv;
    ASSERT_EQ(device->create_depth_stencil_view(depth, nullptr, dsv), result::ok);
    // The colour target is 2x2 and the depth target 4x4. Binding them together is enough to store
    // the problem; no draw is needed.
    context->set_render_targets(t.view, dsv);
    EXPECT_EQ(problems().size(), 1u);
    forget_problems();
}

// Each lambda makes one valid object, so a failure can come only from the injection, and checks
// that the out pointer is empty exactly when the result is a failure. A new kind of creation is
// covered by adding a lambda that makes exactly one counted creation.
TEST_F(GpuTest, TheNthCreationFailsWithTheChosenResult)
{
    const std::vector<std::pair<const char*, std::function<Result()>>> creations = {
        {"buffer", [&] { std::shared_ptr<Buffer> b; BufferDesc d; d.byte_size = 16; d.bind_flags = bind::vertex_buffer;
                         Result r = device->create_buffer(d, nullptr, b); EXPECT_EQ(!b, failed(r)); return r; }},
        {"texture", [&] { std::shared_ptr<Texture> t; TextureDesc d; d.format = Format::r8g8b8a8_unorm;
                          Result r = device->create_texture(d, {}, t); EXPECT_EQ(!t, failed(r)); return r; }},
        {"sampler", [&] { std::shared_ptr<SamplerState> s; Result r = device->create_sampler_state({}, s);
                          EXPECT_EQ(!s, failed(r)); return r; }},
        {"blend state", [&] { std::shared_ptr<BlendState> s; Result r = device->create_blend_state({}, s);
                              EXPECT_EQ(!s, failed(r)); return r; }},
        {"query", [&] { std::shared_ptr<Query> q; Result r = device->create_query(QueryKind::event, q);
                        EXPECT_EQ(!q, failed(r)); return r; }},
        {"shader", [&] { std::shared_ptr<Shader> s;
                         // Compiling takes place outside the device, so the shader entry adds one
                         // creation to the count, like the others.
                         auto entry = shaders::compile_hlsl_shader("float4 main() : SV_Target { return 0; }", ShaderStage::pixel, 2);
                         Result r = device->create_shader(ShaderStage::pixel, entry, s); EXPECT_EQ(!s, failed(r)); return r; }},
    };
    for (const auto& [name, create] : creations) {
        // Counting starts anew with this call: the first creation succeeds, the second fails, and
        // the third succeeds because the injection is used up.
        device->fail_nth_creation(2, result::out_of_memory);
        EXPECT_EQ(create(), result::ok) << name;
        EXPECT_EQ(create(), result::out_of_memory) << name;
        EXPECT_EQ(create(), result::ok) << name << " fails once";
    }
    // With 1 the very next creation fails, and the result it returns is the one passed here, not a
    // fixed code.
    device->fail_nth_creation(1, result::device_removed);
    std::shared_ptr<RasterizerState> state;
    EXPECT_EQ(device->create_rasterizer_state({}, state), result::device_removed);
    forget_problems();
}

// The same compiled entry is refused twice: first whole, because it was compiled for the pixel
// stage and is offered as a vertex shader, then for its own stage with the last byte removed. Each
// refusal stores one problem and leaves the pointer empty.
TEST_F(GpuTest, ShaderEntriesAreCheckedBeforeTheHostCompilesThem)
{
    auto entry = shaders::compile_hlsl_shader("float4 main() : SV_Target { return 0; }", ShaderStage::pixel, 2);
    std::shared_ptr<Shader> made;
    EXPECT_EQ(device->create_shader(ShaderStage::vertex, entry, made), result::invalid_argument) << "other stage";
    entry.pop_back();
    EXPECT_EQ(device->create_shader(ShaderStage::pixel, entry, made), result::invalid_argument) << "cut short";
    EXPECT_FALSE(made);
    EXPECT_EQ(problems().size(), 2u);
    forget_problems();
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

TEST_F(GpuTest, DriverErrorsAreErrorsAndDriverNotesAreInformation)
{
    // The calls below go straight to OpenGL and bypass the device, so the host's drawing state is
    // entered first.
    context->begin_host_drawing();
    auto clear = reinterpret_cast<void (*)(unsigned)>(SDL_GL_GetProcAddress("glClear"));
    auto insert = reinterpret_cast<void (*)(unsigned, unsigned, unsigned, unsigned, int, const char*)>(
        SDL_GL_GetProcAddress("glDebugMessageInsert"));
    clear(0xFFFFFFFF); // no such buffer bits: an API error
    // The length of -1 tells OpenGL that the text ends at its zero byte.
    insert(0x8249 /* third party */, 0x8250 /* performance */, 1, 0x9147 /* medium */, -1, "a driver note");
    DebugQueue* queue = device->debug_queue();
    // The count is read right after the two calls, so driver messages must have reached the queue
    // by the time each call returns. It also requires that nothing else was stored.
    ASSERT_EQ(queue->stored_count(), 2u);
    DebugMessage error, note;
    ASSERT_EQ(queue->message(0, error), result::ok);
    ASSERT_EQ(queue->message(1, note), result::ok);
    EXPECT_EQ(error.severity, MessageSeverity::error);
    EXPECT_EQ(note.severity, MessageSeverity::information);
    EXPECT_EQ(note.description, "a driver note");
    // The note has severity information, which the fixture's problems leaves out, so the clear
    // alone is counted.
    EXPECT_EQ(problems().size(), 1u);
    forget_problems();
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

// The queue works without a device. One error and stored_limit - 1 notes fill it exactly; the late
// warning then has to push out a note, not the older error. The stored count stays at the limit,
// and filtering at warning leaves two messages with the error still at index 0.
TEST(GpuDebugQueue, AFullQueueDropsNotesBeforeProblems)
{
    DebugQueue queue;
    queue.add(MessageSeverity::error, "first error");
    for (std::size_t i = 1; i < DebugQueue::stored_limit; ++i)
        queue.add(MessageSeverity::information, "note");
    queue.add(MessageSeverity::warning, "late warning");
    EXPECT_EQ(queue.stored_count(), DebugQueue::stored_limit);
    queue.set_retrieval_limit(MessageSeverity::warning);
    ASSERT_EQ(queue.allowed_count(), 2u);
    DebugMessage m;
    ASSERT_EQ(queue.message(0, m), result::ok);
    EXPECT_EQ(m.description, "first error");
}

} // namespace
} // namespace qorn::test
