// The register-combiner pixel shaders: their texts by kind, and each kind drawn on the GPU
// against the CPU model of the same pipeline for tables of combiner words.
#include "gpu/gpu_fixture.h"
#include "render/combiners.h"
#include "shaders/combiner_source.h"
#include "support/combiner_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace qorn::test {
namespace {

using namespace host::gpu;
using render::CombinerState;
using render::Factors;
using render::FactorsContext;
using shaders::combiner_shader_source;
using shaders::combiner_shader_text;
using shaders::simple_combiner_source;

// The kind number carries the stage count: kind 7 has no general stage and kind 15 has eight, so
// the count is the kind minus 7. The define has to precede the shared text, which is the same for
// each of these kinds. compare_with_model() relies on the same subtraction.
TEST(CombinerSource, EachStageCountDefinesItselfBeforeTheSharedText)
{
    EXPECT_EQ(combiner_shader_source(7), "#define COMBINER_COUNT 0\n" + std::string(combiner_shader_text()));
    EXPECT_EQ(combiner_shader_source(15), "#define COMBINER_COUNT 8\n" + std::string(combiner_shader_text()));
    EXPECT_EQ(combiner_shader_text().substr(0, 10), "\nstruct P ");
    // Two calls for one kind have to give equal text, so building a source leaves nothing behind
    // that changes the next one.
    EXPECT_EQ(combiner_shader_source(11), combiner_shader_source(11));
}

TEST(CombinerSource, ReducedKindsKeepTheDeclarationsAndAddOneEntryPoint)
{
    const std::string_view full = combiner_shader_text();
    // The shared part ends just before "struct R". Moving a helper that the reduced shaders call
    // to a place after that struct would drop it from their sources, which is why finish() and
    // sample2d() are looked for here.
    const std::string shared(full.substr(0, full.find("struct R")));
    EXPECT_NE(shared.find("float4 finish("), std::string::npos);
    EXPECT_NE(shared.find("float4 sample2d("), std::string::npos);
    // Compared as a whole because the choice inside matters: a non-zero low byte of controls.x
    // saturates the colour, while zero cuts off negative values only and lets values above 1
    // through. DocumentedValuesComeOutAsStated draws both branches.
    EXPECT_EQ(simple_combiner_source(25),
              shared + "float4 main(P p):SV_Target {return finish((controls.x&255)?saturate(p.c):max(p.c,0));}");
    // The kill looks at the texel's own alpha, before it is multiplied by the vertex colour, so a
    // vertex alpha of zero alone discards nothing here.
    EXPECT_EQ(simple_combiner_source(27),
              shared + "float4 main(P p):SV_Target {float4 t=cube0.Sample(sm0,p.t0.xyz);if(stages[0].w && t.a==0) "
                       "discard;return finish(saturate(max(p.c,0)*t));}");
    // The division by w comes before the clamp, so the bounds apply to the projected coordinate.
    // Clamping first would give another texel wherever w is not 1.
    EXPECT_NE(simple_combiner_source(26).find("float4 t=sample2d(tx0,sm0,bounded_samples.x?clamp(p.t0.xy/p.t0.w,"
                                              "sample_bounds[0].xy,sample_bounds[0].zw):p.t0.xy/p.t0.w,gaussian_scale.x);"),
              std::string::npos);
    // The volume coordinate is divided by w as the 2D one is; the cube of kind 27 uses its three
    // values undivided, as only their direction counts.
    EXPECT_NE(simple_combiner_source(28).find("float4 t=vol0.Sample(sm0,p.t0.xyz/p.t0.w);"), std::string::npos);
}

// Register codes and word builders in the hardware's layout.
enum Register : std::uint32_t {
    // Codes 6 and 7 have no name here, and the random programs leave them out as well.
    zero = 0,
    constant0 = 1,
    constant1 = 2,
    fog = 3,
    v0 = 4,
    v1 = 5,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    t3 = 11,
    r0 = 12,
    r1 = 13,
    // This code and the next are read by final words only. The random programs keep both out of
    // the general stages' operands, and no test writes to them.
    spare_sum = 14,
    product_ef = 15,
};
// Passes a register's value on with its sign. It is the default of in(), so an operand without an
// explicit mapping can be negative.
constexpr std::uint32_t signed_identity = 6;
constexpr std::uint32_t unsigned_invert = 1;

// Packs one operand byte: the register in bits 0 to 3, the replicate flag in bit 4, the mapping in
// bits 5 to 7. For example in(v0) is 4 | 6 << 5 = 0xC4, and in(v1, 6, true) is 0xD5. In an alpha
// word an operand without the replicate flag reads the register's blue, not its alpha.
constexpr std::uint32_t in(std::uint32_t code, std::uint32_t mapping = signed_identity, bool replicate = false)
{
    return code | (replicate ? 0x10u : 0u) | (mapping << 5);
}
// There is no register that holds 1, so the zero register is inverted: 1 - 0. Multiplying by it
// carries the other operand through a product unchanged.
constexpr std::uint32_t one = in(zero, unsigned_invert);
// Places A in the top byte and D in the lowest. In a general stage A is multiplied by B and C by
// D, so leaving out the last two makes the second product zero. In the second final word the bytes
// are E, F, G and the flags, which is why flags can be joined to the result with an OR.
constexpr std::uint32_t inputs(std::uint32_t a, std::uint32_t b, std::uint32_t c = 0, std::uint32_t d = 0)
{
    return a << 24 | b << 16 | c << 8 | d;
}
// Takes the CD destination first, though the AB product is written first in inputs(). outputs(r1,
// r0) is 0xCD: CD goes to r1 and AB to r0. A destination of 0 drops that result. In the flags,
// bits 0 and 1 ask for dot products, bit 2 for the multiplexer, bits 3 to 5 hold the output
// mapping, and bits 6 and 7 copy a product's blue into alpha.
constexpr std::uint32_t outputs(std::uint32_t cd, std::uint32_t ab, std::uint32_t sum = 0, std::uint32_t flags = 0)
{
    return cd | ab << 4 | sum << 8 | flags << 12;
}
// Final words that show the rgb of one register (as D) and the alpha of another (as G).
void show(CombinerState& s, std::uint32_t rgb, std::uint32_t alpha)
{
    // The final colour is A * B + (1 - A) * C + D. With A, B and C at zero only D is left. The
    // alpha operand needs the replicate flag, or G would take the register's blue.
    s.final_words = {inputs(in(zero, 0), zero, in(zero, 0), in(rgb)), inputs(zero, zero, in(alpha, signed_identity, true))};
}

// One case fills the target exactly: 8 * 4 = 32 pixels, one point each. run_cases() and
// draw_state() size their lists from these values, and draw() places its points by them.
constexpr std::uint32_t width = 8, height = 4;

// One seeded engine feeds a whole run, so a run repeats with the same standard library. The number
// of draws taken before a value decides that value: an extra draw early on shifts everything after
// it. The distributions may give other numbers for the same seed under another library.
struct Random {
    std::mt19937 engine;
    explicit Random(std::uint32_t seed) : engine(seed) {}
    float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(engine); }
    // Gives 0 to n - 1, as the distribution includes both ends. n must be at least 1, since 0 - 1
    // wraps round to the largest unsigned value.
    std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine); }
    template <class T, std::size_t N>
    T pick(const T (&values)[N]) { return values[below(N)]; }
};

// Colours sometimes take values the pipeline treats specially: the ends of the unit range,
// the middle of the alpha test's scale, its reference and its neighbours.
float colour_channel(Random& random)
{
    // 128 / 255 is the reference that the alpha test cases use, and 127 and 129 are the steps on
    // either side. Random values alone would seldom land on them, and the equal and just-off
    // comparisons would go untested.
    static constexpr float special[] = {0.0f, 1.0f, 0.5f, 128 / 255.0f, 127 / 255.0f, 129 / 255.0f, -0.25f};
    // One channel in four takes a special value. The others reach from -0.5 to 1.5, beyond both
    // ends of the unit range, so that clamps have something to cut.
    return random.below(4) == 0 ? random.pick(special) : random.uniform(-0.5f, 1.5f);
}

PixelInputs random_pixel(Random& random)
{
    PixelInputs p;
    for (float& x : p.c)
        x = colour_channel(random);
    for (float& x : p.s)
        x = colour_channel(random);
    // The fourth value is kept between 0.75 and 1.25 because projective stages divide by it: far
    // enough from 1 for a missing division to show, never near zero. The first two go a little
    // past the image on both sides, so addressing outside 0 to 1 is drawn too.
    for (Vec4& t : p.t)
        t = {random.uniform(-0.3f, 1.3f), random.uniform(-0.3f, 1.3f), random.uniform(-1.0f, 1.0f),
             random.uniform(0.75f, 1.25f)};
    p.fog = random.uniform(-0.5f, 1.5f);
    return p;
}

// Texel bytes of the textures bound to every stage; the model reads the same values.
struct TextureBytes {
    // A texel is one 32-bit value with red in the lowest byte and alpha in the highest, matching
    // the r8g8b8a8 format that bind_textures() declares.
    std::array<std::vector<std::uint32_t>, 4> images;  // 4 x 4
    std::array<std::vector<std::uint32_t>, 4> cubes;   // six 2 x 2 faces
    std::array<std::vector<std::uint32_t>, 4> volumes; // 2 x 2 x 2
};
constexpr std::uint32_t image_size = 4, cube_size = 2, volume_size = 2;

TextureBytes random_textures(Random& random)
{
    TextureBytes bytes;
    // A random alpha byte is zero only once in 256, so a quarter of the texels have theirs
    // cleared. Without that the alpha kill cases would hardly discard a pixel.
    auto texel = [&random] {
        std::uint32_t value = random.engine();
        return random.below(4) == 0 ? value & 0x00FFFFFF : value; // some fully transparent texels
    };
    for (std::size_t n = 0; n < 4; ++n) {
        bytes.images[n].resize(image_size * image_size);
        // The faces lie one after another, four texels each, 24 in all. model_textures() and
        // bind_textures() both find a face by this order.
        bytes.cubes[n].resize(6 * cube_size * cube_size);
        bytes.volumes[n].resize(volume_size * volume_size * volume_size);
        for (auto* list : {&bytes.images[n], &bytes.cubes[n], &bytes.volumes[n]})
            for (std::uint32_t& t : *list)
                t = texel();
    }
    return bytes;
}

// Turns the same bytes that the GPU gets into the model's float texels, so a difference between
// drawing and model cannot come from different texture contents.
CombinerTextures model_textures(const TextureBytes& bytes)
{
    CombinerTextures textures;
    auto texels = [](const std::vector<std::uint32_t>& list, std::size_t first, std::size_t count) {
        std::vector<Vec4> out;
        for (std::size_t i = first; i < first + count; ++i)
            out.push_back(unorm_texel(list[i]));
        return out;
    };
    for (std::size_t n = 0; n < 4; ++n) {
        textures.images[n] = {image_size, image_size, 1, texels(bytes.images[n], 0, image_size * image_size)};
        textures.cubes[n].size = cube_size;
        // Face 3, for example, covers texels 12 to 15: 3 * 2 * 2 is its start and 2 * 2 its
        // length.
        for (std::size_t face = 0; face < 6; ++face)
            textures.cubes[n].faces[face] = texels(bytes.cubes[n], face * cube_size * cube_size, cube_size * cube_size);
        textures.volumes[n] = {volume_size, volume_size, volume_size, texels(bytes.volumes[n], 0, bytes.volumes[n].size())};
    }
    return textures;
}

std::string describe(const std::optional<Vec4>& v)
{
    // An empty value stands for a pixel that the shader or the model discarded, and the message
    // has to tell that apart from a drawn zero.
    if (!v)
        return "discarded";
    return "(" + std::to_string((*v)[0]) + ", " + std::to_string((*v)[1]) + ", " + std::to_string((*v)[2]) + ", " +
           std::to_string((*v)[3]) + ")";
}

// A state whose words are all valid and whose factors differ per stage.
CombinerState base_state(Random& random)
{
    CombinerState s;
    // Any 32-bit value will do as a factor, so raw engine output is used. The stage words stay as
    // CombinerState sets them until a case fills in its own.
    for (auto* list : {&s.factor0, &s.factor1})
        for (std::uint32_t& f : *list)
            f = random.engine();
    for (std::uint32_t& f : s.final_factors)
        f = random.engine();
    s.fog_colour = random.engine();
    return s;
}

// The target is cleared to this value in all four channels, and read_pixels() takes a pixel that
// still holds it for a discarded one. It therefore has to be a value that no tested shader writes
// to all channels, and one that a float stores exactly.
constexpr float discarded_marker = -7.0f;

// Draws one point per pixel of a float target, each carrying one pixel's inputs unchanged,
// with the kind's pixel shader, and reads the target back.
class CombinerDraw : public GpuTest {
protected:
    struct Case {
        std::string name;
        std::uint32_t kind;
        // Gets the state from base_state(), with its random factors already in place, and changes
        // only what the case is about.
        std::function<void(CombinerState&)> setup;
        // Goes into pack_factors() next to the state: the resolution scale, and which stages
        // sample a render target. Most cases leave it at its defaults.
        FactorsContext context{};
        // Inputs of particular pixels, set after the random ones are drawn.
        std::function<void(std::vector<PixelInputs>&)> pixels{};
    };

    void SetUp() override
    {
        // The base fixture goes first, because the calls below work through the device it holds.
        GpuTest::SetUp();
        // Hands each vertex value on untouched. Its output struct has to agree with the input of
        // the pixel shaders, whose main takes a P as well.
        passthrough_ = shader(ShaderStage::vertex, R"(
struct V { float4 p:POSITION; float4 c:COLOR0; float4 s:COLOR1; float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3; float fog:TEXCOORD4; };
struct P { float4 p:SV_Position; float4 c:COLOR0; float4 s:COLOR1; float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3; float fog:TEXCOORD4; };
P main(V v) { P o; o.p=v.p; o.c=v.c; o.s=v.s; o.t0=v.t0; o.t1=v.t1; o.t2=v.t2; o.t3=v.t3; o.fog=v.fog; return o; })");
        // The offsets follow the order in which draw() appends its floats: seven groups of four at
        // 16 bytes each, then the fog at 112. A vertex is 116 bytes long, which is the stride of
        // 29 floats set there. Change these three places together.
        const InputElement elements[] = {
            {"POSITION", 0, Format::r32g32b32a32_float, 0, 0},  {"COLOR", 0, Format::r32g32b32a32_float, 0, 16},
            {"COLOR", 1, Format::r32g32b32a32_float, 0, 32},    {"TEXCOORD", 0, Format::r32g32b32a32_float, 0, 48},
            {"TEXCOORD", 1, Format::r32g32b32a32_float, 0, 64}, {"TEXCOORD", 2, Format::r32g32b32a32_float, 0, 80},
            {"TEXCOORD", 3, Format::r32g32b32a32_float, 0, 96}, {"TEXCOORD", 4, Format::r32_float, 0, 112},
        };
        ASSERT_EQ(device->create_input_layout(elements, *passthrough_, layout_), result::ok);
        SamplerDesc point;
        // Point filtering returns single texels unblended, so a result does not depend on how
        // precisely the GPU interpolates between neighbours.
        point.filter = Filter::min_mag_mip_point;
        ASSERT_EQ(device->create_sampler_state(point, sampler_), result::ok);
        // A float format keeps negative results, results above 1 and the marker of discarded
        // pixels. A normalised format would clamp all three.
        target_ = target(width, height, Format::r32g32b32a32_float);
    }

    void TearDown() override
    {
        // Everything made on the device is let go before the base fixture is torn down. Left to
        // the destructor, these members would outlive that call.
        shaders_.clear();
        passthrough_.reset();
        layout_.reset();
        sampler_.reset();
        target_ = {};
        GpuTest::TearDown();
    }

    std::shared_ptr<Shader> kind_shader(std::uint32_t kind)
    {
        // Each kind is compiled once per test and then reused, since many cases share a kind. The
        // map belongs to the fixture object, which GoogleTest makes anew for each test. An entry
        // that is still null is tried again at the next request.
        auto& made = shaders_[kind];
        // Kinds up to 15 are the ones with general stages; any higher number goes to the reduced
        // sources.
        if (!made)
            made = shader(ShaderStage::pixel, kind <= 15 ? combiner_shader_source(kind) : simple_combiner_source(kind));
        return made;
    }

    std::shared_ptr<ShaderView> view_of(const TextureDesc& desc, std::span<const InitialData> initial)
    {
        std::shared_ptr<ShaderView> view;
        // A failure is recorded but does not stop the test, so the caller goes on with whatever
        // view is left.
        EXPECT_EQ(device->create_shader_view(texture(desc, initial), nullptr, view), result::ok);
        return view;
    }

    void bind_textures(const TextureBytes& bytes)
    {
        // Slots 0 to 3 hold the 2D images, 4 to 7 the cubes and 8 to 11 the volumes, each in stage
        // order. All twelve are bound for every draw, so a case can switch a stage's program
        // without binding anything.
        std::array<std::shared_ptr<ShaderView>, 12> views;
        for (std::size_t n = 0; n < 4; ++n) {
            TextureDesc d;
            d.width = d.height = image_size;
            d.format = Format::r8g8b8a8_unorm;
            d.usage = Usage::immutable;
            d.bind_flags = bind::shader_resource;
            // The second value is the length of a row in bytes: 4 texels * 4 bytes = 16.
            const InitialData image{bytes.images[n].data(), image_size * 4, 0};
            views[n] = view_of(d, std::span(&image, 1));

            // The description is reused from the image above, so only what differs is set: a cube
            // is an array of six square slices.
            d.width = d.height = cube_size;
            d.array_size = 6;
            d.cube = true;
            std::array<InitialData, 6> faces;
            // The offset counts texels while the row length counts bytes. Face 2 starts 8 texels
            // in, and its rows are 8 bytes long.
            for (std::size_t f = 0; f < 6; ++f)
                faces[f] = {bytes.cubes[n].data() + f * cube_size * cube_size, cube_size * 4, 0};
            views[4 + n] = view_of(d, faces);

            // The array size and the cube flag have to be put back, as the description still
            // carries the cube's values at this point.
            d.dimension = TextureDimension::texture3d;
            d.width = d.height = d.depth = volume_size;
            d.array_size = 1;
            d.cube = false;
            // A volume is one block of data, so it needs the size of a depth slice too: 8 bytes
            // per row, 16 per slice.
            const InitialData volume{bytes.volumes[n].data(), volume_size * 4, volume_size * volume_size * 4};
            views[8 + n] = view_of(d, std::span(&volume, 1));
        }
        context->set_shader_views(ShaderStage::pixel, 0, views);
        const std::shared_ptr<SamplerState> samplers[] = {sampler_, sampler_, sampler_, sampler_};
        context->set_samplers(ShaderStage::pixel, 0, samplers);
    }

    std::vector<std::optional<Vec4>> draw(std::uint32_t kind, const Factors& factors, const std::vector<PixelInputs>& pixels)
    {
        // One interleaved list of 29 floats per point: position, the two colours, four coordinates
        // and the fog.
        std::vector<float> vertices;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Puts point i on the centre of column i % 8, row i / 8. Point 9 gets x = 1.5 / 8 * 2
            // - 1 = -0.625 and y = 1 - 1.5 / 4 * 2 = 0.25. A point on a pixel's edge could be
            // drawn into its neighbour.
            const float x = (static_cast<float>(i % width) + 0.5f) / width * 2 - 1;
            // Clip space points up while rows count down, hence the subtraction from 1. Row 0 is
            // the top one, so results read back in the order of the pixels passed in.
            const float y = 1 - (static_cast<float>(i / width) + 0.5f) / height * 2;
            const PixelInputs& p = pixels[i];
            vertices.insert(vertices.end(), {x, y, 0, 1});
            vertices.insert(vertices.end(), p.c.begin(), p.c.end());
            vertices.insert(vertices.end(), p.s.begin(), p.s.end());
            for (const Vec4& t : p.t)
                vertices.insert(vertices.end(), t.begin(), t.end());
            vertices.push_back(p.fog);
        }
        BufferDesc vb;
        vb.byte_size = static_cast<std::uint32_t>(vertices.size() * sizeof(float));
        vb.usage = Usage::immutable;
        vb.bind_flags = bind::vertex_buffer;
        const std::shared_ptr<Buffer> buffers[] = {buffer(vb, vertices.data())};
        const std::uint32_t strides[] = {29 * sizeof(float)}, offsets[] = {0};

        bind_target(target_);
        // Clearing before each draw removes the previous case's colours; otherwise a discarded
        // pixel would show an old value and pass for a drawn one.
        context->clear_render_target(*target_.view, {discarded_marker, discarded_marker, discarded_marker, discarded_marker});
        context->set_input_layout(layout_);
        context->set_vertex_buffers(0, buffers, strides, offsets);
        context->set_topology(Topology::point_list);
        context->set_shader(ShaderStage::vertex, passthrough_);
        context->set_shader(ShaderStage::pixel, kind_shader(kind));
        // The packed factors go into slot 0 byte for byte, so the layout of Factors has to match
        // the constants that the shaders declare.
        const std::shared_ptr<Buffer> cb[] = {constants(&factors, sizeof factors)};
        context->set_constant_buffers(ShaderStage::pixel, 0, cb);
        // Each point is one pixel. More than 32 would fall below the target and have no entry in
        // the result; with fewer, the untouched pixels read as discarded.
        context->draw(static_cast<std::uint32_t>(pixels.size()), 0);
        return read_pixels();
    }

    std::vector<std::optional<Vec4>> read_pixels()
    {
        std::vector<std::optional<Vec4>> out;
        for (const Vec4& v : read_float4(*target_.texture)) {
            // The comparison is exact and covers all four channels, so a colour with a single
            // channel at -7 still counts as drawn.
            if (v == Vec4{discarded_marker, discarded_marker, discarded_marker, discarded_marker})
                out.emplace_back();
            else
                out.emplace_back(v);
        }
        return out;
    }

    // Draws the pixels and compares every one with the model; returns the drawn values.
    std::vector<std::optional<Vec4>> compare_with_model(const std::string& name, std::uint32_t kind, const Factors& factors,
                                                        const std::vector<PixelInputs>& pixels, const TextureBytes& bytes)
    {
        // draw() binds no textures itself, so the GPU gets them here, from the same bytes that the
        // model's copy is made of.
        bind_textures(bytes);
        const CombinerTextures textures = model_textures(bytes);
        auto drawn = draw(kind, factors, pixels);
        // Kind 10, for example, runs 10 - 7 = 3 general stages. The reduced kinds have none, and
        // their model works from the kind instead.
        const std::uint32_t stages = kind <= 15 ? kind - 7 : 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            auto expected = kind <= 15 ? combiner_pixel(factors, stages, pixels[i], textures)
                                       : simple_combiner_pixel(kind, factors, pixels[i], textures);
            // Drawing and model must first agree on whether the pixel exists at all. Two discarded
            // pixels match with no colours to compare.
            bool same = expected.has_value() == drawn[i].has_value();
            // The loop runs only when both sides hold a value, so neither is read while empty. A
            // NaN in either makes the comparison false and counts as a difference. The tolerance
            // is about a twentieth of one 8-bit step (1 / 255 is 0.0039).
            for (int c = 0; same && expected && c < 4; ++c)
                same = std::fabs((*expected)[c] - (*drawn[i])[c]) <= 2e-4f;
            EXPECT_TRUE(same) << name << ", pixel " << i << ": drawn " << describe(drawn[i]) << ", model "
                              << describe(expected);
        }
        return drawn;
    }

    // Each case on random pixels with the same textures; its words must pass validation.
    void run_cases(std::span<const Case> cases, std::uint32_t seed)
    {
        // Textures, states and pixels all come from this one sequence, in that order. Inserting or
        // moving a case therefore changes the random data of the cases after it, though not of
        // those before.
        Random random(seed);
        const TextureBytes bytes = random_textures(random);
        for (const Case& c : cases) {
            CombinerState state = base_state(random);
            c.setup(state);
            std::vector<PixelInputs> pixels;
            for (std::uint32_t i = 0; i < width * height; ++i)
                pixels.push_back(random_pixel(random));
            // Runs after the random inputs are complete, so a case can change a few values and
            // keep the rest, and the number of draws stays the same with or without it.
            if (c.pixels)
                c.pixels(pixels);
            // Checked before packing, so that what is drawn is a state the renderer accepts and
            // not merely one on which shader and model happen to agree.
            render::validate_combiner_state(state);
            compare_with_model(c.name, c.kind, render::pack_factors(state, c.context), pixels, bytes);
        }
    }

    std::shared_ptr<Shader> passthrough_;
    std::shared_ptr<InputLayout> layout_;
    std::shared_ptr<SamplerState> sampler_;
    Target target_;
    // Keyed by the shader kind and filled by kind_shader() on first use.
    std::map<std::uint32_t, std::shared_ptr<Shader>> shaders_;
};

// Loads each kind by itself, so a source that does not compile is reported under its number and
// not only as a failed draw in some case.
TEST_F(CombinerDraw, EveryKindCompilesAndLoads)
{
    for (std::uint32_t kind = 7; kind <= 15; ++kind)
        EXPECT_NE(kind_shader(kind), nullptr) << kind;
    for (std::uint32_t kind = 25; kind <= 28; ++kind)
        EXPECT_NE(kind_shader(kind), nullptr) << kind;
}


TEST_F(CombinerDraw, GeneralStagesMapMultiplyAndWriteTheirOperands)
{
    // Each case exercises one feature of the general stages and then picks final words that bring
    // the registers it wrote into view. A register that the final words leave out is not checked.
    std::vector<Case> cases = {
        {"no stages: r0 with the first stage's alpha", 7, [](CombinerState& s) { s.stage_programs[0] = 1; }},
        {"no stages, first stage off: r0 with alpha 1", 7, [](CombinerState&) {}},
        {"alpha replicate", 8,
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.colour_inputs[0] = inputs(in(v0, signed_identity, true), one);
             s.alpha_inputs[0] = inputs(in(v1, signed_identity, true), one);
             s.colour_outputs[0] = s.alpha_outputs[0] = outputs(0, r0);
         }},
        {"dot products", 8,
         [](CombinerState& s) {
             // The low bits of the control word hold the number of general stages, which has to
             // agree with the kind: 1 for kind 8, 2 for kind 9.
             s.combiner_control = 1;
             s.colour_inputs[0] = inputs(in(v0), in(v1), in(fog), in(constant0));
             s.alpha_inputs[0] = inputs(in(v0), in(v1), in(fog, 6, true), in(constant0));
             // Flags 0x3 turn both colour products into dot products, AB into r0 and CD into r1.
             // The alpha word below has no such flags and multiplies as usual.
             s.colour_outputs[0] = outputs(r1, r0, 0, 0x3);
             s.alpha_outputs[0] = outputs(r1, r0);
             // With A at zero the final colour is C + D, here r0 + r1, so an error in either
             // product shows in a single draw.
             s.final_words = {inputs(in(zero, 0), zero, in(r0), in(r1)), inputs(zero, zero, in(r1, 6, true))};
         }},
        {"products into both temporaries and the sum into the vertex colour", 8,
         [](CombinerState& s) {
             s.combiner_control = 1;
             // Together with the alpha word below, this uses each of the eight input mappings once
             // within one stage.
             s.colour_inputs[0] = inputs(in(v0, 2), in(constant1, 3), in(v1, 4), in(constant0, 5));
             s.alpha_inputs[0] = inputs(in(v0, 7), in(v1, 0, true), in(constant1, 1), in(fog, 6, true));
             s.colour_outputs[0] = outputs(r1, r0, v0);
             s.alpha_outputs[0] = outputs(r1, v1, r0);
             s.final_words = {inputs(in(r0), in(r1), in(v0), in(v1)), inputs(zero, zero, in(r0, 6, true))};
         }},
        {"later writes to one register win", 8,
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.colour_inputs[0] = inputs(in(v0), one, in(v1), one);
             s.alpha_inputs[0] = inputs(in(v0), one, in(v1), one);
             // The two products and their sum all go to r0, so the drawn colour tells which write
             // came last. v0, v1 and v0 + v1 differ for nearly any random pixel.
             s.colour_outputs[0] = outputs(r0, r0, r0);
             s.alpha_outputs[0] = outputs(r0, r0);
             show(s, r0, r0);
         }},
        {"blue of the CD product into its alpha", 8,
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.colour_inputs[0] = inputs(in(v0), in(constant0), in(v1), in(constant1));
             // Flag 0x40 puts the blue of the CD result into the alpha of its destination, r1,
             // which the final word then shows as the pixel's alpha.
             s.colour_outputs[0] = outputs(r1, r0, 0, 0x40);
             s.final_words = {inputs(in(zero, 0), zero, in(r0), in(r1)), inputs(zero, zero, in(r1, 6, true))};
         }},
        {"blue of the AB product into its alpha, then the alpha product", 8,
         [](CombinerState& s) {
             s.combiner_control = 1;
             s.colour_inputs[0] = inputs(in(v0), in(constant0));
             s.alpha_inputs[0] = inputs(in(v1, 6, true), one);
             // Flag 0x80 does the same for AB. The alpha word writes r0's alpha as well, so the
             // case fixes which of the two writes stays.
             s.colour_outputs[0] = outputs(0, r0, 0, 0x80);
             s.alpha_outputs[0] = outputs(0, r0);
             show(s, r0, r0);
         }},
        {"stage 0's factors for every stage", 9,
         [](CombinerState& s) {
             // Without the bits 0x1000 and 0x10000 the second stage reads stage 0's factors again.
             // Stage 0 stores the constants in r0 and r1 and stage 1 multiplies by them, so the
             // sum is built from squares: c0 * c0 + c1 * c1.
             s.combiner_control = 2;
             s.colour_inputs[0] = s.alpha_inputs[0] = inputs(in(constant0), one, in(constant1), one);
             s.colour_outputs[0] = s.alpha_outputs[0] = outputs(r1, r0);
             s.colour_inputs[1] = s.alpha_inputs[1] = inputs(in(r0), in(constant0), in(r1), in(constant1));
             s.colour_outputs[1] = s.alpha_outputs[1] = outputs(0, 0, r0);
             show(s, r0, r0);
         }},
        {"per-stage factors", 9,
         [](CombinerState& s) {
             // The same program as above with both per-stage bits set: the second stage now
             // multiplies by its own factors. As these are random for each stage, the wrong set
             // gives another colour.
             s.combiner_control = 2 | 0x1000 | 0x10000;
             s.colour_inputs[0] = s.alpha_inputs[0] = inputs(in(constant0), one, in(constant1), one);
             s.colour_outputs[0] = s.alpha_outputs[0] = outputs(r1, r0);
             s.colour_inputs[1] = s.alpha_inputs[1] = inputs(in(r0), in(constant0), in(r1), in(constant1));
             s.colour_outputs[1] = s.alpha_outputs[1] = outputs(0, 0, r0);
             show(s, r0, r0);
         }},
        {"eight stages in a chain", 15,
         [](CombinerState& s) {
             s.combiner_control = 8 | 0x1000 | 0x10000;
             for (int i = 0; i < 8; ++i) {
                 // Each stage computes r0 = r0 * c0 + v0 * c1 from the result of the one before,
                 // so a stage left out, repeated or given another's factors changes the end value.
                 s.colour_inputs[i] = inputs(in(r0), in(constant0), in(v0), in(constant1));
                 s.alpha_inputs[i] = inputs(in(r0, 6, true), in(constant0, 6, true), in(v1, 6, true), in(constant1, 6, true));
                 s.colour_outputs[i] = s.alpha_outputs[i] = outputs(0, 0, r0);
             }
             show(s, r0, r0);
         }},
        {"the fog register", 7, [](CombinerState& s) { show(s, fog, fog); }},
    };
    for (std::uint32_t mapping = 0; mapping < 8; ++mapping)
        cases.push_back({"input mapping " + std::to_string(mapping), 8, [mapping](CombinerState& s) {
                             s.combiner_control = 1;
                             s.colour_inputs[0] = inputs(in(v0, mapping), one);
                             s.alpha_inputs[0] = inputs(in(v1, mapping), one); // reads the blue
                             s.colour_outputs[0] = s.alpha_outputs[0] = outputs(0, r0);
                         }});
    // The values 5 and 7 are left out here and in the random programs. The shift by 3 places the
    // mapping above the dot product and multiplexer flags.
    for (std::uint32_t scale : {0u, 1u, 2u, 3u, 4u, 6u})
        cases.push_back({"output mapping " + std::to_string(scale), 8, [scale](CombinerState& s) {
                             s.combiner_control = 1;
                             s.colour_inputs[0] = inputs(in(v0), one, in(v1), one);
                             s.alpha_inputs[0] = inputs(in(v0, 6, true), one, in(v1, 6, true), one);
                             s.colour_outputs[0] = outputs(r1, r0, 0, scale << 3);
                             // The destinations are swapped against the colour word: the CD alpha
                             // goes to r0, and that is the alpha the final word shows.
                             s.alpha_outputs[0] = outputs(r0, r1, 0, scale << 3);
                             s.final_words = {inputs(in(zero, 0), zero, in(r0), in(r1)), inputs(zero, zero, in(r0, 6, true))};
                         }});
    // The extra bit 0x100 makes the multiplexer decide by the top bit of r0's alpha; without it
    // another bit decides. Both settings get the same program.
    for (std::uint32_t control : {2u, 2u | 0x100u})
        cases.push_back({"multiplexer with control " + std::to_string(control), 9, [control](CombinerState& s) {
                             s.combiner_control = control;
                             // The multiplexer decides by r0's alpha, so a first stage has to put
                             // a varying value there. That is why this case needs two stages.
                             s.alpha_inputs[0] = inputs(in(v0, 6, true), one);
                             s.alpha_outputs[0] = outputs(0, r0);
                             s.colour_inputs[1] = inputs(in(v0), one, in(v1), one);
                             s.alpha_inputs[1] = inputs(in(v0, 6, true), one, in(v1, 6, true), one);
                             // With flag 0x4 the sum's destination receives one of the two
                             // products instead of their sum. Colour goes to r0 and alpha to r1,
                             // and the final words read each from its place.
                             s.colour_outputs[1] = outputs(0, 0, r0, 0x4);
                             s.alpha_outputs[1] = outputs(0, 0, r1, 0x4);
                             s.final_words = {inputs(in(zero, 0), zero, in(zero, 0), in(r0)),
                                              inputs(zero, zero, in(r1, 6, true))};
                         }});
    run_cases(cases, 11);
}

TEST_F(CombinerDraw, FinalCombinerMixesSumAndProductRegisters)
{
    std::vector<Case> cases;
    // Takes the three flag bits of the final combiner singly, all together and not at all.
    // inputs() leaves the low byte of the second word empty, and the flags are joined in there.
    for (std::uint32_t flags : {0x00u, 0x20u, 0x40u, 0x80u, 0xE0u})
        cases.push_back({"final flags " + std::to_string(flags), 8, [flags](CombinerState& s) {
                             s.combiner_control = 1;
                             s.colour_inputs[0] = inputs(in(v0), in(v1));
                             s.alpha_inputs[0] = inputs(in(v1, 6, true), one);
                             s.colour_outputs[0] = s.alpha_outputs[0] = outputs(0, r0);
                             s.final_words = {inputs(in(v0, 0), in(spare_sum), in(product_ef), in(constant0)),
                                              inputs(in(v1), in(constant1), in(v0, 6, true)) | flags};
                         }});
    cases.push_back({"product register read while it is still zero", 7, [](CombinerState& s) {
                         // E reads the product register before the product exists. Inverted, that
                         // zero becomes 1, so E * F is v1, which D then reads as the finished
                         // product.
                         s.final_words = {inputs(in(zero, 0), zero, in(v0), in(product_ef)),
                                          inputs(in(product_ef, 1), in(v1), in(product_ef, 6, true))};
                     }});
    cases.push_back({"final constants and inverted operands", 7, [](CombinerState& s) {
                         s.final_words = {inputs(in(constant0, 1), in(constant1), in(v1, 3), in(fog, 5)),
                                          inputs(zero, zero, in(constant1, 6, true)) | 0x80};
                     }});
    run_cases(cases, 12);
}

TEST_F(CombinerDraw, AlphaTestComparesTheRoundedAlphaWithTheReference)
{
    std::vector<Case> cases;
    // Covers the eight function codes with one reference. The special channel values 127, 128 and
    // 129 over 255 give alphas below, at and above it.
    for (std::uint32_t function = 0x200; function <= 0x207; ++function)
        cases.push_back({"alpha function " + std::to_string(function), 7, [function](CombinerState& s) {
                             s.alpha_test_enable = true;
                             s.alpha_function = function;
                             s.alpha_reference = 0x180; // only the low byte counts: 128
                             show(s, v0, v0);
                         }});
    cases.push_back({"alpha test off", 7, [](CombinerState& s) {
                         // A function is set but the test is not enabled, so the function must
                         // have no effect.
                         s.alpha_function = 0x200;
                         show(s, v0, v0);
                     }});
    run_cases(cases, 13);
}

TEST_F(CombinerDraw, TextureStagesSampleComputeAndDiscard)
{
    // The usual coordinates lean towards positive values and would favour some faces; these
    // directions spread over all six. The generator is its own with a fixed seed, so the sequence
    // in run_cases() is not disturbed.
    auto cube_directions = [](std::vector<PixelInputs>& pixels) {
        Random random(99);
        for (PixelInputs& p : pixels)
            for (Vec4& t : p.t)
                t = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1), 1};
    };
    // Stages 0 and 2 sample render targets at scale 2 while 1 and 3 do not, so one context serves
    // both Gaussian cases: stage 1 steps one texel, stage 0 is subject to the scale.
    FactorsContext raised;
    raised.resolution_scale = 2;
    raised.render_target_textures = {true, false, true, false};
    std::vector<Case> cases = {
        {"projective 2D", 7, [](CombinerState& s) { s.stage_programs[0] = 1; show(s, t0, t0); }},
        {"volume", 7, [](CombinerState& s) { s.stage_programs[0] = 2; show(s, t0, t0); }},
        {"cube", 7, [](CombinerState& s) { s.stage_programs[0] = 3; show(s, t0, t0); }, {}, cube_directions},
        {"pass-through keeps its coordinate even with a zero alpha", 7,
         [](CombinerState& s) {
             s.stage_programs[0] = 4;
             // The kill is switched on although the stage samples nothing, and every second pixel
             // gets a zero in the place of the alpha. Those pixels have to stay.
             s.alpha_kill[0] = true;
             show(s, t0, t0);
         },
         {},
         [](std::vector<PixelInputs>& pixels) {
             for (std::size_t i = 0; i < pixels.size(); i += 2)
                 pixels[i].t[0][3] = 0;
         }},
        {"alpha kill", 7,
         [](CombinerState& s) {
             s.stage_programs[0] = 1;
             s.alpha_kill[0] = true;
             show(s, t0, t0);
         }},
        {"Gaussian filter one texel apart", 7,
         [](CombinerState& s) {
             s.stage_programs[1] = 1;
             s.filters[1] = 0x04074000;
             show(s, t1, t1);
         },
         raised},
        {"Gaussian filter on a render target at scale 2", 7,
         [](CombinerState& s) {
             s.stage_programs[0] = 1;
             s.filters[0] = 0x04074000;
             show(s, t0, t0);
         },
         raised},
        {"coordinates clamped to the stage's rectangle", 7,
         [](CombinerState& s) {
             s.stage_programs[1] = 1;
             // The mask has one bit per stage: 2 selects stage 1. The rectangle holds the two
             // lower bounds, then the two upper ones.
             s.clamp_mask = 2;
             s.clamp_rectangles[1] = {0.3f, 0.2f, 0.6f, 0.9f};
             show(s, t1, t1);
         },
         raised},
        {"bump environment map", 7,
         [](CombinerState& s) {
             s.stage_programs[0] = 1;
             s.stage_programs[1] = 6;
             // The four entries differ in size and sign, so a matrix read with rows and columns
             // exchanged gives another offset.
             s.bump_matrices[1] = {0.5f, -0.25f, 0.3f, 0.8f};
             show(s, t1, t1);
         }},
        {"bump map over a pass-through stage", 7,
         [](CombinerState& s) {
             s.stage_programs[0] = 4;
             s.stage_programs[1] = 1;
             s.stage_programs[2] = 6;
             // Takes the offsets from stage 0 and not from the neighbouring stage 1, which holds
             // an ordinary texture here.
             s.stage_inputs[2] = 0;
             s.bump_matrices[2] = {0.1f, 0.2f, -0.3f, 0.4f};
             show(s, t2, t2);
         }},
        {"dependent reads of alpha-red and green-blue", 8,
         [](CombinerState& s) {
             s.stage_programs = {1, 15, 16, 15};
             // Stage 2 reads from stage 1, itself a dependent read, and stage 3 goes back to stage
             // 0, so both a chain and a shared input are covered.
             s.stage_inputs = {0, 0, 1, 0};
             s.alpha_kill[3] = true;
             s.combiner_control = 1;
             s.colour_inputs[0] = inputs(in(t1), one, in(t2), one);
             s.alpha_inputs[0] = inputs(in(t2, 6, true), one);
             s.colour_outputs[0] = outputs(r1, r0);
             s.alpha_outputs[0] = outputs(0, r0);
             // The colour adds t1 (through r0) and t3, and the alpha is t2's, so all three
             // dependent reads take part in the result.
             s.final_words = {inputs(in(zero, 0), zero, in(r0), in(t3)), inputs(zero, zero, in(r0, 6, true))};
         }},
        {"dependent read of a stage that is off", 7,
         [](CombinerState& s) {
             s.stage_programs[1] = 15;
             // The stage gives zero, alpha included, which would normally trigger the kill. The
             // case fixes that a source stage that is off prevents it.
             s.alpha_kill[1] = true;
             show(s, t1, t1);
         }},
        {"dependent read of a clip-plane stage", 7,
         [](CombinerState& s) {
             s.stage_programs = {1, 5, 16, 0};
             s.stage_inputs[2] = 1;
             s.alpha_kill[2] = true;
             show(s, t2, t2);
         },
         {},
         [](std::vector<PixelInputs>& pixels) {
             for (PixelInputs& p : pixels) // inside every plane of the clip stage
                 for (float& x : p.t[1])
                     x = std::fabs(x);
         }},
    };
    // One bit for each of the four coordinate values: all equal in 0x0 and 0xF, alternating in 0x5
    // and 0xA, so bits taken in the wrong order show.
    for (std::uint32_t modes : {0x0u, 0x5u, 0xAu, 0xFu})
        cases.push_back({"clip planes " + std::to_string(modes), 7, [modes](CombinerState& s) {
                             s.stage_programs[3] = 5;
                             s.stage_clip_modes[3] = modes;
                             s.alpha_kill[3] = true;
                             show(s, t3, t3);
                         }});
    run_cases(cases, 14);
}

TEST_F(CombinerDraw, ReducedShadersColourWithAtMostOneTexture)
{
    // Only stage 0 exists for the reduced kinds, so only its render target flag is set; scale 3
    // differs from the 2 used for the full shaders.
    FactorsContext raised;
    raised.resolution_scale = 3;
    raised.render_target_textures[0] = true;
    const Case cases[] = {
        {"vertex colour raised to zero", 25, [](CombinerState&) {}},
        {"vertex colour saturated", 25, [](CombinerState& s) { s.combiner_control = 1; }},
        {"vertex colour alpha tested", 25,
         [](CombinerState& s) {
             s.alpha_test_enable = true;
             s.alpha_function = 0x204;
             s.alpha_reference = 100;
         }},
        {"2D texture", 26, [](CombinerState& s) { s.stage_programs[0] = 1; }},
        {"2D texture with alpha kill", 26,
         [](CombinerState& s) {
             s.stage_programs[0] = 1;
             s.alpha_kill[0] = true;
         }},
        {"2D texture filtered and clamped at scale 3", 26,
         [](CombinerState& s) {
             s.stage_programs[0] = 1;
             s.filters[0] = 0x04074000;
             s.clamp_mask = 1;
             s.clamp_rectangles[0] = {0.1f, 0.3f, 0.7f, 0.8f};
         },
         raised},
        {"cube with alpha kill", 27,
         [](CombinerState& s) {
             s.stage_programs[0] = 3;
             s.alpha_kill[0] = true;
         }},
        {"volume", 28, [](CombinerState& s) { s.stage_programs[0] = 2; }},
    };
    run_cases(cases, 15);
}

// Random words that pass validation, over every stage count: the texture stages, general
// stages and final combiner together. The multiplexer reads the top bit of r0's alpha here,
// which random arithmetic cannot leave within rounding of its threshold.
TEST_F(CombinerDraw, RandomValidProgramsMatchTheModel)
{
    // Draws the program words only. Textures, factors and pixels come from the separate seed
    // passed to run_cases() at the end.
    Random random(16);
    // Codes 14 and 15 are offered to the final combiner only, because a general stage cannot read
    // them.
    auto source = [&random](bool final) {
        static constexpr std::uint32_t general[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13};
        static constexpr std::uint32_t any[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
        return in(final ? random.pick(any) : random.pick(general), random.below(8), random.below(2) == 1);
    };
    auto word = [&](bool final) { return inputs(source(final), source(final), source(final), source(final)); };
    // The constants and the fog register are read only, so 1, 2 and 3 are missing. 0 stays in, as
    // a result may be dropped.
    auto destination = [&random] {
        static constexpr std::uint32_t codes[] = {0, 4, 5, 8, 9, 10, 11, 12, 13};
        return random.pick(codes);
    };
    auto scale = [&random] {
        static constexpr std::uint32_t scales[] = {0, 1, 2, 3, 4, 6};
        return random.pick(scales) << 3;
    };
    std::vector<Case> cases;
    // Nine stage counts with four programs each make 36 cases.
    for (std::uint32_t count = 0; count <= 8; ++count)
        for (int variant = 0; variant < 4; ++variant) {
            CombinerState words;
            words.combiner_control = count | 0x100 | (random.below(2) << 12) | (random.below(2) << 16);
            // All eight stages are filled whatever the count, so the words past it are noise that
            // must not affect the pixel.
            for (std::uint32_t i = 0; i < 8; ++i) {
                words.colour_inputs[i] = word(false);
                words.alpha_inputs[i] = word(false);
                // The first three flag bits are the two dot products and the multiplexer, then
                // comes the output mapping, then the two copies of blue into alpha.
                words.colour_outputs[i] =
                    outputs(destination(), destination(), destination(), random.below(8) | scale() | random.below(4) << 6);
                // Alpha words get the multiplexer bit and the mapping only; dot products and
                // copies of blue belong to the colour side.
                words.alpha_outputs[i] = outputs(destination(), destination(), destination(), (random.below(2) << 2) | scale());
            }
            // The low byte of the second final word is no operand, so it is cleared and given the
            // three flag bits 5 to 7.
            words.final_words = {word(true), (word(true) & 0xFFFFFF00) | (random.below(8) << 5)};
            static constexpr std::uint32_t later[] = {0, 1, 2, 3, 4, 5, 6, 15, 16};
            // Stage 0 draws from programs 0 to 5, as 6, 15 and 16 read the result of an earlier
            // stage and it has none.
            words.stage_programs = {random.below(6), random.pick(later), random.pick(later), random.pick(later)};
            for (std::uint32_t n = 0; n < 4; ++n) {
                // below(n) names a stage before n, so an input is finished by the time it is read.
                // Stage 0 is set apart because below() needs at least 1.
                words.stage_inputs[n] = n == 0 ? 0 : random.below(n);
                words.stage_clip_modes[n] = random.below(16);
                words.alpha_kill[n] = random.below(3) == 0;
                // The Gaussian filter is kept away from programs 2 and 3, the volume and the cube;
                // other stages get it one time in three.
                words.filters[n] = random.below(3) == 0 && words.stage_programs[n] != 2 && words.stage_programs[n] != 3
                                       ? 0x04074000
                                       : 0x02060000;
                words.bump_matrices[n] = {random.uniform(-1, 1), random.uniform(-1, 1), random.uniform(-1, 1),
                                          random.uniform(-1, 1)};
            }
            cases.push_back({"random program " + std::to_string(count) + "/" + std::to_string(variant), 7 + count,
                             [words](CombinerState& s) {
                                 // The random factors from base_state() are copied out before the
                                 // whole state is overwritten and put back afterwards, since words
                                 // never had any set. The lambda holds words by value because it
                                 // runs after the loop has ended.
                                 auto factors = std::make_tuple(s.factor0, s.factor1, s.final_factors, s.fog_colour);
                                 s = words;
                                 std::tie(s.factor0, s.factor1, s.final_factors, s.fog_colour) = factors;
                             }});
        }
    run_cases(cases, 17);
}


// Values the hardware's description pins, drawn on chosen pixels (and checked against the
// model as every draw is).
TEST_F(CombinerDraw, DocumentedValuesComeOutAsStated)
{
    Random random(18);
    TextureBytes bytes = random_textures(random);
    // Stage 1's image names its texels: red 60 per column, green 60 per row.
    for (std::uint32_t y = 0; y < image_size; ++y)
        for (std::uint32_t x = 0; x < image_size; ++x)
            bytes.images[1][y * image_size + x] = 60 * x | (60 * y) << 8 | 0xFF000000;
    // Stages 2 and 3 get a fixed coordinate, and w is 1 by default, so the projective division
    // changes nothing and the expected values can be worked out by hand.
    auto pixel_with = [](Vec4 c, Vec4 s = {}, Vec4 coordinate0 = {0, 0, 0, 1}, Vec4 coordinate1 = {0, 0, 0, 1}) {
        PixelInputs p;
        p.c = c;
        p.s = s;
        p.t = {coordinate0, coordinate1, Vec4{0, 0, 0, 1}, Vec4{0, 0, 0, 1}};
        return p;
    };
    auto draw_state = [&](std::uint32_t kind, const CombinerState& state, std::vector<PixelInputs> pixels) {
        // Fills up to the 32 pixels of the target with transparent black. The filler is compared
        // with the model too, but the checks below look at the first entries only.
        pixels.resize(width * height, pixel_with({0, 0, 0, 0}));
        return compare_with_model("documented", kind, render::pack_factors(state, {}), pixels, bytes);
    };
    // Holds the result to 1e-5, tighter than the comparison with the model, and treats a discarded
    // pixel as a mismatch.
    auto near = [](const std::optional<Vec4>& v, Vec4 expected) {
        if (!v)
            return false;
        for (int i = 0; i < 4; ++i)
            if (std::fabs((*v)[i] - expected[i]) > 1e-5f)
                return false;
        return true;
    };

    CombinerState tested;
    tested.alpha_test_enable = true;
    tested.alpha_function = 0x202;
    tested.alpha_reference = 128;
    show(tested, v0, v0);
    // The alpha is rounded to the 8-bit scale before the test: 0.5 * 255 = 127.5 becomes 128 and
    // equals the reference, while 0.49 * 255 = 124.95 becomes 125 and is rejected.
    auto drawn = draw_state(7, tested, {pixel_with({0.1f, 0.2f, 0.3f, 0.5f}), pixel_with({0.1f, 0.2f, 0.3f, 0.49f})});
    EXPECT_TRUE(near(drawn[0], {0.1f, 0.2f, 0.3f, 0.5f})) << "an alpha of 0.5 is tested as 128";
    EXPECT_FALSE(drawn[1].has_value());

    CombinerState halves;
    halves.combiner_control = 1;
    halves.colour_inputs[0] = inputs(in(v0), one);
    halves.alpha_inputs[0] = inputs(in(v1), one);
    // 0x30000 is the flag value 0x30 in its place above bit 12, which is output mapping 6 shifted
    // by 3. It applies to the colour only: 0.8, -0.6 and 0.3 are halved, and the alpha stays at
    // v1's blue, 0.7.
    halves.colour_outputs[0] = 0x30000 | outputs(0, r0);
    halves.alpha_outputs[0] = outputs(0, r0);
    drawn = draw_state(8, halves, {pixel_with({0.8f, -0.6f, 0.3f, 0}, {0.1f, 0.2f, 0.7f, 0.4f})});
    EXPECT_TRUE(near(drawn[0], {0.4f, -0.3f, 0.15f, 0.7f})) << "mapping 6 halves; an alpha input reads the blue";

    // Bump offsets from a pass-through stage: 127 is +1, 255 is -1/127, 128 is -128/127; the
    // matrix scales them a quarter of the image per unit.
    CombinerState bump;
    bump.stage_programs = {4, 6, 0, 0};
    bump.bump_matrices[1] = {0.25f, 0, 0, 0.25f};
    show(bump, t1, t1);
    const float b127 = 127 / 255.0f, b128 = 128 / 255.0f, b255 = 1.0f;
    // First pixel: green 127 moves v from 0.375 to 0.625, row 2; blue 255 moves u from 0.501 to
    // about 0.499, which is just enough to fall back from column 2 to column 1. Second pixel: u
    // goes from 0.125 to 0.375, column 1, and v from 0.625 to about 0.373, row 1.
    drawn = draw_state(7, bump,
                       {pixel_with({}, {}, {0, b127, b255, 1}, {0.501f, 0.375f, 0, 1}),
                        pixel_with({}, {}, {0, b128, b127, 1}, {0.125f, 0.625f, 0, 1})});
    EXPECT_TRUE(near(drawn[0], {60 / 255.0f, 120 / 255.0f, 0, 1})) << describe(drawn[0]);
    EXPECT_TRUE(near(drawn[1], {60 / 255.0f, 60 / 255.0f, 0, 1})) << describe(drawn[1]);
    bump.bump_matrices[1] = {0, 0.25f, 0.25f, 0}; // m01 moves v by du, m10 moves u by dv
    // Only blue is set, so du is 1 and dv is 0. v moves from 0.125 to 0.375, row 1, and u stays in
    // column 0. With the two entries exchanged the red channel would change instead.
    drawn = draw_state(7, bump, {pixel_with({}, {}, {0, 0, b127, 1}, {0.125f, 0.125f, 0, 1})});
    EXPECT_TRUE(near(drawn[0], {0, 60 / 255.0f, 0, 1})) << describe(drawn[0]);

    CombinerState off;
    off.stage_programs = {0, 15, 0, 0};
    // Set so that the zero alpha would discard the pixel if the kill were applied to this stage.
    off.alpha_kill[1] = true;
    show(off, t1, t1);
    drawn = draw_state(7, off, {pixel_with({}, {}, {0, 0, 0, 1}, {0.3f, 0.3f, 0, 1})});
    EXPECT_TRUE(near(drawn[0], {0, 0, 0, 0})) << "a dependent read of a stage that is off gives zero, never a kill";

    CombinerState simple;
    // The control word is still zero, so the colour is cut at zero only and 1.5 passes. With a
    // count of 3 below, the same pixel saturates and its blue becomes 1.
    drawn = draw_state(25, simple, {pixel_with({-0.5f, 0.5f, 1.5f, 1})});
    EXPECT_TRUE(near(drawn[0], {0, 0.5f, 1.5f, 1}));
    simple.combiner_control = 3;
    drawn = draw_state(25, simple, {pixel_with({-0.5f, 0.5f, 1.5f, 1})});
    EXPECT_TRUE(near(drawn[0], {0, 0.5f, 1, 1}));

    // With no alpha function at all nothing passes, whatever the alpha.
    Factors never = render::pack_factors(tested, {});
    // Written straight into the packed factors, past pack_factors(), while the alpha test stays
    // enabled from the state above.
    never.controls[3] = 0;
    // This draw goes round compare_with_model(), which otherwise binds the textures, so they are
    // bound here.
    bind_textures(bytes);
    for (const auto& v : draw(7, never, std::vector<PixelInputs>(width * height, pixel_with({1, 1, 1, 1}))))
        EXPECT_FALSE(v.has_value());
}

} // namespace
} // namespace qorn::test
