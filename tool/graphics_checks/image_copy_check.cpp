/*
 * Drives one renderer through a fixed sequence of image operations and compares what it reads back
 * with images built on the CPU. ImageCopyCases::run calls four groups of cases in order, and the
 * targets made by the first two are the subjects of the third, so the groups cannot be reordered
 * or run alone. Each case adds a named verdict to one list, which run turns into the JSON report
 * together with the debug messages. The comparison functions at the end hold no state and assume
 * the 8 x 8 and 10 x 9 target sizes used by the cases.
 */
#include "graphics_checks/image_copy_check.h"

#include "graphics_checks/check_draws.h"
#include "graphics_checks/check_report.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "io/text.h"
#include "render/colour_images.h"
#include "render/pipeline.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "render/target_growth.h"
#include "render/texture_upload.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace qorn::graphics_checks {
namespace {

struct LiveRow {
    std::uint32_t scale, antialiasing, anisotropy;
};

// Each row is applied on top of the one before, so the order decides which scale changes are
// tested: 1 to 2, 2 to 3, 3 to 1, 1 to 4 and 4 to 1 when no row is skipped, with some steps that
// change only the other settings.
constexpr std::array<LiveRow, 8> live_rows{{{2, 4, 2}, {3, 5, 4}, {1, 6, 8}, {4, 0, 16}, {1, 1, 0}, {1, 2, 1},
                                            {2, 3, 4}, {1, 0, 0}}};

// The size that shared_images grows the shared image to. The scaled comparisons take it as the
// size at scale 1, so all of them must change together.
constexpr std::uint32_t grown_width = 10, grown_height = 9;

std::uint32_t samples_of(std::uint32_t antialiasing)
{
    // Settings 4, 5 and 6 give 2, 4 and 8 samples; settings below 4 use a single sample.
    return antialiasing >= 4 ? 1u << (antialiasing - 3) : 1u;
}

// The row or column of a target at `old_scale` whose area holds the centre of row or column
// `at` at `new_scale`.
std::uint32_t scaled_source(std::uint32_t at, std::uint32_t old_scale, std::uint32_t new_scale)
{
    // From scale 2 to 3, rows 0, 1 and 2 come from rows 0, 1 and 1: 2 * 3 / 6 is 1 and 2 * 5 / 6
    // rounds down to 1. A row inside the new target gives a row inside the old one.
    return old_scale * (2 * at + 1) / (2 * new_scale);
}

std::uint32_t texel_of(std::span<const std::uint8_t> bytes, std::size_t index, std::uint32_t texel_bytes)
{
    // Starting from zero leaves the upper half clear for a 2-byte texel, and memcpy needs no
    // alignment of the bytes.
    std::uint32_t value = 0;
    std::memcpy(&value, &bytes[index * texel_bytes], texel_bytes);
    return value;
}

// The copy of `source`'s rectangle into `image` at (x, y).
void paste(RgbaImage& image, const RgbaImage& source, std::uint32_t source_x, std::uint32_t source_y,
           std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height)
{
    // Both rectangles are checked before any address is formed. The rows are copied with memcpy,
    // so image and source must be different images; a copy within one image needs a snapshot as
    // source.
    require_pixels(image, x, y, width, height);
    require_pixels(source, source_x, source_y, width, height);
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(&image.pixels[((std::size_t{y} + row) * image.width + x) * 4],
                    &source.pixels[((std::size_t{source_y} + row) * source.width + source_x) * 4],
                    std::size_t{width} * 4);
}

// Owns the renderer, the target handles and the verdicts of one run. Several cases read whichever
// target is current, so the last select or clear before a case is part of that case.
class ImageCopyCases {
public:
    ImageCopyCases(bool warp, bool debug_layer, std::uint32_t antialiasing)
        : renderer_(create_renderer(8, 8, warp, debug_layer, 1)), antialiasing_(antialiasing)
    {
        // Scale 1 is the starting point the early cases rely on: their expected images are 8 x 8,
        // 10 x 9 and 3 x 3 pixels without any scaling.
        apply_graphics_settings(r(), 1, antialiasing, 16, false, false, false);
    }

    std::string run()
    {
        copies();
        shared_images();
        live_changes();
        state_caches();
        // Collected after the last group, so that messages raised by any of the cases can still
        // fail the run.
        const std::vector<std::string> errors = debug_messages(r());
        record("D3D11 validation clean", errors.empty());
        std::string supported;
        for (std::uint32_t count : {2u, 4u, 8u})
            if (r().msaa_mask & (1u << count))
                supported += (supported.empty() ? "" : ",") + std::to_string(count);
        return "{\"format\":\"qorn-image-copy-v1\",\"adapter\":" + json_escape(r().adapter_description) +
               ",\"antialiasing\":" + std::to_string(antialiasing_) + ",\"msaa_supported\":[" + supported +
               "],\"passed\":" + json_bool(all_passed(cases_)) + ",\"cases\":[" + json_cases(cases_) +
               "],\"errors\":[" + json_strings(errors) + "]}";
    }

private:
    Renderer& r() { return *renderer_; }
    void record(std::string name, bool passed) { cases_.push_back({std::move(name), passed}); }

    RendererStatus status()
    {
        RendererStatus out;
        return renderer_info(r(), out);
    }

    RgbaImage read_back(std::uint32_t target)
    {
        // The target stays selected after the read, which lets record_image_case follow without
        // naming it.
        select_render_target(r(), target);
        RgbaImage image;
        return read_back_frame(r(), image);
    }

    RgbaImage cleared(std::uint32_t target, std::uint32_t colour, float depth)
    {
        select_render_target(r(), target);
        clear_target(r(), colour, depth);
        return read_back(target);
    }

    std::vector<std::uint8_t> depth_of(std::uint32_t target)
    {
        std::vector<std::uint8_t> bytes;
        return capture_depth(r(), bytes, target);
    }

    // The current target read back equals the expected image.
    void record_image_case(const char* name, const RgbaImage& expected)
    {
        RgbaImage image;
        read_back_frame(r(), image);
        record(name, image.width == expected.width && image.height == expected.height && image.pixels == expected.pixels);
    }

    std::uint32_t create(std::uint32_t width, std::uint32_t height, std::uint32_t colour, std::uint32_t depth,
                         std::uint32_t share = new_colour_image)
    {
        return create_auxiliary_target(r(), width, height, colour, depth, share, true);
    }

    std::uint32_t ordinary_texture()
    {
        // Static storage keeps the texel valid after this function returns, so the payload pointer
        // never dangles.
        static constexpr std::uint32_t texel = 0xFF604020;
        TextureUpload upload;
        upload.width = upload.height = 1;
        upload.format = 0x12;
        upload.payload = reinterpret_cast<const std::uint8_t*>(&texel);
        upload.payload_size = 4;
        return upload_texture(r(), upload, true);
    }

    // Compares copies into q_ with the same copies made by paste. The target s_ is only read from,
    // so s0_ stays its true content throughout.
    void copies()
    {
        const std::uint32_t samples = samples_of(antialiasing_);
        s_ = create(8, 8, 0, 0);
        // Taken after s_ exists, so the difference below is the cost of q_ alone.
        const std::uint64_t before = status().target_budget_bytes;
        q_ = create(8, 8, 0, 2);
        // An 8 x 8 image of 4-byte texels takes 256 bytes. With several samples the expected cost
        // is one such image per sample plus one more: 4 samples make 5 * 256 = 1280 bytes. Any
        // storage for depth would exceed this.
        record("copy destination uses only color storage",
               depth_of(q_).empty() && status().target_budget_bytes - before == 256u * (samples == 1 ? 1 : samples + 1));

        s0_ = cleared(s_, 0xFF204060, 1.0f);
        // Clearing q_ last leaves it as the current target, which the three cases below read back.
        const RgbaImage q0 = cleared(q_, 0xFFCC8844, 1.0f);
        copy_image(r(), q_, s_, 1, 2, 3, 1, 3, 4);
        RgbaImage expected = q0;
        paste(expected, s0_, 1, 2, 3, 1, 3, 4);
        record_image_case("partial rectangle preserves surrounding pixels", expected);

        const RgbaImage previous = expected;
        // Source and destination share columns 2 to 5 and rows 2 to 4, so a copy that read texels
        // it had already written would differ from the paste out of the untouched snapshot.
        copy_image(r(), q_, q_, 1, 0, 2, 2, 5, 5);
        paste(expected, previous, 1, 0, 2, 2, 5, 5);
        record_image_case("overlapping copy retains source pixels", expected);

        copy_image(r(), q_, s_, 0, 0, 0, 0, 8, 8);
        record_image_case("whole image copy", s0_);
    }

    void shared_images()
    {
        // q_, a_ and b_ now name one colour image, while a_ and b_ each have a depth buffer of
        // their own.
        a_ = create(8, 8, 0, 0, q_);
        b_ = create(8, 8, 0, 1, a_);
        select_render_target(r(), a_);
        clear_with_constants(r(), 3, 0, 0.625f, 0xA5, nullptr, 0);
        // Captured before b_ is cleared to depth 0.375. Had that clear reached the depth of a_,
        // the comparison after the growth would fail.
        const std::vector<std::uint8_t> da = depth_of(a_);
        const RgbaImage b0 = cleared(b_, 0xFF5A3C78, 0.375f);
        const std::vector<std::uint8_t> db = depth_of(b_);
        // a_ was never given this colour itself; it can show it only through the image it shares
        // with b_.
        select_render_target(r(), a_);
        record_image_case("color image shared across depth views", b0);

        // The growth is requested through q_, yet a_ is still the current target, so the next case
        // also proves that a sharer follows. Texels outside the old 8 x 8 corner must be zero,
        // alpha included.
        grow_auxiliary_target(r(), q_, grown_width, grown_height);
        RgbaImage expected{grown_width, grown_height, std::vector<std::uint8_t>(grown_width * grown_height * 4, 0)};
        paste(expected, b0, 0, 0, 0, 0, 8, 8);
        record_image_case("shared image growth preserves pixels", expected);
        select_render_target(r(), b_);
        record_image_case("alias follows image growth", expected);
        record("D24 depth and stencil survive growth", compare_grown_depth(da, depth_of(a_), 4));
        record("D16 alias depth survives growth", compare_grown_depth(db, depth_of(b_), 2));

        c_ = create(3, 3, 1, 1);
        d_ = create(3, 3, 1, 1);
        // Green and black have only empty or full channels, which 5 and 6 bits hold exactly, so
        // the read-back can be compared without a tolerance.
        c0_ = cleared(c_, 0xFF00FF00, 1.0f);
        const RgbaImage d0 = cleared(d_, 0xFF000000, 1.0f);
        copy_image(r(), d_, c_, 1, 0, 0, 1, 2, 2);
        RgbaImage expected_d = d0;
        paste(expected_d, c0_, 1, 0, 0, 1, 2, 2);
        record_image_case("RGB565 rectangle copy", expected_d);

        bool rejected = false;
        try {
            // Column 0xFFFFFFFF plus width 1 wraps to 0 in 32 bits, so a bounds test that adds
            // them in that width would let the rectangle through.
            copy_image(r(), a_, s_, 0xFFFFFFFF, 0, 0, 0, 1, 1);
        } catch (const std::exception&) {
            rejected = true;
        }
        record("invalid rectangle rejected", rejected);
    }

    // Reads the shared image and both depth buffers before and after each change and compares them
    // through the centre mapping of scaled_source. It needs the 10 x 9 size that shared_images
    // leaves behind.
    void live_changes()
    {
        const std::uint32_t t = ordinary_texture();
        for (const LiveRow& row : live_rows) {
            if (row.antialiasing >= 4 && !(r().msaa_mask & (1u << samples_of(row.antialiasing))))
                continue;
            // Taken from the renderer and not from the previous row, because that row may have
            // been skipped for want of sample support.
            const std::uint32_t old_scale = status().scale;
            const RgbaImage ab = read_back(a_);
            const std::vector<std::uint8_t> da = depth_of(a_), db = depth_of(b_);
            apply_graphics_settings(r(), row.scale, row.antialiasing, row.anisotropy, false, false, false);
            const RgbaImage aa = read_back(a_);
            bool passed = compare_scaled_colour(ab, aa, old_scale, row.scale);
            passed = passed && read_back(b_).pixels == aa.pixels;
            passed = passed && compare_scaled_depth(da, depth_of(a_), old_scale, row.scale, 4) &&
                     compare_scaled_depth(db, depth_of(b_), old_scale, row.scale, 2);
            const RgbaImage c = read_back(c_);
            // c_ was cleared to one colour, so each pixel at any scale must equal the first pixel
            // of the early read-back and no mapping is needed.
            for (std::size_t at = 0; passed && at < c.pixels.size(); at += 4)
                passed = std::memcmp(&c.pixels[at], c0_.pixels.data(), 4) == 0;
            const RendererStatus now = status();
            passed = passed && now.scale == row.scale && now.antialiasing == row.antialiasing &&
                     now.anisotropy == row.anisotropy;
            record(fmt::format("live {}x AA {} AF {} retains shared colour/depth/stencil and RGB565", row.scale,
                               row.antialiasing, row.anisotropy),
                   passed);
        }
        release_texture(r(), t);

        // At scale 4 this target would be 6144 x 6144 texels; with the 8 samples of setting 6,
        // colour alone takes over a gigabyte.
        const std::uint32_t large = create(1536, 1536, 0, 0);
        const RendererStatus before = status();
        // Set only in the handler, so a change that is accepted instead of refused fails the case
        // too.
        bool preserved = false;
        try {
            apply_graphics_settings(r(), 4, 6, 16, false, false, false);
        } catch (const std::exception&) {
            const RendererStatus after = status();
            preserved = after.scale == before.scale && after.antialiasing == before.antialiasing &&
                        after.anisotropy == before.anisotropy && after.target_budget_bytes == before.target_budget_bytes;
        }
        record("rejected live change preserves active settings and resources", preserved);
        // Released before the next group, whose own settings change would otherwise have to carry
        // this target along.
        release_auxiliary_target(r(), large);
    }

    void state_caches()
    {
        const std::uint32_t t2 = ordinary_texture();
        const DrawState state = sixteen_bit_copy_state(t2);
        const std::vector<DrawVertex> vertices = covering_triangles();
        // The identifiers and the picture are taken before the sweep, as the reference for the
        // last case.
        PixelIds h1{};
        translate_pixel_state(r(), state, h1);
        const RgbaImage i1 = draw_and_read_back(r(), state, vertices);

        DrawState sweep = state;
        sweep.blend_enable = true;
        sweep.depth_test_enable = true;
        std::uint32_t translated = 0;
        bool failed = false;
        // The loops make 4 * 4 * 8 * 27 * 2 = 6912 combinations. One that throws is noted and the
        // sweep goes on, but a single failure is enough to fail the case.
        for (std::uint32_t source : {0u, 1u, 0x302u, 0x300u})
            for (std::uint32_t destination : {0u, 1u, 0x303u, 0x301u})
                for (std::uint32_t depth = 0x200; depth <= 0x207; ++depth)
                    for (std::uint32_t v = 1; v <= 3; ++v)
                        for (std::uint32_t u = 1; u <= 3; ++u)
                            for (std::uint32_t w = 1; w <= 3; ++w)
                                for (const bool cull : {false, true}) {
                                    sweep.blend_source_factor = source;
                                    sweep.blend_destination_factor = destination;
                                    sweep.depth_function = depth;
                                    // The modes are packed one to a byte: v = 2 and u = 3 give
                                    // 0x10203, and w = 3 gives 0x10303 for the second entry.
                                    sweep.address_modes[0] = 0x10000 + (v << 8) + u;
                                    sweep.address_modes[1] = 0x10000 + (w << 8) + w;
                                    sweep.cull_enable = cull;
                                    PixelIds ids{};
                                    try {
                                        translate_pixel_state(r(), sweep, ids);
                                        ++translated;
                                    } catch (const std::exception&) {
                                        failed = true;
                                    }
                                }
        record(fmt::format("{} distinct draw states share bounded state caches", translated),
               !failed && translated >= 4097);

        const RendererStatus now = status();
        // Picks 8 when the current anisotropy is 4 and otherwise 4, so the setting is certain to
        // change.
        apply_graphics_settings(r(), now.scale, 0, now.anisotropy == 4 ? 8 : 4, false, false, false);
        PixelIds h2{};
        translate_pixel_state(r(), state, h2);
        // Equal identifiers alone would not show that the objects behind them still work, so the
        // same draw is repeated and its pixels compared as well.
        record("prepared draw states survive forgotten combinations and a live quality change",
               h2 == h1 && draw_and_read_back(r(), state, vertices).pixels == i1.pixels);
        release_texture(r(), t2);
    }

    RendererHandle renderer_;
    std::uint32_t antialiasing_;
    CheckCases cases_;
    std::uint32_t s_ = 0, q_ = 0, a_ = 0, b_ = 0, c_ = 0, d_ = 0;
    // Read-backs of s_ and c_ from before any settings change, kept as references for later cases.
    RgbaImage s0_, c0_;
};

} // namespace

bool compare_grown_depth(std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> grown,
                         std::uint32_t texel_bytes)
{
    // The sizes are checked first because the loop indexes both captures without further tests.
    if (earlier.size() != 8u * 8 * texel_bytes || grown.size() != std::size_t{grown_width} * grown_height * texel_bytes)
        return false;
    // Rows are compared one at a time because the strides differ: with 4-byte texels, row 1 starts
    // at byte 32 of the earlier capture and at byte 40 of the grown one. The added strip is not
    // examined.
    for (std::uint32_t row = 0; row < 8; ++row)
        if (std::memcmp(&grown[row * grown_width * texel_bytes], &earlier[row * 8 * texel_bytes], 8 * texel_bytes) != 0)
            return false;
    return true;
}

bool compare_scaled_depth(std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> scaled,
                          std::uint32_t old_scale, std::uint32_t new_scale, std::uint32_t texel_bytes)
{
    const std::uint32_t old_width = grown_width * old_scale, new_width = grown_width * new_scale;
    const std::uint32_t new_height = grown_height * new_scale;
    if (earlier.size() != std::size_t{old_width} * grown_height * old_scale * texel_bytes ||
        scaled.size() != std::size_t{new_width} * new_height * texel_bytes)
        return false;
    for (std::uint32_t y = 0; y < new_height; ++y) {
        const std::size_t earlier_row = std::size_t{scaled_source(y, old_scale, new_scale)} * old_width;
        for (std::uint32_t x = 0; x < new_width; ++x) {
            const std::uint32_t now = texel_of(scaled, std::size_t{y} * new_width + x, texel_bytes);
            const std::uint32_t then = texel_of(earlier, earlier_row + scaled_source(x, old_scale, new_scale), texel_bytes);
            // A 4-byte texel has depth in its low 24 bits and stencil in the top 8. A 2-byte texel
            // has no bits above its mask, so the stencil test below holds by itself.
            const std::uint32_t depth_mask = texel_bytes == 4 ? 0xFFFFFF : 0xFFFF;
            if ((now & ~depth_mask) != (then & ~depth_mask))
                return false;
            // Signed 64-bit values keep the difference from wrapping when the depth falls: 100
            // against 101 passes, 100 against 102 does not.
            if (std::abs(static_cast<std::int64_t>(now & depth_mask) - static_cast<std::int64_t>(then & depth_mask)) > 1)
                return false;
        }
    }
    return true;
}

bool compare_scaled_colour(const RgbaImage& earlier, const RgbaImage& scaled, std::uint32_t old_scale,
                           std::uint32_t new_scale)
{
    // Runs before the size test, so an image with too few pixels throws, while one of an
    // unexpected size merely returns false.
    require_pixels(earlier, 0, 0, earlier.width, earlier.height);
    require_pixels(scaled, 0, 0, scaled.width, scaled.height);
    if (earlier.width != grown_width * old_scale || earlier.height != grown_height * old_scale ||
        scaled.width != grown_width * new_scale || scaled.height != grown_height * new_scale)
        return false;
    for (std::uint32_t y = 0; y < scaled.height; ++y) {
        const std::uint32_t sy = scaled_source(y, old_scale, new_scale);
        for (std::uint32_t x = 0; x < scaled.width; ++x) {
            const std::uint32_t sx = scaled_source(x, old_scale, new_scale);
            // All four bytes must match exactly, alpha included; colour gets no tolerance, unlike
            // depth.
            if (std::memcmp(&scaled.pixels[(std::size_t{y} * scaled.width + x) * 4],
                            &earlier.pixels[(std::size_t{sy} * earlier.width + sx) * 4], 4) != 0)
                return false;
        }
    }
    return true;
}

std::string check_image_copy(bool warp, bool debug_layer, std::uint32_t antialiasing)
{
    ImageCopyCases cases(warp, debug_layer, antialiasing);
    return cases.run();
}

} // namespace qorn::graphics_checks
