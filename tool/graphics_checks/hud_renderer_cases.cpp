// The interface-upscaling cases that go through whole renderers: one piece of interface art
// over its life (registered, enlarged only while the setting is on, dropped when it goes off,
// kept for reuse when the texture is released, cancelled when it goes away), and the sample
// bounds that keep a raised resolution's bilinear samples inside one cell of an atlas.
#include "graphics_checks/check_draws.h"
#include "graphics_checks/hud_upscaling_check.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "render/renderer.h"
#include "render/texture_upload.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qorn::graphics_checks {
namespace {

// Both uploads of the artwork are tagged with this key, which lets the second one find the
// enlargement kept from the first.
constexpr std::uint64_t art_key = 0x5EED;

RendererStatus status_of(const Renderer& renderer)
{
    RendererStatus out;
    return renderer_info(renderer, out);
}

// Linear A8R8G8B8 texels as the game's memory holds them: B, G, R, A.
std::uint32_t upload_bgra(Renderer& renderer, std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& bytes)
{
    TextureUpload upload;
    upload.width = width;
    upload.height = height;
    upload.format = 0x12;
    upload.payload = bytes.data();
    upload.payload_size = bytes.size();
    // Rows are tightly packed: 20 texels make a pitch of 80 bytes.
    upload.pitch = static_cast<std::int32_t>(width * 4);
    return upload_texture(renderer, upload, false);
}

// The texture's components are already multiples of 1/255, so rounding gives back the exact byte.
// The fill colour 1.0, 0.75, 0.1 with alpha 1 is stored as 26, 191, 255, 255.
std::vector<std::uint8_t> bgra_bytes(const HudCheckTexture& texture)
{
    std::vector<std::uint8_t> bytes(texture.pixels.size());
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        const float* p = &texture.pixels[at];
        bytes[at] = static_cast<std::uint8_t>(std::lround(p[2] * 255));
        bytes[at + 1] = static_cast<std::uint8_t>(std::lround(p[1] * 255));
        bytes[at + 2] = static_cast<std::uint8_t>(std::lround(p[0] * 255));
        bytes[at + 3] = static_cast<std::uint8_t>(std::lround(p[3] * 255));
    }
    return bytes;
}

// Repeats the same full-target draw, so that two frames differ only through the texture, the
// settings or the bounds and can be compared byte for byte. It keeps a reference to the renderer,
// which must outlive it.
class CheckDrawScene {
public:
    CheckDrawScene(Renderer& renderer, std::uint32_t filter, float u_max) : renderer_(renderer)
    {
        // Narrows the part of the texture shown: with 0.5, u runs from 0 to 0.5 and the left half
        // fills the target.
        for (DrawVertex& vertex : vertices_)
            vertex.coordinates[0][0] *= u_max;
        filter_ = filter;
    }

    RgbaImage draw_check_frame(std::uint32_t texture, const DrawState* bounded = nullptr)
    {
        // A given state is used whole, and `texture` is then ignored; the caller has to build it
        // with state_for the same texture.
        DrawState state = bounded ? *bounded : state_for(texture);
        return draw_and_read_back(renderer_, state, vertices_);
    }

    // The renderer's default draw state sampling the texture with the scene's filter.
    DrawState state_for(std::uint32_t texture) const
    {
        DrawState state = sixteen_bit_copy_state(texture);
        state.filters[0] = filter_;
        // Bits 24 to 27 choose the magnification: 0x02020000 holds 2 there and is linear,
        // 0x01010000 holds 1 and is not.
        state.magnification_linear[0] = ((filter_ >> 24) & 0xF) == 2;
        return state;
    }

private:
    Renderer& renderer_;
    std::uint32_t filter_ = 0;
    std::vector<DrawVertex> vertices_ = covering_triangles();
};

// Keeps the other settings fixed, so that the cases vary nothing but the resolution scale and the
// interface upscaling.
void settings(Renderer& renderer, std::uint32_t scale, bool upscaled_hud)
{
    apply_graphics_settings(renderer, scale, 0, 0, false, false, upscaled_hud);
}

// One artwork is taken through a fixed sequence of steps. The counters run on from case to case,
// with hud_networked expected at 0, then 1, then 2 to the end, so a step added or moved changes
// what the later cases must expect.
void art_life_cases(const HudCheckScene& scene, const ShaderBankData& bank, bool warp, bool debug_layer,
                    CheckCases& cases, std::vector<std::string>& messages)
{
    const HudCheckTexture art = outlined_texture();
    const std::vector<std::uint8_t> bytes = bgra_bytes(art);
    // A 20 x 12 target at scale 4 has 80 x 48 pixels, the size of the artwork enlarged four times,
    // so a pixel of the frame falls on one texel of the enlargement.
    RendererHandle handle = create_renderer(20, 12, warp, debug_layer, 4, nullptr, &bank);
    Renderer& r = *handle;
    CheckDrawScene frames(r, 0x01010000, 1.0f);

    const std::uint32_t t = upload_bgra(r, 20, 12, bytes);
    // The reference for the original look, drawn before the texture is tagged as interface art.
    const RgbaImage f0 = frames.draw_check_frame(t);
    tag_interface_texture(r, t, art_key);
    finish_hud_upscaling(r);
    RendererStatus s = status_of(r);
    // The texture is registered, yet with the setting off finishing the queue enlarges nothing and
    // the frame stays identical.
    cases.push_back({"renderer waits for the setting", s.interface_textures == 1 && s.hud_networked == 0 &&
                                                            frames.draw_check_frame(t).pixels == f0.pixels});

    settings(r, 4, true);
    finish_hud_upscaling(r);
    const RgbaImage f2 = frames.draw_check_frame(t);
    // The same artwork enlarged by a separate upscaler, without the renderer's draw path, gives
    // the expected pixels.
    const HudCheckResult standalone = upscale_check_texture(scene, art, 4, 64);
    // Equal sizes are established first, because the loop indexes both images with one offset.
    bool samples = f2.width == standalone.width && f2.height == standalone.height &&
                   f2.pixels.size() == standalone.pixels.size();
    // Colours are compared where the enlargement is fully opaque, with one level allowed for
    // rounding; other texels are passed over.
    for (std::size_t at = 0; samples && at < f2.pixels.size(); at += 4)
        if (standalone.pixels[at + 3] == 255)
            for (int c = 0; c < 3; ++c)
                samples = samples && std::abs(int{f2.pixels[at + c]} - int{standalone.pixels[at + c]}) <= 1;
    cases.push_back({"renderer samples the enlarged image",
                     samples && status_of(r).hud_networked == 1 && standalone.network});

    // Switching off must bring back the first frame exactly and free the enlargement's memory.
    settings(r, 4, false);
    cases.push_back({"disabling restores the original",
                     frames.draw_check_frame(t).pixels == f0.pixels && status_of(r).hud_bytes == 0});

    // The enlargement was dropped, so the network has to run a second time and must arrive at the
    // same frame.
    settings(r, 4, true);
    finish_hud_upscaling(r);
    cases.push_back({"re-enabling enlarges again",
                     frames.draw_check_frame(t).pixels == f2.pixels && status_of(r).hud_networked == 2});

    release_texture(r, t);
    s = status_of(r);
    // Releasing the texture leaves its enlargement in memory, held for artwork that comes back.
    const bool retained = s.hud_retained == 1 && s.hud_bytes != 0;
    const std::uint32_t t2 = upload_bgra(r, 20, 12, bytes);
    tag_interface_texture(r, t2, art_key);
    s = status_of(r);
    // The new texture must take over the kept enlargement: one reuse, no queued job and nothing
    // left in the retained set. The queue is not finished before the next draw, so the enlarged
    // frame can come only from the reuse.
    const bool reused = retained && s.hud_reuses == 1 && s.hud_jobs == 0 && s.hud_retained == 0;
    cases.push_back({"reloaded artwork reuses its enlargement",
                     reused && frames.draw_check_frame(t2).pixels == f2.pixels && status_of(r).hud_networked == 2});

    // At scale 1 there is nothing to enlarge for, so the setting alone must not queue work.
    settings(r, 1, true);
    finish_hud_upscaling(r);
    s = status_of(r);
    cases.push_back({"1x keeps the original", s.hud_networked == 2 && s.hud_jobs == 0});

    settings(r, 4, true);
    // The release has to come between the setting, which gives the texture work again, and the
    // finishing of the queue. If the job survived, hud_networked would reach 3.
    release_texture(r, t2);
    finish_hud_upscaling(r);
    s = status_of(r);
    cases.push_back({"release cancels pending work", s.interface_textures == 0 && s.hud_jobs == 0 &&
                                                         s.hud_networked == 2 && s.texture_bytes == 0 &&
                                                         s.hud_retained == 0});
    for (std::string& message : debug_messages(r))
        messages.push_back(std::move(message));
}

void sample_bounds_cases(const ShaderBankData& bank, bool warp, bool debug_layer, CheckCases& cases,
                         std::vector<std::string>& messages)
{
    // A 16 x 16 target at scale 3 gives 48 x 48 pixels, three for each texel of a cell.
    RendererHandle handle = create_renderer(16, 16, warp, debug_layer, 3, nullptr, &bank);
    Renderer& r = *handle;
    // Two cells of 16 x 16 texels side by side. The left one is white with alpha 0 around an
    // opaque blue square; the right one starts with an opaque red column at x = 16, which shows up
    // as soon as a sample crosses the border.
    std::vector<std::uint8_t> cells(32 * 16 * 4);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            std::uint32_t texel = 0x00FFFFFF;
            if (x >= 4 && x <= 11 && y >= 4 && y <= 11)
                texel = 0xFF0000FF;
            else if (x == 16)
                texel = 0xFFFF0000;
            std::memcpy(&cells[(y * 32 + x) * 4], &texel, 4);
        }
    }
    const std::uint32_t texture = upload_bgra(r, 32, 16, cells);
    // Shows the left cell with linear filtering. The last pixel's centre lies at 47.5 / 3 = 15.83
    // texels, between the centres 15.5 and 16.5, so an unbounded sample takes a third of the red
    // column.
    CheckDrawScene frames(r, 0x02020000, 0.5f);
    const RgbaImage unbounded = frames.draw_check_frame(texture);
    DrawState bounded = frames.state_for(texture);
    // Lowest u and v, then highest u and v, at texel centres: 0.5 / 32, 0.5 / 16, 15.5 / 32 and
    // 15.5 / 16. A sample held there gives column 16 no weight.
    bounded.texture_clamps[0] = {0.015625f, 0.03125f, 0.484375f, 0.96875f};
    bounded.texture_clamp_mask = 1;
    // Taken before the bounded draw; the counter has to rise, which shows that the bounds were
    // applied and the white edge is no accident.
    const std::uint64_t before = status_of(r).clamped_texture_stages;
    const RgbaImage b = frames.draw_check_frame(texture, &bounded);

    const SampleBoundsFrames seen = examine_sample_bounds(unbounded, b);
    cases.push_back({"unbounded 3x edge blends the neighbouring cell", seen.bled});
    cases.push_back({"sample bounds keep the edge inside its cell",
                     seen.white && status_of(r).clamped_texture_stages > before});
    cases.push_back({"sample bounds leave interior pixels unchanged", seen.interior});
    for (std::string& message : debug_messages(r))
        messages.push_back(std::move(message));
}

} // namespace

SampleBoundsFrames examine_sample_bounds(const RgbaImage& unbounded, const RgbaImage& bounded)
{
    // Asking for the full rectangle proves that the pixels fill the image before rows are
    // addressed by pointer.
    require_pixels(unbounded, 0, 0, unbounded.width, unbounded.height);
    require_pixels(bounded, 0, 0, bounded.width, bounded.height);
    SampleBoundsFrames seen;
    // The offsets below are written for rows of 48 pixels. Another size returns the three findings
    // as false, so the cases fail.
    if (bounded.width != 48 || unbounded.width != 48 || bounded.height != unbounded.height)
        return seen;
    seen.white = seen.interior = true;
    for (std::uint32_t y = 0; y < bounded.height; ++y) {
        const std::uint8_t* row_u = &unbounded.pixels[std::size_t{y} * 48 * 4];
        const std::uint8_t* row_b = &bounded.pixels[std::size_t{y} * 48 * 4];
        // Green tells white from red: an unblended edge has 255, while a third of red leaves about
        // 170, under the limit of 240. One such row is enough.
        seen.bled = seen.bled || row_u[47 * 4 + 1] < 240;
        // Columns 3 to 44 must agree byte for byte. The three pixels at either side, one texel
        // wide, are left out because the bounds may change them.
        seen.interior = seen.interior && std::memcmp(row_u + 3 * 4, row_b + 3 * 4, 42 * 4) == 0;
        const std::uint8_t* last = row_b + 47 * 4;
        // The first row whose last pixel is not white ends the search; the other findings then
        // speak for the rows up to it.
        if (!(last[0] == 255 && last[1] == 255 && last[2] == 255)) {
            seen.white = false;
            break;
        }
    }
    return seen;
}

// The two groups create their own renderers and append their debug messages to `messages`, which
// the caller judges together with its own.
void run_hud_renderer_cases(const HudCheckScene& scene, const ShaderBankData& bank, bool warp, bool debug_layer,
                            CheckCases& cases, std::vector<std::string>& messages)
{
    art_life_cases(scene, bank, warp, debug_layer, cases, messages);
    sample_bounds_cases(bank, warp, debug_layer, cases, messages);
}

} // namespace qorn::graphics_checks
