/*
 * Runs image blits from a small cleared render target into a patterned surface in guest RAM,
 * through the NV2A interpreter and a real renderer, and compares the resulting GPU image with a
 * processor-side copy of what it should hold. One pass object per pixel format owns the RAM,
 * renderer and interpreter. Its run is a single ordered story: the destination image grows from 5
 * x 5 to 9 x 8, 12 x 10 and 12 x 12 texels, and the expected pixels accumulate alongside, so no
 * step can be moved or dropped alone. The verdicts of both passes end in one JSON report.
 */
#include "graphics_checks/image_blit_check.h"

#include "graphics_checks/check_report.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "io/output_file.h"
#include "io/text.h"
#include "nv2a/gpu.h"
#include "render/readback.h"
#include "render/renderer.h"
#include "runtime/memory.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace qorn::graphics_checks {
namespace {

// These ranges must stay apart in the 0x10000 bytes of RAM. The largest surface, 12 * 12 texels of
// 4 bytes, is 0x240 bytes and ends at 0x6240.
constexpr std::uint32_t push_buffer_address = 0x1000;
constexpr std::uint32_t target_colour = 0x4000;
constexpr std::uint32_t target_depth = 0x5000;
constexpr std::uint32_t surface_address = 0x6000;
constexpr std::uint32_t surface_depth = 0x9000;
constexpr std::uint32_t surface_side = 12;

// Pairs of handle and class; blit_rectangle binds handles 14 and 15 by number, so both places must
// agree.
constexpr std::array<ObjectClass, 3> blit_objects{{{13, 0x97}, {14, 0x62}, {15, 0x9F}}};

// One of the two surface formats the scenario runs with.
struct BlitFormat {
    const char* prefix;
    const char* image_name;
    std::uint32_t bytes_per_pixel;
    std::uint32_t surface_format;   // NV097 surface format word
    std::uint32_t blit_format;      // image-blit colour format
    std::uint32_t texture_format;   // texture stage format word
    // Same colour order as pattern_colours. For two-byte formats only the low half of the word
    // reaches RAM.
    std::array<std::uint32_t, 4> pattern; // red, green, blue, yellow as guest texels
    // Alpha expected on read-back of pattern texels: 0x7F from the ARGB8 words, 0xFF for RGB565,
    // which stores none.
    std::uint8_t alpha;
};

constexpr std::array<BlitFormat, 2> formats{{
    {"ARGB8: ", "argb8.png", 4, 0x128, 10, 0x11220, {0x7FFF0000, 0x7F00FF00, 0x7F0000FF, 0x7FFFFF00}, 0x7F},
    {"RGB565: ", "rgb565.png", 2, 0x123, 4, 0x11120, {0xF800, 0x07E0, 0x001F, 0xFFE0}, 0xFF},
}};

constexpr std::array<std::array<std::uint8_t, 3>, 4> pattern_colours{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}};

class BlitPass {
public:
    BlitPass(const BlitFormat& format, bool warp, bool debug_layer, std::uint32_t antialiasing, std::uint32_t scale,
             CheckCases& cases)
        : format_(format), scale_(scale), cases_(cases), ram_(0x10000, 0)
    {
        renderer_ = create_renderer(surface_side, surface_side, warp, debug_layer, static_cast<std::int32_t>(scale));
        apply_graphics_settings(*renderer_, scale, antialiasing, 0, false, false, false);
        adapter = renderer_->adapter_description;
        memory_ = std::make_unique<Memory>(0, std::span(ram_));
        gpu_ = create_nv2a_interpreter(*renderer_, *memory_, 0, blit_objects);
    }

    ~BlitPass()
    {
        // The interpreter was created over the memory and the renderer, so it goes first. Member
        // destructors run only after this body, which would be too late: the renderer is deleted
        // here by hand.
        gpu_.reset();
        memory_.reset();
        delete_renderer(renderer_);
    }

    void run(const std::filesystem::path& directory)
    {
        const std::uint32_t b = format_.bytes_per_pixel;
        // Clip 0x00080000 is an extent of 8 from 0, and the factor 0x10001 puts one pitch in both
        // halves of the word: 0x00200020 for 8 texels of 4 bytes.
        point_surface(0x00080000, format_.surface_format, 8 * b * 0x10001, target_colour, target_depth);
        render_target_ = gpu_->bound_target;
        clear_target(*renderer_, 0xB03090D0, 1.0f);
        write_pattern();

        // The rectangle covers columns 2 to 4 and rows 3 to 4, hence an image of 5 x 5. Texels
        // around it must show the RAM pattern.
        blit_rectangle(2, 3, 3);
        const std::uint32_t destination = gpu_->colour_images.rbegin()->second.target;
        verify_blit_image("first offset copy preserves pixels outside the rectangle", destination, 5, 5);

        prepare_draws();
        // Drawn before registers 0x1B0C and 0x1E70 are set, unlike the six-vertex draw below,
        // which has to be the sole queue entry afterwards.
        draw(3);
        set(0x1B08, 0x30303);
        set(0x1B0C, 0x4003FFC0);
        set(0x1B14, 0x01010000);
        set(0x1E70, 1);
        draw(6);
        const bool one_draw = gpu_->queued == 1 && gpu_->draw_queue[0].count == 6;
        // An empty queue has no entry to read, so it gives 0.
        const std::uint32_t texture =
            gpu_->queued == 0 ? 0 : static_cast<std::uint32_t>(gpu_->draw_queue[0].state.texture_ids[0]);
        record("texture growth retains the following queued draw", one_draw && texture == destination);
        record("texture binding retains the GPU copy", texture == destination);
        flush_pending_draw(*gpu_);
        flush_draw_queue(*gpu_);

        // The 9 x 8 extent comes from register 0x1B1C in prepare_draws. The added border must come
        // from RAM while the copied rectangle survives.
        verify_blit_image("full texture extent preserves RAM borders and copied pixels", texture, 9, 8);

        // The queued draws have just been flushed, so clearing again makes the source one colour
        // once more. A colour unlike the first shows whether the earlier copy is kept: its
        // expected pixels still hold the old one.
        select_render_target(*renderer_, render_target_);
        clear_target(*renderer_, 0xFFABCDEF, 1.0f);
        blit_rectangle(10, 8, 2);
        verify_blit_image("later growth preserves earlier GPU writes and new RAM borders", texture, 12, 10);

        point_surface(0x000C0000, format_.surface_format, surface_side * b * 0x10001, surface_address, surface_depth);
        const std::uint32_t surface_target = gpu_->bound_target;
        verify_blit_image("3D depth view shares the blit color image", surface_target, 12, 12);
        RgbaImage image;
        capture_target(*renderer_, image, surface_target);
        encode_png(image, directory / format_.image_name, false);

        flush_pending_draw(*gpu_);
        flush_draw_queue(*gpu_);
        gpu_wait_completion(*gpu_, true);
        // Read after the queue is flushed and completion awaited, so that messages from the pass's
        // last work count too.
        record("D3D11 validation", debug_messages(*renderer_).empty());
    }

    std::string adapter;

private:
    // Stores straight into the register array, indexed by word: method 0x200 is element 0x80. No
    // command is executed, which is why point_surface calls nv2a_set_surface itself.
    void set(std::uint32_t method, std::uint32_t value) { gpu_->registers[0][method / 4] = value; }

    void record(const char* name, bool passed) { cases_.push_back({std::string(format_.prefix) + name, passed}); }

    void point_surface(std::uint32_t clip, std::uint32_t surface_format, std::uint32_t pitch, std::uint32_t colour,
                       std::uint32_t depth)
    {
        set(0x200, clip);
        set(0x204, clip);
        set(0x208, surface_format);
        set(0x20C, pitch);
        set(0x210, colour);
        set(0x214, depth);
        nv2a_set_surface(*gpu_);
    }

    void write_pattern()
    {
        const std::uint32_t b = format_.bytes_per_pixel;
        for (std::uint32_t y = 0; y < surface_side; ++y) {
            for (std::uint32_t x = 0; x < surface_side; ++x) {
                // Texel (1, 2) gives (1 + 4) % 4 = 1, green. Neighbours in a row or column differ,
                // so a copy shifted by one texel shows.
                const std::uint32_t colour = (x + 2 * y) % 4;
                const std::uint32_t texel = format_.pattern[colour];
                std::memcpy(&ram_[surface_address + y * surface_side * b + x * b], &texel, b);
                std::uint8_t* expected = &expected_[(y * surface_side + x) * 4];
                std::memcpy(expected, pattern_colours[colour].data(), 3);
                expected[3] = format_.alpha;
            }
        }
    }

    void blit_rectangle(std::uint32_t x, std::uint32_t y, std::uint32_t width)
    {
        const std::uint32_t b = format_.bytes_per_pixel;
        // Binds the two objects, then sets format, pitches (source low, destination high) and
        // addresses, and last the source point, destination point and size. For x 2, y 3, width 3
        // the last two words are 0x00030002 and 0x00020003; the height is fixed at two rows.
        const std::vector<std::uint32_t> words = {
            0x00042000, 14,
            0x00102300, format_.blit_format, 8 * b + 12 * b * 0x10000, target_colour, surface_address,
            0x00044000, 15,
            0x0004419C, 14,
            0x000442FC, 3,
            0x000C4300, 0, x + y * 0x10000, width + 2 * 0x10000,
        };
        std::memcpy(&ram_[push_buffer_address], words.data(), words.size() * 4);
        nv2a_execute(*gpu_, push_buffer_address, push_buffer_address + static_cast<std::uint32_t>(words.size() * 4), 0);
        RgbaImage source;
        // The expected colour is read back from the source target instead of computed, so it
        // includes the renderer's own conversion. One pixel stands for the whole rectangle, which
        // holds only while the target is a uniform clear.
        capture_target(*renderer_, source, render_target_);
        for (std::uint32_t row = y; row < y + 2; ++row)
            for (std::uint32_t column = x; column < x + width; ++column)
                std::memcpy(&expected_[(row * surface_side + column) * 4], source.pixels.data(), 4);
    }

    void prepare_draws()
    {
        const std::uint32_t b = format_.bytes_per_pixel;
        set(0x1B00, surface_address);
        set(0x1B04, format_.texture_format);
        set(0x1B10, 12 * b << 16);
        set(0x1B1C, 0x00090008);
        set(0x33C, 0x207);
        set(0x344, 1);
        set(0x350, 0x8006);
        set(0x354, 0x207);
        set(0x364, 0x207);
        set(0x370, 0x1E00);
        set(0x374, 0x1E00);
        set(0x378, 0x1E00);
        set(0x2A0, 6);
        for (std::uint32_t stage = 0; stage < 4; ++stage) {
            set(0x1B08 + 0x40 * stage, 0x30303);
            set(0x1B14 + 0x40 * stage, 0x01010000);
        }
        // Constants are kept as raw words, so the float is stored by its bits, in the third
        // component of constant 58.
        gpu_->constants[58 * 4 + 2] = std::bit_cast<std::uint32_t>(1.0f);
        gpu_->open_primitive = 5;
    }

    void draw(std::uint32_t count) { nv2a_draw(*gpu_, 0, count, {}, false); }

    void verify_blit_image(const char* name, std::uint32_t image_id, std::uint32_t width, std::uint32_t height)
    {
        RgbaImage image;
        capture_target(*renderer_, image, image_id);
        // Size is tested first, as the loops index by it. At scale 2, image pixel (5, 7) is
        // compared with texel (2, 3), alpha included, with no tolerance.
        bool passed = image.width == width * scale_ && image.height == height * scale_ &&
                      image.pixels.size() == std::size_t{image.width} * image.height * 4;
        for (std::uint32_t py = 0; passed && py < image.height; ++py)
            for (std::uint32_t px = 0; passed && px < image.width; ++px)
                passed = std::memcmp(&image.pixels[(std::size_t{py} * image.width + px) * 4],
                                     &expected_[((py / scale_) * surface_side + px / scale_) * 4], 4) == 0;
        record(name, passed);
    }

    const BlitFormat& format_;
    std::uint32_t scale_;
    CheckCases& cases_;
    std::vector<std::uint8_t> ram_;
    // Unscaled R, G, B, A rows of surface_side texels, whatever size the image has at the moment.
    std::array<std::uint8_t, surface_side * surface_side * 4> expected_{};
    RendererHandle renderer_;
    std::unique_ptr<Memory> memory_;
    std::unique_ptr<Gpu> gpu_;
    std::uint32_t render_target_ = 0;
};

} // namespace

std::string check_image_blit(const std::filesystem::path& output_directory, bool warp, bool debug_layer,
                             std::uint32_t antialiasing, std::uint32_t scale)
{
    const NewOutputFolder folder(output_directory, "Image-blit checks require a fresh output directory");
    CheckCases cases;
    std::string adapter;
    // A failed case does not stop the run; the remaining cases and the other format still reach
    // the report.
    for (const BlitFormat& format : formats) {
        BlitPass pass(format, warp, debug_layer, antialiasing, scale, cases);
        pass.run(folder.path());
        adapter = pass.adapter;
    }
    const std::string report =
        fmt::format("{{\"format\":\"qorn-image-blit-check-v1\",\"passed\":{},\"adapter\":{},\"resolution_scale\":{},"
                    "\"antialiasing\":{},\"cases\":[{}]}}",
                    json_bool(all_passed(cases)), json_escape(adapter), scale, antialiasing, json_cases(cases));
    publish_report(folder.path() / "report.json", report);
    return report;
}

} // namespace qorn::graphics_checks
