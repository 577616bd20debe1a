/*
 * Drives an emulated graphics chip through register writes and guest memory, then judges its
 * texture cache by drawn pixels, slot numbers and byte counts. One fixture with an 8 x 8 renderer
 * serves all groups of cases, and registers, cached textures and counters carry over from one to
 * the next. The order in check_texture_cache() therefore matters: the clip cases use the drawing
 * state set by the constructor, the texture cases reset the registers, and the target cases start
 * from the texture those leave behind. Validation messages are read once, after the last draw.
 */
#include "graphics_checks/texture_cache_check.h"

#include "graphics_checks/check_draws.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "io/text.h"
#include "render/readback.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace qorn::graphics_checks {
namespace {

constexpr std::array<ObjectClass, 1> cache_objects{{{0x0D, 0x97}}};
constexpr std::uint32_t red_of(std::uint32_t rgb) { return rgb >> 16; }

void run_window_clip_cases(TextureCacheFixture& f)
{
    for (const bool overlapping : {false, true}) {
        for (const bool exclusive : {false, true}) {
            // The first word carries the method and a count of two, so the data lands in 0x2C0 and
            // 0x2C4. Each data word holds the last column in its high half and the first in its
            // low half: 0x00040001 is columns 1 to 4. The next packet sets rows the same way, 1 to
            // 3 and 2 to 6.
            f.execute_words({0x00080000 | 0x2C0, 0x00040001, overlapping ? 0x00070002u : 0x00070006u});
            f.execute_words({0x00080000 | 0x2E0, 0x00030001, 0x00060002});
            f.set(0x2B4, exclusive ? 1 : 0);
            DrawState state = decode_draw_state(f.gpu->registers[0], 8);
            std::vector<DrawVertex> quad = covering_quad();
            for (DrawVertex& vertex : quad)
                vertex.diffuse = {0.25f, 0, 0, 1};
            const RgbaImage image = draw_and_read_back(*f.renderer, state, quad);
            bool passed = image.width == 8 && image.height == 8;
            for (std::uint32_t y = 0; passed && y < 8; ++y) {
                for (std::uint32_t x = 0; passed && x < 8; ++x) {
                    const bool window0 = x >= 1 && x <= 4 && y >= 1 && y <= 3;
                    const bool window1 = x >= (overlapping ? 2u : 6u) && x <= 7 && y >= 2 && y <= 6;
                    const bool drawn = (window0 || window1) != exclusive;
                    // A pixel drawn once reads 64, since 0.25 * 255 = 63.75 rounds up. With
                    // overlapping windows, columns 2 to 4 of rows 2 and 3 lie in both and must
                    // still read 64. Exclusive mode swaps the drawn and undrawn pixels.
                    passed = red_of(rgb_at(image, x, y)) == (drawn ? 64u : 0u);
                }
            }
            f.record(fmt::format("{} {} clip windows count each covered pixel once",
                                 exclusive ? "exclusive" : "inclusive", overlapping ? "overlapping" : "disjoint"),
                     passed);
        }
    }
    // A write to the first horizontal slot must also set the later ones up to 0x2DC. The vertical
    // slots are separate, so 0x2FC must still hold the value the last packet wrote to 0x2E4.
    nv2a_method(*f.gpu, 0, 0x2C0, 0);
    f.record("earlier window write replaces later slots",
             f.reg(0x2C4) == 0 && f.reg(0x2DC) == 0 && f.reg(0x2FC) == 0x00060002);
}

// Starts from the constructor's saved registers, which drops the clip windows. The upload and
// eviction counts are totals for the fixture, so an extra texture decoded earlier would change the
// expected 1 and 2.
void run_texture_cases(TextureCacheFixture& f)
{
    Gpu& gpu = *f.gpu;
    gpu.registers[0] = f.baseline;
    f.fill_texels(0x4000, 64, 0xFFFF0000);
    const std::int32_t s = f.decode_stage0();
    f.record("initial texture upload", f.sample_texture_pixel(s, false) == 0xFF0000);

    f.set(0x1B24, 0xFF204060);
    f.record("texture border uses the NV097 border colour", f.sample_texture_pixel(s, true) == 0x204060);
    f.set(0x1B24, 0xFFCC8844);
    f.record("border colour changes invalidate the native sampler state", f.sample_texture_pixel(s, true) == 0xCC8844);

    // The texture takes 64 * 4 = 256 bytes from 0x4000, well below this range. The count of one
    // upload also shows that the border colour changes did not upload the texels again.
    invalidate_guest_range(gpu, 0x80005000, 4096);
    f.record("unrelated memory release retains the texture",
             f.decode_stage0() == s && gpu.statistics.texture_uploads == 1);

    // Changing this register gives a second cache entry over the same memory. It is put back at
    // once, so that later decodes describe the first view again.
    f.set(0x1B20, 1);
    const std::int32_t s2 = f.decode_stage0();
    f.set(0x1B20, 0);
    f.record("distinct views share the same guest allocation", s2 != s && gpu.textures.size() == 2);

    // Four bytes inside the texture are enough to evict both views, hence two evictions and no
    // bytes left.
    invalidate_guest_range(gpu, 0x80004010, 4);
    f.record("overlapping release evicts every view and address alias",
             gpu.textures.empty() && gpu.statistics.texture_evictions == 2 && f.status().texture_bytes == 0);

    f.fill_texels(0x4000, 64, 0xFF00FF00);
    f.record("reused allocation uploads its new pixels", f.sample_texture_pixel(f.decode_stage0(), false) == 0x00FF00);

    bool cycles = true;
    // The two colours alternate, so pixels left over from the previous round would fail the
    // comparison. Each round releases and refills the same 256 bytes; the slot limit and the final
    // count of two slots show that released slots are reused.
    for (std::uint32_t i = 0; i < 64; ++i) {
        invalidate_guest_range(gpu, 0x4000, 256);
        const std::uint32_t colour = i % 2 == 0 ? 0xFFCC8844 : 0xFF336699;
        f.fill_texels(0x4000, 64, colour);
        const std::int32_t slot = f.decode_stage0();
        cycles = cycles && slot <= 2 && f.sample_texture_pixel(slot, false) == (colour & 0xFFFFFF);
    }
    const RendererStatus after_cycles = f.status();
    f.record("64 unload/reload cycles preserve pixels and reuse GPU slots",
             cycles && after_cycles.texture_slots == 2 && after_cycles.texture_bytes == 256);
}

void run_target_cases(TextureCacheFixture& f)
{
    Gpu& gpu = *f.gpu;
    invalidate_guest_range(gpu, 0x4000, 256);
    f.set(0x1B00, 0x00006000);
    // Decoded as an ordinary texture first, so that an entry for 0x6000 already exists when a
    // render target is created at the same address.
    const std::int32_t r = f.decode_stage0();
    f.set(0x200, 0x00080000);
    f.set(0x204, 0x00080000);
    f.set(0x208, 0x00000128);
    f.set(0x20C, 0x00200020);
    f.set(0x210, 0x00006000);
    f.set(0x214, 0x00007000);
    nv2a_set_surface(gpu);
    clear_target(*f.renderer, 0xFF112233, 1.0f);
    const std::int32_t t = f.decode_stage0();
    DrawView fresh;
    // The second decode passes a fresh view, so the scale must be filled in even when the target
    // is already bound to the stage. 0.125 is 1/8, for a target 8 texels wide and high.
    const std::int32_t again = f.decode_stage0(&fresh);
    const std::array<float, 4> scale = fresh.uv_scales[0];
    f.record("a newly created GPU target replaces the cached RAM binding and retains its coordinate scale",
             t != r && static_cast<std::uint32_t>(t) == gpu.bound_target && again == t &&
                 scale == std::array<float, 4>{0.125f, 0.125f, 1.0f, 1.0f});

    // Only the depth address moves, so two depth images now share one colour image. Of the 1280
    // bytes, 512 remain once the guest targets are retired below; the other 768 are three images
    // of 8 * 8 * 4 = 256 bytes. Counting the colour twice would give 1536.
    f.set(0x214, 0x00008000);
    nv2a_set_surface(gpu);
    const std::uint32_t c = gpu.bound_target;
    f.record("shared color storage is counted once", f.status().target_budget_bytes == 1280);

    // Releases the first depth image only. The colour image must stay bound and keep the 0x112233
    // it was cleared to.
    invalidate_guest_range(gpu, 0x80007000, 256);
    RgbaImage image;
    read_back_frame(*f.renderer, image);
    f.record("retiring one depth allocation preserves its live color alias",
             gpu.colour_images.size() == 1 && gpu.bound_target == c &&
                 static_cast<std::uint32_t>(f.decode_stage0()) == c && image.width == 8 &&
                 rgb_at(image, 4, 4) == 0x112233);

    invalidate_guest_range(gpu, 0x00006000, 256);
    f.record("retiring target storage frees its view and restores the main target",
             gpu.colour_images.empty() && gpu.bound_target == 0 && f.status().target_budget_bytes == 512);

    f.set(0x1B00, 0x80004000);
    f.fill_texels(0x4000, 64, 0xFF0000FF);
    f.record("a retired target slot can hold an ordinary texture",
             f.sample_texture_pixel(f.decode_stage0(), false) == 0x0000FF);
}

// Gives each face and mip its own colour and samples them one by one, looking straight along the
// axis of each face.
void run_cube_case(TextureCacheFixture& f)
{
    constexpr std::array<std::uint32_t, 6> face_colours = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                                           0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
    // Fills all 6 * 128 = 768 bytes first, so that a read from the padding between faces returns a
    // colour no case expects.
    f.fill_texels(0x6000, 0x300 / 4, 0xFF123456);
    for (std::uint32_t k = 0; k < 6; ++k) {
        // Level 0 takes 16 * 4 = 64 bytes and level 1 follows at 0x40 with 16 more, so a face uses
        // 80 of its 128 bytes. Reading the faces as if packed 80 bytes apart would miss from the
        // second face on. Level 1 holds the inverted colour, such as 0x00FFFF for the red face.
        f.fill_texels(0x6000 + 128 * k, 16, face_colours[k]);
        f.fill_texels(0x6040 + 128 * k, 4, face_colours[k] ^ 0x00FFFFFF);
    }
    f.set(0x1B00, 0x00006000);
    f.set(0x1B04, 0x02220624);
    f.set(0x1B10, 0);
    f.set(0x1B1C, 0);
    const std::int32_t cube = f.decode_stage0();
    // Listed in the order of the faces in memory, so index k picks both the direction and the
    // expected colour.
    constexpr std::array<std::array<float, 3>, 6> directions = {
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    bool passed = true;
    for (std::uint32_t level = 0; level < 2; ++level) {
        for (std::uint32_t k = 0; k < 6; ++k) {
            DrawState state = sixteen_bit_copy_state(static_cast<std::uint32_t>(cube));
            state.primitive = 8;
            state.stage_programs[0] = 3;
            state.filters[0] = 0x01030000;
            state.controls[0] = 0x04004000 * level;
            std::vector<DrawVertex> quad = covering_quad();
            for (DrawVertex& vertex : quad)
                vertex.coordinates[0] = {directions[k][0], directions[k][1], directions[k][2], 1};
            const RgbaImage image = draw_and_read_back(*f.renderer, state, quad);
            const std::uint32_t expected = (face_colours[k] & 0xFFFFFF) ^ (level == 1 ? 0xFFFFFF : 0);
            passed = passed && rgb_at(image, 4, 4) == expected;
        }
    }
    f.record("all cubemap faces and mips preserve Xbox 128-byte face alignment", passed);
}

} // namespace

TextureCacheFixture::TextureCacheFixture()
    : renderer(create_renderer(8, 8, false, true, 1)), ram(std::make_unique<GuestBytes>())
{
    // The memory object works directly on the bytes owned by ram, and the interpreter refers to
    // both it and the renderer, so they are created in this order and must outlive what uses them.
    memory = std::make_unique<Memory>(0, std::span(ram->bytes));
    gpu = create_nv2a_interpreter(*renderer, *memory, 0, cache_objects);
    set(0x1B00, 0x80004000);
    set(0x1B04, 0x00011220);
    set(0x1B10, 0x00200000);
    set(0x1B1C, 0x00080008);
    // Saved before the object is bound and the drawing state is set, so restoring it brings back
    // the texture registers above without what follows.
    baseline = gpu->registers[0];
    nv2a_method(*gpu, 0, 0, 0x0D);
    set(0x200, 0x00080000);
    set(0x204, 0x00080000);
    set(0x288, 0x00000004);
    set(0x28C, 0x00001400);
    set(0x304, 1);
    set(0x344, 1);
    set(0x348, 1);
    set(0x350, 0x8006);
    set(0x354, 0x0201);
    set(0x358, 0x01010101);
    set(0x364, 0x0207);
    for (std::uint32_t method : {0x370u, 0x374u, 0x378u})
        set(method, 0x1E00);
    for (std::uint32_t stage = 0; stage < 4; ++stage) {
        set(0x1B08 + 0x40 * stage, 0x00030303);
        set(0x1B14 + 0x40 * stage, 0x01010000);
    }
}

void TextureCacheFixture::fill_texels(std::uint32_t address, std::uint32_t count, std::uint32_t value)
{
    for (std::uint32_t i = 0; i < count; ++i)
        store32(address + 4 * i, value);
}

std::uint32_t TextureCacheFixture::load32(std::uint32_t address) const
{
    return memory->load<std::uint32_t>(address);
}

void TextureCacheFixture::store32(std::uint32_t address, std::uint32_t value)
{
    memory->store<std::uint32_t>(address, value);
}

// The words are stored from 0x1000 on, whatever `from` is, so `from` must be an address that
// reaches the same memory. Three words are executed from `from` up to, but not including, `from` +
// 12.
void TextureCacheFixture::execute_words(const std::vector<std::uint32_t>& words, std::uint32_t from)
{
    for (std::size_t i = 0; i < words.size(); ++i)
        store32(0x1000 + static_cast<std::uint32_t>(4 * i), words[i]);
    nv2a_execute(*gpu, from, from + static_cast<std::uint32_t>(4 * words.size()), 0);
}

std::int32_t TextureCacheFixture::decode_stage0(DrawView* view)
{
    DrawView scratch;
    // The decoder needs a view to fill in; the scratch one serves callers that want only the slot.
    return nv2a_decode_texture(*gpu, 0, view ? *view : scratch);
}

RendererStatus TextureCacheFixture::status() const
{
    RendererStatus out;
    return renderer_info(*renderer, out);
}

std::uint32_t TextureCacheFixture::sample_texture_pixel(std::uint32_t texture, bool border)
{
    // The renderer's default draw state samples stage 0's texture into the target unchanged.
    DrawState state = sixteen_bit_copy_state(texture);
    state.primitive = 8;
    std::vector<DrawVertex> quad = covering_quad();
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Coordinates of 2 at all corners lie outside the texture's 0 to 1 range, so every pixel shows
    // the border. Otherwise the quad spans the whole texture and the pixel at (4, 4) samples near
    // its middle.
    for (std::size_t i = 0; i < quad.size(); ++i)
        quad[i].coordinates[0] = border ? std::array<float, 4>{2, 2, 2, 1}
                                        : std::array<float, 4>{corners[i][0], corners[i][1], 0, 1};
    if (border) {
        state.address_modes[0] = 0x00040404;
        // Read from the registers at each call, so a border colour written since the last sample
        // takes effect.
        state.border_colours[0] = reg(0x1B24);
        state.filters[0] = reg(0x1B14);
    }
    return rgb_at(draw_and_read_back(*renderer, state, quad), 4, 4);
}

std::string check_texture_cache()
{
    TextureCacheFixture f;
    run_window_clip_cases(f);
    run_texture_cases(f);
    run_target_cases(f);
    run_packet_cases(f);
    run_cube_case(f);
    const std::vector<std::string> errors = debug_messages(*f.renderer);
    // Recorded before the report is formatted, so a validation message also fails the whole check.
    f.record("D3D11 validation clean", errors.empty());
    const RendererStatus status = f.status();
    return fmt::format("{{\"format\":\"qorn-texture-cache-v1\",\"adapter\":{},\"passed\":{},\"reload_cycles\":64,"
                       "\"resident_texture_bytes\":{},\"cases\":[{}],\"errors\":[{}]}}",
                       json_escape(f.renderer->adapter_description), json_bool(all_passed(f.cases)),
                       status.texture_bytes, json_cases(f.cases), json_strings(errors));
}

} // namespace qorn::graphics_checks
