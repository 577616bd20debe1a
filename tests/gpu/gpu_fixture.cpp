/*
 * Gives GPU tests a debug device on an offscreen display, with helpers that create resources, draw
 * and read results back. A test typically makes a target, binds it, draws a fullscreen triangle
 * and reads the texels through a staging copy. The helpers share one device and its context, and
 * state set on the context stays until it is replaced. The debug queue ties the tests together:
 * problems still stored when a test ends make it fail, so a test that provokes one must clear it.
 */
#include "gpu_fixture.h"

#include "support/private_display.h"

#include <SDL3/SDL.h>

#include <cstring>

namespace qorn::test {

using namespace host::gpu;

void GpuTest::SetUp()
{
    ASSERT_TRUE(test::use_video_driver("offscreen"));
    DeviceOptions options;
    options.debug = true;
    ASSERT_EQ(Device::create(options, device), result::ok);
    context = &device->context();
    // The three ids give the corners (-1, 1), (3, 1) and (-1, -3): one triangle that covers the
    // whole viewport without a vertex buffer.
    fullscreen_vertex = shader(ShaderStage::vertex, R"(
float4 main(uint id : SV_VertexID) : SV_Position {
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
})");
}

// Runs even when SetUp stopped early, so the device may be null; problems allows for that. The
// shader is released before the device that made it.
void GpuTest::TearDown()
{
    // Work a test did not mean to be refused shows up as a stored problem.
    for (const std::string& problem : problems())
        ADD_FAILURE() << "debug message: " << problem;
    fullscreen_vertex.reset();
    device.reset();
}

std::shared_ptr<Shader> GpuTest::shader(ShaderStage stage, std::string_view hlsl)
{
    std::uint32_t kind = stage == ShaderStage::compute ? 40 : stage == ShaderStage::pixel ? 2 : 1;
    auto entry = shaders::compile_hlsl_shader(hlsl, stage, kind);
    std::shared_ptr<Shader> made;
    // On failure the latest stored problem is printed, which usually says more than the result
    // code; the caller then receives a null shader.
    EXPECT_EQ(device->create_shader(stage, entry, made), result::ok) << (problems().empty() ? "" : problems().back());
    return made;
}

std::shared_ptr<Texture> GpuTest::texture(const TextureDesc& desc, std::span<const InitialData> initial)
{
    std::shared_ptr<Texture> made;
    EXPECT_EQ(device->create_texture(desc, initial, made), result::ok);
    return made;
}

std::shared_ptr<Buffer> GpuTest::buffer(const BufferDesc& desc, const void* initial)
{
    std::shared_ptr<Buffer> made;
    EXPECT_EQ(device->create_buffer(desc, initial, made), result::ok);
    return made;
}

std::shared_ptr<Buffer> GpuTest::constants(const void* data, std::uint32_t size)
{
    BufferDesc d;
    // Rounds up to a multiple of 16: 20 bytes become 35 / 16 * 16 = 32. The zero-filled copy keeps
    // the upload from reading past the caller's data.
    d.byte_size = (size + 15) / 16 * 16;
    d.usage = Usage::default_usage;
    d.bind_flags = bind::constant_buffer;
    std::vector<std::uint8_t> padded(d.byte_size, 0);
    std::memcpy(padded.data(), data, size);
    return buffer(d, padded.data());
}

GpuTest::Target GpuTest::target(std::uint32_t width, std::uint32_t height, Format format, std::uint32_t samples)
{
    TextureDesc d;
    d.width = width;
    d.height = height;
    d.format = format;
    d.samples = samples;
    d.bind_flags = bind::render_target | bind::shader_resource;
    Target t;
    t.texture = texture(d);
    EXPECT_EQ(device->create_render_target_view(t.texture, nullptr, t.view), result::ok);
    return t;
}

// Sets the viewport to the full size of the target and the depth range to 0..1, so a test that
// wants another viewport must set it after this call.
void GpuTest::bind_target(const Target& t, std::shared_ptr<DepthStencilView> depth)
{
    context->set_render_targets(t.view, std::move(depth));
    const TextureDesc& d = t.texture->desc();
    context->set_viewport({0, 0, static_cast<float>(d.width), static_cast<float>(d.height), 0, 1});
}

// Returns one subresource as a 32-bit word per texel, row by row and slice by slice. The staging
// texture describes just that mip level, as a single level and layer, so the copy always goes to
// its subresource 0.
std::vector<std::uint32_t> GpuTest::read(Texture& source, std::uint32_t subresource)
{
    TextureDesc d = source.desc();
    // Subresources run through the levels of one layer before the next: with 2 levels, subresource
    // 3 is level 1 of layer 1.
    std::uint32_t mip = subresource % d.mip_levels;
    d.width = source.mip_width(mip);
    d.height = source.mip_height(mip);
    d.depth = source.mip_depth(mip);
    d.mip_levels = 1;
    d.array_size = 1;
    d.cube = false;
    d.samples = 1;
    d.usage = Usage::staging;
    d.bind_flags = 0;
    d.cpu_access_flags = cpu_access::read;
    d.generate_mips = false;
    auto staging = texture(d);
    context->copy_subresource_region(*staging, 0, 0, 0, 0, source, subresource, nullptr);
    MappedSubresource mapped;
    EXPECT_EQ(context->map(*staging, 0, MapKind::read, 0, mapped), result::ok);
    std::vector<std::uint32_t> texels;
    std::uint32_t unit = format_unit_bytes(d.format);
    for (std::uint32_t z = 0; z < d.depth; ++z)
        for (std::uint32_t y = 0; y < d.height; ++y)
            for (std::uint32_t x = 0; x < d.width; ++x) {
                const auto* at = static_cast<const std::uint8_t*>(mapped.data) + z * mapped.depth_pitch +
                                 y * mapped.row_pitch + x * unit;
                std::uint32_t value = 0;
                // Narrow texels are widened with zeros, so a 16-bit 0x8000 reads as 0x00008000. Of
                // wider ones the first four bytes are kept; read_float4 returns all four channels.
                std::memcpy(&value, at, std::min<std::uint32_t>(unit, 4));
                texels.push_back(value);
            }
    context->unmap(*staging, 0);
    return texels;
}

// Expects 16-byte texels and returns the first level and layer. The description keeps its size and
// format because copy_resource copies the whole texture.
std::vector<std::array<float, 4>> GpuTest::read_float4(Texture& source)
{
    TextureDesc d = source.desc();
    d.usage = Usage::staging;
    d.bind_flags = 0;
    d.cpu_access_flags = cpu_access::read;
    auto staging = texture(d);
    context->copy_resource(*staging, source);
    MappedSubresource mapped;
    EXPECT_EQ(context->map(*staging, 0, MapKind::read, 0, mapped), result::ok);
    std::vector<std::array<float, 4>> texels(static_cast<std::size_t>(d.width) * d.height);
    // Rows are copied one at a time because the mapped row pitch may be larger than the width
    // times 16 bytes.
    for (std::uint32_t y = 0; y < d.height; ++y)
        std::memcpy(texels.data() + static_cast<std::size_t>(y) * d.width,
                    static_cast<const std::uint8_t*>(mapped.data) + y * mapped.row_pitch, d.width * sizeof texels[0]);
    context->unmap(*staging, 0);
    return texels;
}

std::vector<std::uint8_t> GpuTest::read_buffer(Buffer& source)
{
    BufferDesc d;
    d.byte_size = source.desc().byte_size;
    d.usage = Usage::staging;
    d.cpu_access_flags = cpu_access::read;
    auto staging = buffer(d);
    context->copy_resource(*staging, source);
    MappedSubresource mapped;
    EXPECT_EQ(context->map(*staging, 0, MapKind::read, 0, mapped), result::ok);
    const auto* bytes = static_cast<const std::uint8_t*>(mapped.data);
    // The bytes are copied out before unmap, after which the mapped pointer must not be used.
    std::vector<std::uint8_t> out(bytes, bytes + d.byte_size);
    context->unmap(*staging, 0);
    return out;
}

// Replaces the input layout, topology and both shaders, and leaves targets, viewport, views and
// other state as the test set them. A target must therefore be bound first.
void GpuTest::draw_fullscreen(const std::shared_ptr<Shader>& pixel)
{
    context->set_input_layout(nullptr);
    context->set_topology(Topology::triangle_list);
    context->set_shader(ShaderStage::vertex, fullscreen_vertex);
    context->set_shader(ShaderStage::pixel, pixel);
    context->draw(3, 0);
}

void GpuTest::forget_problems()
{
    if (DebugQueue* queue = device->debug_queue())
        queue->clear();
}

// Lists stored warnings and errors without removing them. It goes through the retrieval filter, so
// a test that narrows the limit to errors also hides warnings from this list.
std::vector<std::string> GpuTest::problems() const
{
    std::vector<std::string> found;
    DebugQueue* queue = device ? device->debug_queue() : nullptr;
    if (!queue)
        return found;
    for (std::size_t i = 0; i < queue->allowed_count(); ++i) {
        DebugMessage m;
        // Severities are ordered from the most serious down, so this comparison keeps errors and
        // warnings and leaves out information.
        if (queue->message(i, m) == result::ok && m.severity <= MessageSeverity::warning)
            found.push_back(m.description);
    }
    return found;
}

} // namespace qorn::test
