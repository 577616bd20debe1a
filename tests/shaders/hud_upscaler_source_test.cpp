// The interface-art upscaler's compute programs: their texts by kind, and each program run on
// the GPU over a small image or tile against the CPU model of the same program, with float
// storage where the renderer keeps 16-bit floats so that the comparison is of the program.
#include "gpu/gpu_fixture.h"
#include "render/hud/layers.h"
#include "render/hud/upscaler.h"
#include "shaders/builtin_shaders.h"
#include "shaders/hud_upscaler_source.h"
#include "support/hud_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace qorn::test {
namespace {

using namespace host::gpu;

// Pins down the program texts for kinds 40 to 45 without running them. The fixture below binds
// buffers by slot and dispatches groups of eight by eight texels, so a change to the shared
// declarations or to the group size has to show up here first.
TEST(HudUpscalerSource, EveryKindStartsWithTheJobBufferAndOnlyTheLayersShareTheLayerBuffer)
{
    // The exact length catches an edit to the shared job text. Anyone who adds or removes a field
    // there has to change this number and the parameter structure together.
    EXPECT_EQ(std::string(shaders::hud_job_text()).size(), 137u);
    for (std::uint32_t kind = 40; kind <= 45; ++kind) {
        const std::string text = shaders::builtin_shader_source(kind);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix without scanning the whole text.
        EXPECT_EQ(text.rfind(shaders::hud_job_text(), 0), 0u) << kind;
        // Comparing two booleans checks both directions at once: kinds 42 and 43 must declare the
        // layer buffer, and the other four must not.
        EXPECT_EQ(text.find("\ncbuffer Layer:register(b1) {float4 weights[2304];float4 bias[4];float4 slope[4];"
                            "uint4 layer;};") != std::string::npos,
                  kind == 42 || kind == 43)
            << kind;
        EXPECT_NE(text.find("[numthreads(8,8,1)]"), std::string::npos) << kind;
        // A second request must build the same text again, so nothing in the builder may depend on
        // earlier calls.
        EXPECT_EQ(text, shaders::builtin_shader_source(kind));
    }
}

// Gives the same image for the same arguments, which the statistics test relies on when it builds
// its random image twice. Texels made transparent keep their random colour, so a program that
// forgets to weight colour by alpha gives a visibly different result.
FloatImage random_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed, float transparent_share = 0)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    FloatImage image(width, height);
    for (Vec4& texel : image.texels) {
        texel = {unit(random), unit(random), unit(random), unit(random)};
        // This draw happens even when the share is zero, so a seed gives the same colours whatever
        // the share. The values start at 0, so a share of 0 makes no texel transparent.
        if (unit(random) < transparent_share)
            texel[3] = 0;
    }
    return image;
}

// Sets up one set of network weights in two forms, plain floats for the CPU models and packed
// blocks for the GPU, and wraps the steps of a compute run: make textures and views, bind,
// dispatch, unbind, read back.
class HudShaderTest : public GpuTest {
protected:
    void SetUp() override
    {
        // The base fixture has to run first, because the helpers here use its device and context.
        GpuTest::SetUp();
        weight_bytes_ = synthetic_hud_weights(5);
        weights_ = hud_weight_floats(weight_bytes_);
        // Both forms come from the same bytes, so a difference between GPU and model cannot come
        // from the weights. The offsets passed along are what layer_block later uses to find a
        // layer's blocks.
        blocks_ = pack_hud_weights(weight_bytes_, first_block_);
    }

    std::shared_ptr<Shader> program(std::uint32_t kind)
    {
        return shader(ShaderStage::compute, shaders::builtin_shader_source(kind));
    }

    // Serves for inputs and outputs alike, hence both bind flags. The float format takes the
    // texels as they are, while the 8-bit format first packs each texel into one word.
    std::shared_ptr<Texture> image_texture(const FloatImage& image, Format format = Format::r32g32b32a32_float)
    {
        TextureDesc desc;
        desc.width = image.width;
        desc.height = image.height;
        desc.format = format;
        desc.bind_flags = bind::shader_resource | bind::unordered_access;
        std::vector<std::uint32_t> words;
        // The row pitch is in bytes: four floats make 16 bytes a texel, so a row of 6 texels is 96
        // bytes here and 24 bytes in the packed form below.
        InitialData data{image.texels.data(), image.width * 16, 0};
        if (format == Format::r8g8b8a8_unorm) {
            for (const Vec4& texel : image.texels)
                words.push_back(rgba8_of(texel));
            // The data now points into the packed words, which are declared outside this block so
            // that they still exist when the texture is created.
            data = {words.data(), image.width * 4, 0};
        }
        return texture(desc, std::span(&data, 1));
    }

    std::shared_ptr<ShaderView> view_of(const std::shared_ptr<Texture>& t)
    {
        std::shared_ptr<ShaderView> view;
        // A fatal assertion can only be used in a function returning void, so a failure is
        // recorded here and the caller goes on with whatever the view holds.
        EXPECT_EQ(device->create_shader_view(t, nullptr, view), result::ok);
        return view;
    }

    std::shared_ptr<UnorderedView> output_of(const std::shared_ptr<Texture>& t)
    {
        std::shared_ptr<UnorderedView> view;
        UnorderedViewDesc desc;
        // The view's dimension has to match how the program declares its output: the feature
        // arrays are written as texture arrays and the images as plain textures.
        desc.dimension = t->desc().array_size > 1 ? ViewDimension::texture2d_array : ViewDimension::texture2d;
        EXPECT_EQ(device->create_unordered_view(t, &desc, view), result::ok);
        return view;
    }

    // A float feature array of 128 slices; each map goes into the slot given, 16 slices each.
    std::shared_ptr<Texture> feature_array(std::uint32_t side,
                                           const std::vector<std::pair<std::uint32_t, const FeatureMap*>>& maps = {})
    {
        // Every texel starts at -9, a marker the tests look for afterwards to prove that a program
        // left a texel alone.
        std::vector<float> texels(static_cast<std::size_t>(side) * side * 4 * 128, -9.0f);
        // Channel c lies in slice slot * 16 + c / 4, component c % 4. With side 16, slot 1 and
        // channel 6 at (2, 3), that is slice 17, component 2, and float index ((17 * 16 + 3) * 16
        // + 2) * 4 + 2 = 17610. A map has to fit within the side and within 64 channels, or it
        // runs into its neighbours.
        for (const auto& [slot, map] : maps)
            for (std::int32_t y = 0; y < map->height; ++y)
                for (std::int32_t x = 0; x < map->width; ++x)
                    for (std::int32_t c = 0; c < map->channels; ++c)
                        texels[((static_cast<std::size_t>(slot * 16 + c / 4) * side + y) * side + x) * 4 + c % 4] =
                            map->at(x, y, c);
        std::vector<InitialData> slices(128);
        // The slices point into the local vector above, so the pointers are good only until this
        // function returns.
        for (std::size_t s = 0; s < 128; ++s)
            slices[s] = {texels.data() + s * side * side * 4, side * 16, 0};
        TextureDesc desc;
        desc.width = desc.height = side;
        desc.array_size = 128;
        desc.format = Format::r32g32b32a32_float;
        desc.bind_flags = bind::shader_resource | bind::unordered_access;
        return texture(desc, slices);
    }

    // Channel c of slot s at (x, y), read back from a feature array.
    std::function<float(std::uint32_t, std::int32_t, std::int32_t, std::int32_t)> features_of(Texture& array)
    {
        const std::uint32_t side = array.desc().width;
        // The returned function outlives this call and may be copied, so the values are held by a
        // shared pointer. They are a snapshot: a later dispatch into the array does not change
        // what the function returns.
        auto values = std::make_shared<std::vector<std::vector<std::uint32_t>>>();
        TextureDesc d = array.desc();
        for (std::uint32_t slice = 0; slice < 128; ++slice) {
            // A staging texture is readable by the CPU but cannot be bound to the pipeline, so the
            // bind flags copied from the array have to be cleared.
            d.usage = Usage::staging;
            d.bind_flags = 0;
            d.cpu_access_flags = cpu_access::read;
            d.array_size = 1;
            auto staging = texture(d);
            // The slice number serves as the source subresource index, which is right for an array
            // with a single mip level.
            context->copy_subresource_region(*staging, 0, 0, 0, 0, array, slice, nullptr);
            MappedSubresource mapped;
            EXPECT_EQ(context->map(*staging, 0, MapKind::read, 0, mapped), result::ok);
            std::vector<std::uint32_t> words(static_cast<std::size_t>(side) * side * 4);
            // Rows are copied one at a time because the mapped row pitch may be larger than the
            // side * 16 bytes of texels in a row.
            for (std::uint32_t y = 0; y < side; ++y)
                std::memcpy(words.data() + y * side * 4,
                            static_cast<const std::uint8_t*>(mapped.data) + y * mapped.row_pitch, side * 16);
            context->unmap(*staging, 0);
            values->push_back(std::move(words));
        }
        return [values, side](std::uint32_t slot, std::int32_t x, std::int32_t y, std::int32_t c) {
            float v;
            // Undoes the layout of feature_array and copies the bits, since the words hold floats.
            // The indices are not checked, so callers have to stay within the side and the 128
            // slices.
            std::memcpy(&v, &(*values)[slot * 16 + c / 4][(static_cast<std::size_t>(y) * side + x) * 4 + c % 4], 4);
            return v;
        };
    }

    std::shared_ptr<Buffer> job(const HudJobParameters& parameters)
    {
        return constants(&parameters, sizeof parameters);
    }

    // Makes the constant buffer for one group of a layer's output channels. The group has to be
    // below the layer's own number of blocks, otherwise the index lands in the next layer's
    // weights.
    std::shared_ptr<Buffer> layer_block(std::uint32_t layer, std::uint32_t group)
    {
        BufferDesc desc;
        desc.byte_size = sizeof(HudLayerBlock);
        desc.usage = Usage::immutable;
        desc.bind_flags = bind::constant_buffer;
        return buffer(desc, &blocks_[first_block_[layer] + group]);
    }

    // Runs one program and unbinds its views again. Buffers and inputs take slots in the order
    // given, starting at 0, so their order has to match the registers in the program. The counts
    // are thread groups, not texels: 2 by 2 covers 16 by 16 texels.
    void dispatch(std::uint32_t kind, std::vector<std::shared_ptr<Buffer>> buffers,
                  std::vector<std::shared_ptr<ShaderView>> inputs, std::shared_ptr<UnorderedView> output,
                  std::uint32_t x, std::uint32_t y, std::uint32_t z = 1)
    {
        context->set_shader(ShaderStage::compute, program(kind));
        context->set_constant_buffers(ShaderStage::compute, 0, buffers);
        context->set_shader_views(ShaderStage::compute, 0, inputs);
        context->set_unordered_views(0, std::span(&output, 1));
        context->dispatch(x, y, z);
        // Releasing the output lets the next step read the same texture; in Direct3D 11 a resource
        // cannot be bound for writing and reading at the same time.
        std::shared_ptr<UnorderedView> none;
        context->set_unordered_views(0, std::span(&none, 1));
        // The list of empty views is as long as the inputs, so each slot bound above is cleared
        // and none keeps a texture from an earlier run.
        std::vector<std::shared_ptr<ShaderView>> cleared(inputs.size());
        context->set_shader_views(ShaderStage::compute, 0, cleared);
    }

    // Brings both storage formats back to floats. Values from an 8-bit texture have been rounded
    // to steps of 1/255, which is why those tests allow a wider tolerance.
    FloatImage read_image(Texture& t)
    {
        FloatImage image(t.desc().width, t.desc().height);
        if (t.desc().format == Format::r8g8b8a8_unorm)
            return image_from_rgba8(image.width, image.height, read(t));
        image.texels = read_float4(t);
        return image;
    }

    std::vector<std::uint8_t> weight_bytes_;
    std::vector<float> weights_;
    std::vector<HudLayerBlock> blocks_;
    // Index into blocks_ of each layer's first block; the layer's further groups follow it
    // directly.
    std::array<std::uint32_t, hud_upscaler_layer_count> first_block_{};
};

HudJobParameters image_job(const FloatImage& image, std::uint32_t factor)
{
    // Zeroing the whole structure first leaves the tile fields at 0 for the programs that work on
    // a full image; the tile tests fill them in afterwards.
    HudJobParameters p{};
    p.image[0] = static_cast<std::int32_t>(image.width);
    p.image[1] = static_cast<std::int32_t>(image.height);
    p.factor = factor;
    return p;
}

TEST_F(HudShaderTest, StatisticsGiveTheLargestPremultipliedStepAndAnyTranslucency)
{
    // The image is 10 by 9, just over one group of eight on both axes, so the result has to
    // combine several groups, and threads past the edge must not add a step of their own.
    std::vector<std::uint32_t> edge(10 * 9, rgba(0, 0, 0, 255));
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 5; x < 10; ++x)
            edge[y * 10 + x] = rgba(255, 255, 255, 255);
    FloatImage almost_opaque = image_from_rgba8(10, 9, std::vector<std::uint32_t>(90, rgba(40, 90, 200, 255)));
    // The changed texel is the far corner, which only the last group reaches. Alpha drops by
    // 1/255, or 65535 / 255 = 257. The largest premultiplied colour step, from the blue of 200, is
    // about 202, so the expected 257 shows that alpha counts as a channel too.
    almost_opaque.at(9, 8)[3] = 254.0f / 255.0f;
    struct Case {
        const char* name;
        FloatImage image;
        std::array<std::uint32_t, 2> expected;
    } cases[] = {
        {"flat and opaque", image_from_rgba8(10, 9, std::vector<std::uint32_t>(90, rgba(40, 90, 200, 255))), {0, 0}},
        {"black to white", image_from_rgba8(10, 9, edge), {65535, 0}},
        {"one texel of 254/255", almost_opaque, {257, 1}},
        {"random", random_image(10, 9, 3), hud_statistics_model(random_image(10, 9, 3))},
    };
    BufferDesc desc;
    desc.byte_size = 8;
    desc.bind_flags = bind::unordered_access;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the three cases written by hand this checks the model itself before the GPU is
        // compared; the random case takes its expected pair from the model.
        EXPECT_EQ(hud_statistics_model(c.image), c.expected);
        auto statistics = buffer(desc);
        std::shared_ptr<UnorderedView> words;
        UnorderedViewDesc typed;
        typed.format = Format::r32_uint;
        typed.dimension = ViewDimension::buffer;
        typed.element_count = 2;
        ASSERT_EQ(device->create_unordered_view(statistics, &typed, words), result::ok);
        // The buffer is created without data, so both words need a known start; the flat image
        // expects them still to be zero afterwards.
        context->clear_unordered_uint(*words, {0, 0, 0, 0});
        dispatch(40, {job(image_job(c.image, 1))}, {view_of(image_texture(c.image))}, words, 2, 2);
        std::array<std::uint32_t, 2> got{};
        std::memcpy(got.data(), read_buffer(*statistics).data(), 8);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(HudShaderTest, SpreadCarriesVisibleColourIntoTransparentTexels)
{
    FloatImage image = random_image(9, 7, 8, 0.6f);
    // The centre texel has a colour but no alpha, and the loop below hides its neighbours as well.
    // A program that let invisible colour through would leave grey here instead of zero.
    image.at(4, 3) = {0.5f, 0.5f, 0.5f, 0};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            image.at(4 + dx, 3 + dy)[3] = 0; // nothing visible around (4, 3)
    auto out = image_texture(FloatImage(9, 7));
    dispatch(41, {job(image_job(image, 2))}, {view_of(image_texture(image))}, output_of(out), 2, 1);
    const FloatImage spread = read_image(*out);
    EXPECT_TRUE(images_near(spread, hud_spread_model(image), 1e-6f));
    // The comparison is exact, since with nothing visible nearby there is no colour to average and
    // the result has to be plain zeros.
    EXPECT_EQ(spread.at(4, 3), (Vec4{0, 0, 0, 0}));
}

TEST_F(HudShaderTest, FirstLayerConvolvesTheClampedImageWithZerosOutsideTheExtent)
{
    const FloatImage image = random_image(6, 5, 2);
    TileModel tile;
    tile.origin = {-3, -2};
    tile.interior = {4, 3};
    // The extent is 11 by 9, so the tile covers columns -3 to 7 and rows -2 to 6 of an image only
    // 6 by 5. It hangs over all four sides, which exercises the clamping on each of them.
    tile.extent = {tile.interior[0] + 7, tile.interior[1] + 6};
    for (std::uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        HudJobParameters p = image_job(image, 4);
        p.origin[0] = tile.origin[0];
        p.origin[1] = tile.origin[1];
        p.extent[0] = tile.extent[0];
        p.extent[1] = tile.extent[1];
        p.slots[0] = 2;
        p.mode = mode;
        // A fresh array for each mode brings the markers back, so the checks after the comparison
        // cannot pass on leftovers from the previous mode.
        auto array = feature_array(16);
        // Each run writes 16 of the layer's 64 channels with its own weight block, so four runs
        // are needed before the slot is complete.
        for (std::uint32_t group = 0; group < 4; ++group)
            dispatch(42, {job(p), layer_block(0, group)}, {view_of(image_texture(image))}, output_of(array), 2, 2);
        const FeatureMap model = hud_first_layer_model(image, tile, mode, weights_, false);
        auto gpu = features_of(*array);
        // The assertion is fatal, so a broken program reports its first wrong value and not up to
        // 11 * 9 * 64 = 6336 of them.
        for (std::int32_t y = 0; y < tile.extent[1]; ++y)
            for (std::int32_t x = 0; x < tile.extent[0]; ++x)
                for (std::int32_t c = 0; c < 64; ++c)
                    ASSERT_NEAR(gpu(2, x, y, c), model.at(x, y, c), 1e-5f) << x << "," << y << " channel " << c;
        // Column 11 lies inside the 16 columns that two groups cover, so the program itself has to
        // stop at the extent.
        EXPECT_EQ(gpu(2, tile.extent[0], 0, 0), -9.0f) << "nothing is written outside the extent";
        EXPECT_EQ(gpu(1, 0, 0, 0), -9.0f) << "nor into another slot";
    }
}

TEST_F(HudShaderTest, BodyLayerRunsEverySlotOfTheBatchWithItsOwnExtent)
{
    // Neither extent contains the other: the first is wider and the second taller. Mixing up the
    // two slots therefore gives wrong values or writes past an edge.
    const std::array<std::array<std::int32_t, 2>, 2> extents{{{13, 10}, {9, 12}}};
    std::vector<FeatureMap> inputs;
    std::mt19937 random(12);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (const auto& extent : extents) {
        FeatureMap map{extent[0], extent[1], 64, {}};
        map.values.resize(static_cast<std::size_t>(extent[0]) * extent[1] * 64);
        for (float& v : map.values)
            v = unit(random);
        inputs.push_back(std::move(map));
    }
    const std::uint32_t layer = 17; // the last: three groups, no activation
    auto source = feature_array(16, {{0, &inputs[0]}, {1, &inputs[1]}});
    auto destination = feature_array(16);
    HudBatchParameters batch{};
    for (std::size_t slot = 0; slot < extents.size(); ++slot) {
        batch.extents[slot][0] = extents[slot][0];
        batch.extents[slot][1] = extents[slot][1];
    }
    auto batch_buffer = constants(&batch, sizeof batch);
    // The third count is the number of slots, as each group is one deep. The job is left at zero,
    // and the sizes come from the batch buffer in slot 2.
    for (std::uint32_t group = 0; group < 3; ++group)
        dispatch(43, {job(HudJobParameters{}), layer_block(layer, group), batch_buffer}, {view_of(source)},
                 output_of(destination), 2, 2, 2);
    auto gpu = features_of(*destination);
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        const FeatureMap model = hud_body_layer_model(inputs[slot], layer, weights_, false);
        for (std::int32_t y = 0; y < model.height; ++y)
            for (std::int32_t x = 0; x < model.width; ++x)
                for (std::int32_t c = 0; c < 48; ++c)
                    ASSERT_NEAR(gpu(slot, x, y, c), model.at(x, y, c), 1e-4f)
                        << slot << ": " << x << "," << y << " " << c;
        // Column 13 for the first slot and 9 for the second. Column 9 is inside the first slot's
        // extent, so this fails if one extent is used for both.
        EXPECT_EQ(gpu(slot, model.width, 0, 0), -9.0f);
    }
    EXPECT_EQ(gpu(0, 0, 0, 48), -9.0f) << "the last layer writes 48 channels";
}

TEST_F(HudShaderTest, OutputShufflesAddsTheImageAndReducesByCoveredArea)
{
    const FloatImage source = random_image(7, 6, 21, 0.3f);
    const FloatImage colour = random_image(7, 6, 22);
    TileModel tile;
    tile.origin = {-12 + 2, -12 + 1};
    tile.interior = {5, 4};
    // The halo of 12 on each side makes the extent 29 by 28. The interior starts at origin + 12 =
    // (2, 1) and covers columns 2 to 6 and rows 1 to 4 of the 7 by 6 image.
    tile.extent = {tile.interior[0] + 24, tile.interior[1] + 24};
    std::mt19937 random(23);
    std::uniform_real_distribution<float> residual(-0.6f, 0.6f);
    FeatureMap net{tile.extent[0], tile.extent[1], 48, {}}, alpha_net = net;
    net.values.resize(static_cast<std::size_t>(tile.extent[0]) * tile.extent[1] * 48);
    // The second map was copied while still empty, so it needs a resize of its own.
    alpha_net.values.resize(net.values.size());
    for (float& v : net.values)
        v = residual(random);
    for (float& v : alpha_net.values)
        v = residual(random) - 0.4f; // alpha near zero in places: the plain colour mean
    for (std::uint32_t factor : {2u, 3u, 4u})
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "factor " << factor << (alpha ? " with alpha" : ""));
            const std::uint32_t colour_slot = 3, alpha_slot = 4;
            auto array = feature_array(32, {{colour_slot, &net}, {alpha_slot, &alpha_net}});
            // The output starts with a known colour and the model starts from a copy of it, so
            // texels outside the tile's interior have to come through unchanged.
            FloatImage marked(7 * factor, 6 * factor);
            for (Vec4& texel : marked.texels)
                texel = {0.25f, 0.5f, 0.75f, 1};
            auto out = image_texture(marked, Format::r8g8b8a8_unorm);
            HudJobParameters p = image_job(source, factor);
            for (int axis = 0; axis < 2; ++axis) {
                p.origin[axis] = tile.origin[axis];
                p.extent[axis] = tile.extent[axis];
                p.halo[axis] = 12;
                p.interior[axis] = tile.interior[axis];
                // The tile's corner in the output skips the halo and is scaled: at factor 3 the
                // interior's start of (2, 1) becomes (6, 3).
                p.target[axis] = static_cast<std::int32_t>(factor) * (tile.origin[axis] + 12);
            }
            p.slots[0] = colour_slot;
            p.slots[1] = alpha_slot;
            p.mode = alpha ? 1 : 0;
            // The inputs are bound in the order the program reads them: the colour image, the
            // source image, then the network's results. Three groups cover 24 texels, enough for
            // the 5 * 4 = 20 columns of the largest interior.
            dispatch(44, {job(p)}, {view_of(image_texture(colour)), view_of(image_texture(source)), view_of(array)},
                     output_of(out), 3, 3);
            FloatImage model = marked;
            hud_output_model(model, colour, source, net, alpha ? &alpha_net : nullptr, tile, factor);
            // One and a half steps of 8 bits leaves room for a value rounded the other way, and
            // for the marker, whose 0.25 is stored as 64/255.
            EXPECT_TRUE(images_near(read_image(*out), model, 1.5f / 255.0f));
        }
}

TEST_F(HudShaderTest, FallbackIsTheClampedPremultipliedCatmullRom)
{
    const FloatImage image = random_image(6, 5, 31, 0.4f);
    for (std::uint32_t factor : {2u, 3u, 4u}) {
        SCOPED_TRACE(factor);
        auto out = image_texture(FloatImage(6 * factor, 5 * factor), Format::r8g8b8a8_unorm);
        // Three groups cover exactly the 24 columns of the largest case, 6 * 4.
        dispatch(45, {job(image_job(image, factor))}, {view_of(image_texture(image))}, output_of(out), 3, 3);
        EXPECT_TRUE(images_near(read_image(*out), hud_catmull_rom_model(image, factor), 1.5f / 255.0f));
    }
    // With one texel each clamped read returns that texel, so any filter whose weights add up to
    // one has to repeat it. This also tests an image smaller than the filter.
    FloatImage single(1, 1);
    single.at(0, 0) = {0.2f, 0.6f, 0.4f, 0.5f};
    auto out = image_texture(FloatImage(2, 2), Format::r8g8b8a8_unorm);
    dispatch(45, {job(image_job(single, 2))}, {view_of(image_texture(single))}, output_of(out), 1, 1);
    FloatImage repeated(2, 2);
    repeated.texels.assign(4, single.at(0, 0));
    // Only storage rounding is left here: 0.5 falls between 127 and 128 and is off by half a step.
    EXPECT_TRUE(images_near(read_image(*out), repeated, 1.0f / 255.0f));
}

} // namespace
} // namespace qorn::test
