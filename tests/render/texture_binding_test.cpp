// Which image a draw samples: a multisampled render target resolved once before sampling,
// the base-level view under unlimited render distance, and interface art tagging.
#include "draw_fixture.h"

#include "render/texture_upload.h"

#include <cstring>

namespace qorn::test {
namespace {

// Draws quads with a texture bound to stage 0 and reads the frame to learn which image was
// sampled. Textures and auxiliary targets share one index space, so a draw state can name either,
// and the tests follow how the renderer chooses the view behind that index. Uploads have to come
// before a frame is opened, and a refused draw can leave its frame open for the test to close. The
// tagging test draws nothing and checks the table of interface textures instead.
TEST_F(DrawTest, MultisampledTargetsAreResolvedOnceBeforeTheyAreSampled)
{
    apply_graphics_settings(*renderer, 1, 5, 0, false, false, false);
    std::uint32_t aux = create_auxiliary_target(*renderer, 8, 8, 0, 2, new_colour_image, false);
    select_render_target(*renderer, aux);
    clear_target(*renderer, 0xFFFF0000, 1.0f);
    // The target must stop being current before it is sampled. The end of the test makes it
    // current again and shows the refusal.
    select_render_target(*renderer, main_target);
    DrawState state = texture_state(8, 8, aux);
    state.primitive = 8;
    std::uint64_t copies = renderer->status.target_copies;
    draw(state, quad(-1, -1, 1, 1));
    // The first draw finds the target unresolved, makes one copy and clears the flag. The second
    // finds the flag clear, so the counter must stay where it is.
    EXPECT_EQ(renderer->status.target_copies, copies + 1);
    EXPECT_FALSE(*renderer->targets.at(aux).unresolved);
    draw(state, quad(-1, -1, 1, 1));
    EXPECT_EQ(renderer->status.target_copies, copies + 1);
    EXPECT_TRUE(all(frame(), rgba(255, 0, 0, 255)));

    select_render_target(*renderer, aux);
    EXPECT_EQ(error_of([&] { draw(state, quad(-1, -1, 1, 1)); }),
              "Copy the active render target before sampling its contents");
}

TEST_F(DrawTest, UnlimitedRenderDistanceSamplesTheBaseLevelOfAlphaTestedDraws)
{
    // Level 0 red with one texel short of opaque, level 1 blue, level 2 green.
    std::vector<std::uint8_t> payload;
    // Writes each texel lowest byte first, so 0xFFFF0000 becomes 00 00 FF FF and every fourth byte
    // is alpha.
    auto level = [&](std::uint32_t texels, std::uint32_t argb) {
        for (std::uint32_t i = 0; i < texels; ++i)
            for (int b = 0; b < 4; ++b)
                payload.push_back(static_cast<std::uint8_t>(argb >> (8 * b)));
    };
    level(16, 0xFFFF0000);
    // Lowers the alpha of the first texel to 0xFE. Without one texel below opaque the upload makes
    // no alternative view, and there would be no base-level view to choose.
    payload[3] = 0xFE;
    level(4, 0xFF0000FF);
    level(1, 0xFF00FF00);
    TextureUpload u;
    u.width = u.height = 4;
    u.format = 0x06;
    u.payload = payload.data();
    u.payload_size = payload.size();
    u.mip_count = 3;
    std::uint32_t texture = upload_texture(*renderer, u, false);
    ASSERT_NE(renderer->texture_alternative_views.at(texture), nullptr);

    DrawState state = texture_state(8, 8, texture);
    state.primitive = 8;
    state.filters[0] = 0x01050000; // point sampling between levels
    state.address_modes[0] = 0x10101;
    state.controls[0] = 0x4003FFC0;
    state.alpha_test_enable = true;
    state.alpha_function = 0x204;
    std::vector<Vertex> q = quad(-1, -1, 1, 1);
    // The texture repeats four times over eight pixels, so 16 base texels meet 8 pixels. That is
    // two per pixel, and the level is log2(2) = 1, which is blue.
    for (Vertex& v : q)
        v.uv0 = {v.uv0[0] * 4, v.uv0[1] * 4, 0, 1}; // two texels per pixel: level 1
    // The base level is used only when both conditions hold: the setting is on and the alpha
    // function is 0x204. With the setting off, or with function 0x207, the draw stays on level 1
    // and reads blue.
    struct Case {
        bool unlimited;
        std::uint32_t alpha_function;
        std::uint32_t expected;
    } cases[] = {{false, 0x204, rgba(0, 0, 255, 255)},
                 {true, 0x204, rgba(255, 0, 0, 255)},
                 {true, 0x207, rgba(0, 0, 255, 255)}};
    for (const Case& c : cases) {
        apply_graphics_settings(*renderer, 1, 0, 0, c.unlimited, false, false);
        state.alpha_function = c.alpha_function;
        clear_target(*renderer, 0, 1.0f);
        draw(state, q);
        // Index 9 is pixel (1, 1), which does not fall on the texel with the lowered alpha, so
        // full alpha is expected.
        EXPECT_EQ(frame()[9], c.expected) << c.unlimited << " " << std::hex << c.alpha_function;
    }
}

// One pixel drawn at the middle of the target with stage 0's texture coordinate set.
std::uint32_t sample_at(Renderer& renderer, DrawState state, std::array<float, 4> uv)
{
    clear_target(renderer, 0, 1.0f);
    std::vector<Vertex> q = quad(-1, -1, 1, 1);
    // All four corners get the same coordinate, so the whole quad samples one point and any pixel
    // would do.
    for (Vertex& v : q)
        v.uv0 = uv;
    // The state was passed by value, so setting the primitive here does not alter the caller's
    // copy.
    state.primitive = 8;
    PixelIds ids{};
    translate_pixel_state(renderer, state, ids);
    // If the draw throws, end_frame below is not reached and the frame stays open. A caller that
    // expects a refusal must close it.
    begin_frame(renderer, 0, 1.0f, false);
    DrawInputs inputs;
    inputs.state = &state;
    inputs.inline_bytes = {reinterpret_cast<const std::uint8_t*>(q.data()), q.size() * sizeof(Vertex)};
    inputs.vertex_count = 4;
    execute_draw(renderer, inputs);
    end_frame(renderer);
    RgbaImage image;
    read_back_frame(renderer, image);
    std::uint32_t texel;
    // Pixel (4, 4) of the 8-pixel-wide frame starts at byte 4 * (4 * 8 + 4) = 144.
    std::memcpy(&texel, image.pixels.data() + 4 * (4 * 8 + 4), 4);
    return texel;
}

TEST_F(DrawTest, CubeFacesAndVolumeSlicesAreSampledWhereTheyWereUploaded)
{
    // Six 2 x 2 faces of one colour each, each face padded to 128 bytes.
    const std::uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    // A face holds 16 bytes of texels but takes up 128, so face f starts at 128 * f. Packing the
    // faces tightly would put all but the first in the wrong place.
    std::vector<std::uint8_t> cube(6 * 128, 0);
    for (int f = 0; f < 6; ++f)
        for (int t = 0; t < 4; ++t)
            std::memcpy(cube.data() + 128 * f + 4 * t, &faces[f], 4);
    TextureUpload u;
    u.width = u.height = 2;
    u.format = 0x06;
    u.cube = 1;
    u.payload = cube.data();
    u.payload_size = cube.size();
    std::uint32_t box = upload_texture(*renderer, u, false);
    DrawState state = texture_state(8, 8, box);
    state.stage_programs[0] = 3;
    // Listed in the same order as the faces: plus and minus x, then y, then z. Each direction
    // points along one axis and so meets the middle of its face.
    const std::array<float, 4> directions[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1},
                                                {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
    for (int f = 0; f < 6; ++f) {
        std::uint32_t argb = faces[f];
        EXPECT_EQ(sample_at(*renderer, state, directions[f]),
                  rgba((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, 0xFF))
            << "face " << f;
    }

    // A swizzled 2 x 2 x 2 volume: texel (x, y, z) at index x | y << 1 | z << 2.
    std::vector<std::uint8_t> volume(8 * 4);
    for (std::uint32_t i = 0; i < 8; ++i) {
        // The first byte of a texel is blue, so each texel is marked by its own index. The largest
        // value, 7 * 30 = 210, still fits in a byte.
        volume[4 * i] = static_cast<std::uint8_t>(i * 30);
        volume[4 * i + 3] = 0xFF;
    }
    TextureUpload v;
    v.width = v.height = v.depth = 2;
    v.format = 0x06;
    v.payload = volume.data();
    v.payload_size = volume.size();
    std::uint32_t solid = upload_texture(*renderer, v, false);
    EXPECT_EQ(renderer->texture_kinds.at(solid), 2u);
    DrawState slices = texture_state(8, 8, solid);
    slices.stage_programs[0] = 2;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // With two texels along an axis their centres are at 0.25 and 0.75. For i = 5 the bits
        // give x = 0.75, y = 0.25 and z = 0.75.
        std::array<float, 4> at{(i & 1) ? 0.75f : 0.25f, (i & 2) ? 0.75f : 0.25f, (i & 4) ? 0.75f : 0.25f, 1};
        EXPECT_EQ(sample_at(*renderer, slices, at), rgba(0, 0, static_cast<std::uint8_t>(i * 30), 0xFF)) << i;
    }
    // A volume sampled as a 2D texture is refused.
    EXPECT_EQ(error_of([&] { sample_at(*renderer, texture_state(8, 8, solid), {0, 0, 0, 1}); }),
              "Texture resource dimension does not match its shader mode");
    // Closes the frame that the refused draw left open inside sample_at.
    end_frame(*renderer);
}

TEST_F(DrawTest, OnlyPlainTwoDimensionalTexturesBecomeInterfaceArt)
{
    std::vector<std::uint8_t> texel(4, 0xFF), face(6 * 128, 0xFF);
    TextureUpload flat;
    flat.width = flat.height = 1;
    flat.format = 0x12;
    flat.payload = texel.data();
    flat.payload_size = texel.size();
    std::uint32_t art = upload_texture(*renderer, flat, false);
    // A 1 by 1 cube face holds 4 bytes, but each face is padded to 128, hence the separate payload
    // of 6 * 128 bytes.
    TextureUpload cube = flat;
    cube.format = 0x06;
    cube.cube = 1;
    cube.payload = face.data();
    cube.payload_size = face.size();
    std::uint32_t box = upload_texture(*renderer, cube, false);
    std::uint32_t target = create_auxiliary_target(*renderer, 2, 2, 0, 2, new_colour_image, false);
    // A cube, a render target, index 0 and an index outside the table are all passed over without
    // an error, so callers need not test an index before tagging it.
    for (std::uint32_t index : {box, target, 0u, 77u})
        tag_interface_texture(*renderer, index, 0x1235);
    EXPECT_TRUE(renderer->interface_textures.empty());
    tag_interface_texture(*renderer, art, 0x1235);
    ASSERT_EQ(renderer->interface_textures.count(art), 1u);
    EXPECT_EQ(renderer->interface_textures.at(art).content_key, 0x1235u);
    EXPECT_EQ(renderer->interface_textures.at(art).own_view, renderer->texture_views.at(art));
    // The first tag stays: a second key for the same texture is ignored and does not replace it.
    tag_interface_texture(*renderer, art, 0x9999);
    EXPECT_EQ(renderer->interface_textures.at(art).content_key, 0x1235u);
    // Releasing the texture must also drop its tag, because the index can be handed out again to
    // an unrelated texture.
    release_texture(*renderer, art);
    EXPECT_TRUE(renderer->interface_textures.empty());
}

} // namespace
} // namespace qorn::test
