// Compute: read-write textures and typed buffers, structured buffers, group-shared memory,
// atomics, read-write view clears, and the ordering of a dispatch's writes before later work.
#include "gpu_fixture.h"

#include <cstring>

namespace qorn::test {
namespace {

using namespace host::gpu;

// The first barrier makes sure that widest is reset before any thread raises it, the second that
// all 64 threads have raised it before one reads it. Without them a row could hold less than the
// group's maximum, 7.
constexpr const char* kernel = R"(
RWTexture2D<float4> image : register(u0);
RWBuffer<uint> counts : register(u1);
RWStructuredBuffer<uint> rows : register(u2);
StructuredBuffer<float4> palette : register(t0);
Buffer<uint> bias : register(t1);
groupshared uint widest;
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID, uint index : SV_GroupIndex) {
    if (index == 0) widest = 0;
    GroupMemoryBarrierWithGroupSync();
    InterlockedMax(widest, id.x);
    GroupMemoryBarrierWithGroupSync();
    image[id.xy] = palette[id.x % 4];
    InterlockedMax(counts[0], id.x * 100 + id.y + bias[0]);
    InterlockedAdd(counts[1], 1);
    if (id.x == 0) rows[id.y] = widest * 10 + id.y;
})";

TEST_F(GpuTest, DispatchWritesViewsAndAtomicsThatLaterWorkSees)
{
    auto cs = shader(ShaderStage::compute, kernel);
    ASSERT_TRUE(cs);
    // The group size has to survive compilation, since a single dispatched group must cover the
    // whole 8 by 8 image.
    EXPECT_EQ(cs->code().group_size, (std::array<std::uint32_t, 3>{8, 8, 1}));

    TextureDesc td;
    td.width = td.height = 8;
    td.format = Format::r8g8b8a8_unorm;
    td.bind_flags = bind::unordered_access | bind::shader_resource;
    auto image = texture(td);
    BufferDesc counts_desc;
    counts_desc.byte_size = 8;
    counts_desc.bind_flags = bind::unordered_access;
    auto counts = buffer(counts_desc);
    BufferDesc rows_desc;
    rows_desc.byte_size = 32;
    rows_desc.bind_flags = bind::unordered_access;
    // The stride makes this a structured buffer of eight uints, one for each row of the image.
    rows_desc.structure_stride = 4;
    auto rows = buffer(rows_desc);
    const float palette_data[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
    BufferDesc palette_desc;
    palette_desc.byte_size = sizeof palette_data;
    palette_desc.usage = Usage::immutable;
    palette_desc.bind_flags = bind::shader_resource;
    palette_desc.structure_stride = 16;
    auto palette = buffer(palette_desc, palette_data);
    const std::uint32_t bias_data[4] = {1000, 0, 0, 0};
    BufferDesc bias_desc;
    bias_desc.byte_size = 16;
    bias_desc.usage = Usage::immutable;
    bias_desc.bind_flags = bind::shader_resource;
    auto bias = buffer(bias_desc, bias_data);

    // The position in the array is the register number: image u0, counts u1, rows u2. The order
    // must follow the kernel's declarations.
    std::shared_ptr<UnorderedView> views[3];
    ASSERT_EQ(device->create_unordered_view(image, nullptr, views[0]), result::ok);
    // The counts buffer has no element format of its own, so its view must name one. The rows
    // buffer is described by its stride and needs no description.
    UnorderedViewDesc typed;
    typed.format = Format::r32_uint;
    ASSERT_EQ(device->create_unordered_view(counts, &typed, views[1]), result::ok);
    ASSERT_EQ(device->create_unordered_view(rows, nullptr, views[2]), result::ok);
    std::shared_ptr<ShaderView> inputs[2];
    ASSERT_EQ(device->create_shader_view(palette, nullptr, inputs[0]), result::ok);
    ShaderViewDesc bias_view;
    bias_view.format = Format::r32_uint;
    ASSERT_EQ(device->create_shader_view(bias, &bias_view, inputs[1]), result::ok);

    // Starting from 3 and not from 0 shows that the clear reached the buffer before the dispatch:
    // the 64 increments end at 67.
    context->clear_unordered_uint(*views[1], {3, 3, 3, 3});
    context->set_shader(ShaderStage::compute, cs);
    context->set_unordered_views(0, views);
    context->set_shader_views(ShaderStage::compute, 0, inputs);
    context->dispatch(1, 1, 1);

    auto count_bytes = read_buffer(*counts);
    std::uint32_t count_values[2];
    std::memcpy(count_values, count_bytes.data(), 8);
    // The largest candidate comes from the thread at (7, 7): 7 * 100 + 7 + 1000 = 1707, where the
    // 1000 is read from the typed bias buffer.
    EXPECT_EQ(count_values[0], 1707u);
    EXPECT_EQ(count_values[1], 67u);
    auto row_bytes = read_buffer(*rows);
    std::uint32_t row_values[8];
    std::memcpy(row_values, row_bytes.data(), 32);
    for (std::uint32_t y = 0; y < 8; ++y)
        EXPECT_EQ(row_values[y], 70 + y);

    // A draw right after the dispatch samples what it wrote.
    std::shared_ptr<ShaderView> written;
    ASSERT_EQ(device->create_shader_view(image, nullptr, written), result::ok);
    Target t = target(8, 8);
    bind_target(t);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&written, 1));
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2D image : register(t0);
float4 main(float4 p : SV_Position) : SV_Target { return image.Load(int3(p.xy, 0)); })"));
    auto texels = read(*t.texture);
    const std::uint32_t expected[4] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255), 0xFFFFFFFF};
    // The kernel picks the palette entry by x % 4. The image is 8 wide, a multiple of 4, so the
    // running index i gives the same remainder as x.
    for (std::uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(texels[i], expected[i % 4]) << i;
}

// One dispatch writes all four slices through a single array view, and a draw then reads them
// back, turning the slice number into the column of a 4 by 1 target.
TEST_F(GpuTest, ArrayTextureWrittenBySliceAndReadWhole)
{
    auto cs = shader(ShaderStage::compute, R"(
RWTexture2DArray<float4> layers : register(u0);
[numthreads(2, 2, 1)]
void main(uint3 id : SV_DispatchThreadID) { layers[id] = float4(id.z * 0.25, 0, 0, 1); })");
    TextureDesc td;
    td.width = td.height = 2;
    td.array_size = 4;
    td.format = Format::r16g16b16a16_float;
    td.bind_flags = bind::unordered_access | bind::shader_resource;
    auto layers = texture(td);
    std::shared_ptr<UnorderedView> view;
    UnorderedViewDesc all;
    // The view is described as an array because the shader declares one and addresses the slice
    // with the third coordinate.
    all.dimension = ViewDimension::texture2d_array;
    ASSERT_EQ(device->create_unordered_view(layers, &all, view), result::ok);
    context->set_shader(ShaderStage::compute, cs);
    context->set_unordered_views(0, std::span(&view, 1));
    // With a group depth of 1, four groups along z give id.z the values 0 to 3, one group for each
    // slice.
    context->dispatch(1, 1, 4);
    std::shared_ptr<ShaderView> whole;
    ASSERT_EQ(device->create_shader_view(layers, nullptr, whole), result::ok);
    // Binding an empty view takes the texture off the compute slot before the pixel shader reads
    // it.
    std::shared_ptr<UnorderedView> none;
    context->set_unordered_views(0, std::span(&none, 1));
    Target t = target(4, 1);
    bind_target(t);
    context->set_shader_views(ShaderStage::pixel, 0, std::span(&whole, 1));
    // SV_Position lies at pixel centres, so 0.5 to 3.5 are cut to the slices 0 to 3; the last
    // coordinate is the mip level.
    draw_fullscreen(shader(ShaderStage::pixel, R"(
Texture2DArray<float4> layers : register(t0);
float4 main(float4 p : SV_Position) : SV_Target { return layers.Load(int4(1, 1, p.x, 0)); })"));
    auto out = read(*t.texture);
    // The slices hold 0, 0.25, 0.5 and 0.75, or about 0, 64, 128 and 191 as bytes. The last is one
    // below 3 * 64, hence the tolerance.
    for (std::uint32_t slice = 0; slice < 4; ++slice)
        EXPECT_NEAR(static_cast<int>(out[slice] & 0xFF), static_cast<int>(slice * 64), 1);
}

} // namespace
} // namespace qorn::test

namespace qorn::test {
namespace {

using namespace host::gpu;

TEST_F(GpuTest, ConstantBuffersAboveSixteenKilobytesReachTheShader)
{
    // 2,313 vectors (37,008 bytes), the size of one layer of weights.
    std::vector<float> weights(2313 * 4);
    // The repeat length of 97 shares no factor with the vector size, so a read that wrapped at 16
    // KB would show: vector 2312 starts with 33, while vector 264, where it would land, starts
    // with 86.
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = static_cast<float>(i % 97);
    BufferDesc d;
    d.byte_size = static_cast<std::uint32_t>(weights.size() * 4);
    d.usage = Usage::immutable;
    d.bind_flags = bind::constant_buffer;
    auto layer = buffer(d, weights.data());
    BufferDesc out_desc;
    out_desc.byte_size = 16;
    out_desc.bind_flags = bind::unordered_access;
    out_desc.structure_stride = 16;
    auto out = buffer(out_desc);
    std::shared_ptr<UnorderedView> view;
    ASSERT_EQ(device->create_unordered_view(out, nullptr, view), result::ok);
    // The shader copies only the last vector, the one furthest past the 16 KB mark.
    context->set_shader(ShaderStage::compute, shader(ShaderStage::compute, R"(
cbuffer Layer : register(b1) { float4 weights[2313]; };
RWStructuredBuffer<float4> result : register(u0);
[numthreads(1, 1, 1)] void main() { result[0] = weights[2312]; })"));
    // The start slot is 1 because the shader declares the buffer at b1.
    context->set_constant_buffers(ShaderStage::compute, 1, std::span(&layer, 1));
    context->set_unordered_views(0, std::span(&view, 1));
    context->dispatch(1, 1, 1);
    auto bytes = read_buffer(*out);
    float last[4];
    std::memcpy(last, bytes.data(), 16);
    // The weights are small whole numbers that a float holds exactly, so they can be compared
    // without a tolerance.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(last[i], weights[2312 * 4 + i]);
}

} // namespace
} // namespace qorn::test
