/*
 * Runs the interface upscaler over built-in and user textures and reports how it did. Built-in
 * textures are enlarged at three factors and compared with a reference computed from the same
 * weights; user textures are enlarged four times for viewing. Each request goes from float texels
 * to a GPU texture, through a new upscaler, and back as bytes. Timings, tile seams and the
 * whole-renderer cases follow, and one report gathers the cases, results and debug messages. Names
 * and inputs are tested before the output folder is made.
 */
#include "graphics_checks/hud_upscaling_check.h"

#include "graphics_checks/check_weights.h"
#include "graphics_checks/interface_reference.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "io/failure_text.h"
#include "io/output_file.h"
#include "io/publish.h"
#include "io/text.h"
#include "render/hud/upscaler.h"
#include "render/image.h"
#include "render/readback.h"
#include "render/renderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

namespace qorn::graphics_checks {
namespace {

using Clock = std::chrono::steady_clock;
using Rgba = std::array<float, 4>;

constexpr std::uint32_t result_tile = 64;
// Fills the gap between the two pictures and shows through wherever a texel is translucent.
constexpr std::array<std::uint8_t, 3> gap_colour = {46, 51, 82};
constexpr double tile_macs = 619200;

double milliseconds_since(Clock::time_point start)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1e6;
}

// Clamps to 0..1 and rounds to a multiple of 1/255, so the GPU's byte texture and the float
// reference start from the same values: 0.75 becomes 191 / 255.
float quantised(float v)
{
    if (v > 1)
        return 1;
    if (v < 0)
        return 0;
    return static_cast<float>(std::lround(v * 255.0f)) / 255.0f;
}

HudCheckTexture quantised_texture(std::string name, std::uint32_t width, std::uint32_t height,
                                  const std::function<Rgba(std::uint32_t, std::uint32_t)>& rule)
{
    HudCheckTexture texture{std::move(name), width, height, std::vector<float>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba c = rule(x, y);
            for (int i = 0; i < 4; ++i)
                texture.pixels[(std::size_t{y} * width + x) * 4 + i] = quantised(c[i]);
        }
    return texture;
}

// Fill up to a distance of 4.4, a dark outline up to 5.6, and transparent beyond. The transparent
// texels still carry a bright green, which would show if their colour leaked into the edge.
Rgba outlined_rule(double d)
{
    if (d > 5.6)
        return {0.2f, 0.9f, 0.3f, 0};
    if (d > 4.4)
        return {0.25f, 0.1f, 0.02f, 1};
    return {1.0f, 0.75f, 0.1f, 1};
}

// The outlined rule stretched over n x n texels.
HudCheckTexture outlined_square(std::string name, std::uint32_t n)
{
    // Maps a texel onto the 20 x 12 grid of the outlined artwork: with n = 32, texel (16, 16)
    // lands at (0.5, 0.5) from the centre, a distance of 0.71, inside the fill.
    return quantised_texture(std::move(name), n, n, [n](std::uint32_t x, std::uint32_t y) {
        return outlined_rule(std::hypot(x * 20.0 / n - 9.5, y * 12.0 / n - 5.5));
    });
}

// The order is relied on: check_hud_upscaling takes index 0 as the 20 x 12 outlined artwork and
// index 2 as the 16 x 16 glow.
std::vector<HudCheckTexture> builtin_textures()
{
    std::vector<HudCheckTexture> textures;
    textures.push_back(outlined_texture());
    textures.push_back(quantised_texture("opaque", 16, 12, [](std::uint32_t x, std::uint32_t y) -> Rgba {
        if (y >= 3 && y <= 8 && x >= 4 && x <= 11)
            return {0.95f, 0.95f, 0.95f, 1};
        // Diagonal stripes two texels wide: sums x + y of 0 and 1 are blue, 2 and 3 orange.
        return ((x + y) >> 1) % 2 == 1 ? Rgba{0.9f, 0.3f, 0.1f, 1} : Rgba{0.1f, 0.2f, 0.7f, 1};
    }));
    textures.push_back(quantised_texture("glow", 16, 16, [](std::uint32_t x, std::uint32_t y) -> Rgba {
        // Alpha falls with the distance from the centre and reaches 0 at 8 texels: 0.91 at (7, 7),
        // and 0 at the corner, where the distance is 10.6.
        const double a = std::clamp(1 - std::hypot(x - 7.5, y - 7.5) / 8, 0.0, 1.0);
        return {1, 1, 1, static_cast<float>(a)};
    }));
    textures.push_back(quantised_texture("sliver", 4, 16, [](std::uint32_t x, std::uint32_t y) -> Rgba {
        // Both gradients reach exactly 1 at the last texel, 3 across and 15 down.
        return {static_cast<float>(x) / 3, static_cast<float>(y) / 15, 0.5f, 1};
    }));
    return textures;
}

// A user texture is upscaled four times and shown beside or above its result in an image of
// at most 4096 texels a side, so a side above 1024 could only fail, and only after a result
// of up to 16384 x 16384 texels was made. Its header says so before anything is decoded.
constexpr std::uint32_t largest_user_side = 4096 / 4;

HudCheckTexture user_texture(const std::filesystem::path& path)
{
    const RgbaImage image = decode_image_rgba(path, [](std::uint32_t width, std::uint32_t height) {
        return width <= largest_user_side && height <= largest_user_side;
    });
    // Empty pixels mean that the size test turned the image down; the width and height from its
    // header are still there for the message.
    if (image.pixels.empty())
        throw std::runtime_error(fmt::format("HUD texture {} is {} x {} texels: upscaled 4x it must fit an image of "
                                             "4096 texels a side, so each side may be at most {}",
                                             path.string(), image.width, image.height, largest_user_side));
    HudCheckTexture texture{path_to_utf8(path.stem()), image.width, image.height,
                            allocate_for<float>(image.pixels.size(),
                                                [&] { return "hold the HUD texture " + path_to_readable_utf8(path); })};
    // Bytes divided by 255 already lie on the steps that quantised produces, so no further
    // rounding is needed.
    std::transform(image.pixels.begin(), image.pixels.end(), texture.pixels.begin(),
                   [](std::uint8_t byte) { return static_cast<float>(byte) / 255.0f; });
    return texture;
}

// Every x4 result is written as its texture's name with "-4x.png": a user texture whose stem
// is a built-in texture's name or another user texture's could only fail at its publication,
// after all the work before it. Such names are refused before anything is read.
void check_output_names(std::span<const std::filesystem::path> paths, const std::vector<HudCheckTexture>& builtins)
{
    // Maps an output name to the path that claimed it, or to null for a built-in texture. The
    // pointers refer to elements of `paths`.
    std::map<std::string, const std::filesystem::path*> taken;
    for (const HudCheckTexture& texture : builtins)
        taken.emplace(texture.name, nullptr);
    for (const std::filesystem::path& path : paths) {
        const std::string name = path_to_utf8(path.stem());
        // emplace leaves an existing entry alone and returns it, so on a clash `place` is the
        // earlier claimant, which decides the message below.
        const auto [place, fresh] = taken.emplace(name, &path);
        if (fresh)
            continue;
        const std::string image = name + "-4x.png";
        const std::filesystem::path* earlier = place->second;
        if (!earlier)
            throw std::runtime_error(fmt::format("HUD texture {} has the name of the built-in texture {}: both "
                                                 "would be written as {}",
                                                 path_to_readable_utf8(path), name, image));
        // The same path given twice gets its own message; different paths with one stem, such as
        // a/icon.png and b/icon.png, fall through to the last one.
        if (*earlier == path)
            throw std::runtime_error(fmt::format("HUD texture {} is named twice: both would be written as {}",
                                                 path_to_readable_utf8(path), image));
        throw std::runtime_error(fmt::format("HUD textures {} and {} would both be written as {}",
                                             path_to_readable_utf8(*earlier), path_to_readable_utf8(path), image));
    }
}

std::shared_ptr<gpu::ShaderView> create_check_texture_view(gpu::Device& device, const HudCheckTexture& texture)
{
    std::vector<std::uint8_t> bytes(texture.pixels.size());
    // Undoes the division by 255; rounding rather than truncating returns the exact byte the float
    // came from.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::lround(texture.pixels[i] * 255.0f));
    gpu::TextureDesc desc;
    desc.width = texture.width;
    desc.height = texture.height;
    desc.format = gpu::Format::r8g8b8a8_unorm;
    desc.usage = gpu::Usage::immutable;
    desc.bind_flags = gpu::bind::shader_resource;
    // Points into the local bytes, which must live until create_texture has returned.
    const gpu::InitialData initial{bytes.data(), texture.width * 4, 0};
    std::shared_ptr<gpu::Texture> created;
    check_result(device.create_texture(desc, std::span(&initial, 1), created), "HUD check texture");
    std::shared_ptr<gpu::ShaderView> view;
    check_result(device.create_shader_view(created, nullptr, view), "HUD check view");
    return view;
}

HudCheckResult read_check_result(gpu::Device& device, gpu::Context& context, const gpu::ShaderView& view)
{
    const std::shared_ptr<gpu::Resource>& resource = view.resource();
    // The cast to Texture below relies on this test.
    if (!resource || !resource->is_texture())
        throw_result(gpu::result::invalid_argument, "HUD check result");
    RgbaImage image;
    StagingCopy(device, context, static_cast<gpu::Texture&>(*resource), "HUD check readback", "HUD check readback")
        .read_rgba(image);
    // The network flag is only a placeholder here; upscale_check_texture sets it from the finished
    // request.
    return {image.width, image.height, std::move(image.pixels), false};
}

// Each call makes a new upscaler, so nothing queued or finished in one measurement carries over
// into another.
std::unique_ptr<HudUpscaler> check_upscaler(const HudCheckScene& scene, std::uint32_t tile_size)
{
    std::uint64_t compiled = 0;
    return create_hud_upscaler(scene.device, scene.context, compiled, tile_size, scene.weights);
}

struct Benchmark {
    std::string size;
    double ms = 0;
    double gmac_per_s = 0;
};

// Times a request from queueing to the pixels being back in memory and keeps the best of three
// runs, which leaves out one-off delays. The upscaler and the source texture are made before the
// clock starts.
Benchmark square_benchmark(const HudCheckScene& scene, std::uint32_t n)
{
    const HudCheckTexture texture = outlined_square(fmt::format("bench{}", n), n);
    auto upscaler = check_upscaler(scene, result_tile);
    const std::shared_ptr<gpu::ShaderView> view = create_check_texture_view(scene.device, texture);
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        hud_upscale_request(*upscaler, 1, view, n, n, 4);
        std::vector<HudResult> finished = run_hud_upscaling(*upscaler, true, 0.35);
        if (finished.size() != 1)
            throw std::runtime_error("HUD upscaler benchmark did not finish");
        // The read-back belongs to the measured time: GPU work runs asynchronously, and reading
        // its result is what waits for it.
        read_check_result(scene.device, scene.context, *finished.front().view);
        best = std::min(best, milliseconds_since(start));
    }
    // Tiles along a side, and a tile's side with its border of 24 texels. For n = 128 that is 2
    // tiles of 88, so 2 * 4 * 88 * 88 * 619200 = 38,360,678,400 operations; divided by
    // milliseconds and 1e6 this gives units of 1e9 per second.
    const double tiles = std::ceil(n / 64.0), extent = std::min<std::uint32_t>(n, 64) + 24;
    return {std::to_string(n), best, 2 * tiles * tiles * extent * extent * tile_macs / best / 1e6};
}

// Measures many small requests at once: 16 jobs of 32 x 32 texels share one source view, are told
// apart by their numbers, and must finish in a single call.
Benchmark glyph_benchmark(const HudCheckScene& scene)
{
    const HudCheckTexture texture = outlined_square("glyph", 32);
    auto upscaler = check_upscaler(scene, result_tile);
    const std::shared_ptr<gpu::ShaderView> view = create_check_texture_view(scene.device, texture);
    double best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        for (std::uint32_t job = 1; job <= 16; ++job)
            hud_upscale_request(*upscaler, job, view, 32, 32, 4);
        std::vector<HudResult> finished = run_hud_upscaling(*upscaler, true, 0.35);
        if (finished.size() != 16)
            throw std::runtime_error("HUD upscaler glyph benchmark did not finish");
        for (const HudResult& result : finished)
            read_check_result(scene.device, scene.context, *result.view);
        best = std::min(best, milliseconds_since(start));
    }
    // The count is square_benchmark's formula for 16 textures of one tile each, with a side of 32
    // + 24 = 56: 16 * 2 * 56 * 56 * 619200 = 62137958400.
    return {"16 x 32", best, 62137958400.0 / best / 1e6};
}

std::string benchmark_json(const Benchmark& b, bool quoted_size)
{
    // The squares' sizes are written as bare JSON numbers; "16 x 32" is not a number and needs
    // quotes.
    return fmt::format("{{\"size\":{},\"ms\":{},\"gmac_per_s\":{}}}", quoted_size ? json_escape(b.size) : b.size,
                       json_fixed(b.ms, 3), json_fixed(b.gmac_per_s, 1));
}

// Measured in byte levels, 0 to 255.
struct Difference {
    std::uint32_t largest = 0;
    double mean = 0;
};

Difference reference_difference(const std::vector<float>& reference, const HudCheckResult& result)
{
    Difference d;
    // Images of different sizes count as differing by the full 255, which fails the match case; an
    // empty reference gives zeros.
    if (reference.empty() || result.pixels.size() != reference.size())
        return reference.empty() ? d : Difference{255, 255};
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // The reference is rounded to a byte before the comparison: 0.5 becomes 128, and a result
        // of 126 differs by 2. The subtraction is signed, so neither side can wrap.
        const auto value = static_cast<std::uint32_t>(
            std::abs(std::lround(reference[i] * 255.0f) - static_cast<long>(result.pixels[i])));
        d.largest = std::max(d.largest, value);
        sum += value;
    }
    // The average runs over the components, alpha included.
    d.mean = static_cast<double>(sum) / static_cast<double>(reference.size());
    return d;
}

} // namespace

// Puts the source, its texels repeated four times, next to the upscaled result for judging by eye.
// The result has to be a 4x one for the two halves to line up.
RgbaImage comparison_image(const HudCheckTexture& texture, const HudCheckResult& result)
{
    const std::uint32_t rw = result.width, rh = result.height;
    // The picture could not be written.
    if (rw > 4096 || rh > 4096)
        throw std::runtime_error("Image dimensions must be 1..4096");
    // Side by side is preferred, then one above the other, then the result alone. An 80 x 48
    // result gives a picture of 164 x 48; one 4096 wide and 100 high gives 4096 x 204. The limit
    // tested above also keeps 2 * rw + 4 from wrapping.
    const bool beside = 2 * rw + 4 <= 4096, above = !beside && 2 * rh + 4 <= 4096;
    const bool pair = beside || above;
    RgbaImage image;
    image.width = beside ? 2 * rw + 4 : rw;
    image.height = above ? 2 * rh + 4 : rh;
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    // The whole picture starts as the opaque gap colour, so the strip of four pixels between the
    // halves needs no drawing.
    for (std::size_t at = 0; at < image.pixels.size(); at += 4) {
        std::copy(gap_colour.begin(), gap_colour.end(), &image.pixels[at]);
        image.pixels[at + 3] = 255;
    }
    // Components on the scale of bytes, alpha 0 to 1.
    const auto put = [&](std::uint32_t x, std::uint32_t y, const std::array<float, 3>& rgb, float alpha) {
        // Blends over the gap colour and leaves the stored alpha at 255: a component of 200 at
        // alpha 0.5 over 46 becomes 123.
        std::uint8_t* out = &image.pixels[(std::size_t{y} * image.width + x) * 4];
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint8_t>(
                std::clamp<long>(std::lround(rgb[c] * alpha + gap_colour[c] * (1 - alpha)), 0, 255));
    };
    const std::uint32_t result_x = beside ? rw + 4 : 0, result_y = above ? rh + 4 : 0;
    for (std::uint32_t y = 0; y < rh; ++y) {
        for (std::uint32_t x = 0; x < rw; ++x) {
            if (pair) {
                // Repeats the nearest source texel; the minimum keeps the index inside the source
                // if the result is larger than four times its size.
                const std::uint32_t tx = std::min(x / 4, texture.width - 1), ty = std::min(y / 4, texture.height - 1);
                const float* t = &texture.pixels[(std::size_t{ty} * texture.width + tx) * 4];
                put(x, y, {t[0] * 255, t[1] * 255, t[2] * 255}, t[3]);
            }
            const std::uint8_t* r = &result.pixels[(std::size_t{y} * rw + x) * 4];
            put(result_x + x, result_y + y, {float(r[0]), float(r[1]), float(r[2])}, r[3] / 255.0f);
        }
    }
    return image;
}

HudCheckTexture outlined_texture()
{
    return quantised_texture("outlined", 20, 12,
                             [](std::uint32_t x, std::uint32_t y) { return outlined_rule(std::hypot(x - 9.5, y - 5.5)); });
}

HudCheckResult upscale_check_texture(const HudCheckScene& scene, const HudCheckTexture& texture, std::uint32_t factor,
                                     std::uint32_t tile_size, double* ms)
{
    auto upscaler = check_upscaler(scene, tile_size);
    const std::shared_ptr<gpu::ShaderView> view = create_check_texture_view(scene.device, texture);
    hud_upscale_request(*upscaler, 1, view, texture.width, texture.height, factor);
    // The clock starts after the request is queued and stops after the read-back, so creating the
    // upscaler and uploading the texture are not counted.
    const Clock::time_point start = Clock::now();
    std::vector<HudResult> finished = run_hud_upscaling(*upscaler, true, 0.35);
    if (finished.size() != 1)
        throw std::runtime_error("HUD upscaler did not finish its request");
    HudCheckResult result = read_check_result(scene.device, scene.context, *finished.front().view);
    // Records whether this request went through the network or the filter, for comparison with the
    // classification.
    result.network = finished.front().networked;
    if (ms)
        *ms = milliseconds_since(start);
    return result;
}

std::string check_hud_upscaling(const std::filesystem::path& output_directory,
                                std::span<const std::filesystem::path> texture_paths, bool warp, bool debug_layer)
{
    constexpr const char* existing = "Use a fresh HUD upscaling diagnostic directory";
    // An early refusal, before any texture is read. NewOutputFolder gets the same message for a
    // folder that appears in the meantime.
    require_fresh_directory(output_directory, existing);
    const std::vector<HudCheckTexture> builtins = builtin_textures();
    check_output_names(texture_paths, builtins);
    // A texture that cannot be read ends the command before anything is made; each is read
    // again when its turn comes, so that memory holds one user texture at a time (a side of
    // 1024 takes 16 MiB of floats).
    for (const std::filesystem::path& path : texture_paths)
        user_texture(path);
    const NewOutputFolder folder(output_directory, existing);
    // Declared before the renderer, which is given a pointer to the bank, and so destroyed after
    // it. The scene below also refers to these bytes.
    const CheckWeights weights = check_upscaler_weights();
    RendererHandle renderer = create_renderer(64, 64, warp, debug_layer, 4, nullptr, &weights.bank);
    const HudCheckScene scene{*renderer->device, *renderer->context, weights.bytes};

    CheckCases cases;
    std::vector<std::string> results;
    const auto run_texture = [&](const HudCheckTexture& texture, bool builtin) {
        std::optional<InterfaceReference> reference;
        InterfaceClassification classification;
        // A built-in texture gets a computed reference and its classification. A user texture is
        // only classified, and only from 8 texels a side; a smaller one reports the default
        // values.
        if (builtin) {
            reference = prepare_interface_reference(texture.pixels, texture.width, texture.height, weights.floats);
            classification = reference->classification;
        } else if (texture.width >= 8 && texture.height >= 8) {
            classification = classify_interface_texture(texture.pixels, texture.width, texture.height);
        }
        // Built-in textures run at factors 2, 3 and 4, user textures at 4.
        for (std::uint32_t factor = builtin ? 2 : 4; factor <= 4; ++factor) {
            double ms = 0;
            const HudCheckResult result = upscale_check_texture(scene, texture, factor, result_tile, &ms);
            Difference difference;
            if (reference) {
                // A match allows at most 4 levels on any component and 0.75 on average, which
                // leaves room for arithmetic differences between the GPU and the reference.
                difference = reference_difference(interface_reference_image(*reference, factor), result);
                cases.push_back({fmt::format("{} {}x matches the reference", texture.name, factor),
                                 difference.largest < 5 && difference.mean <= 0.75});
                cases.push_back({fmt::format("{} {}x chooses the reference path", texture.name, factor),
                                 result.network == classification.network});
            }
            // Only the 4x result is drawn, because comparison_image repeats the source texels four
            // times.
            if (factor == 4)
                encode_png(comparison_image(texture, result), folder.path() / (texture.name + "-4x.png"), false);
            // The differences stay 0 for a user texture, which has no reference.
            results.push_back(fmt::format(
                "{{\"texture\":{},\"size\":[{},{}],\"factor\":{},\"network\":{},\"edge\":{},\"transparent\":{},"
                "\"max_difference\":{},\"mean_difference\":{},\"ms\":{}}}",
                json_escape(texture.name), texture.width, texture.height, factor, json_bool(result.network),
                json_fixed(classification.edge, 4), json_bool(classification.transparent), difference.largest,
                json_fixed(difference.mean, 4), json_fixed(ms, 3)));
        }
    };
    for (const HudCheckTexture& texture : builtins)
        run_texture(texture, true);
    // The texture is a temporary, released before the next path is read.
    for (const std::filesystem::path& path : texture_paths)
        run_texture(user_texture(path), false);

    std::vector<std::string> benchmarks;
    // Timings are reported but are not cases: a slow device does not fail the check, while a
    // request that does not finish ends it with an error.
    for (std::uint32_t n : {32u, 128u, 256u})
        benchmarks.push_back(benchmark_json(square_benchmark(scene, n), false));
    benchmarks.push_back(benchmark_json(glyph_benchmark(scene), true));

    cases.push_back({"outlined artwork uses the network",
                     classify_interface_texture(builtins[0].pixels, 20, 12).network});
    cases.push_back({"soft glow uses the filter", !classify_interface_texture(builtins[2].pixels, 16, 16).network});
    {
        const HudCheckResult whole = upscale_check_texture(scene, builtins[0], 4, 64);
        // The 20 x 12 artwork fits one tile of 64 but needs 3 x 2 tiles of 8, so any trace of a
        // tile border shows as a difference between the two results.
        const HudCheckResult tiled = upscale_check_texture(scene, builtins[0], 4, 8);
        bool within = whole.network && tiled.network && whole.pixels.size() == tiled.pixels.size();
        // Both must have used the network, and equal sizes are settled first because one index
        // serves both images.
        for (std::size_t i = 0; within && i < whole.pixels.size(); ++i)
            within = std::abs(int{whole.pixels[i]} - int{tiled.pixels[i]}) <= 3;
        cases.push_back({"tile seams stay within 3 levels", within});
    }

    std::vector<std::string> messages;
    run_hud_renderer_cases(scene, weights.bank, warp, debug_layer, cases, messages);
    // Read after the last work on this renderer's device, so messages from the upscaling and the
    // benchmarks are included.
    for (std::string& message : debug_messages(*renderer))
        messages.push_back(std::move(message));
    // A single message from any of the renderers fails this case. It is added last, before
    // all_passed looks at the list.
    cases.push_back({"D3D11 validation clean", messages.empty()});

    const std::string report = fmt::format(
        "{{\"format\":\"qorn-hud-upscaling-v1\",\"adapter\":{},\"passed\":{},\"model_sha256\":{},\"benchmarks\":[{}],"
        "\"results\":[{}],\"cases\":[{}],\"errors\":[{}]}}",
        json_escape(renderer->adapter_description), json_bool(all_passed(cases)),
        json_escape(weights.embedded ? weights.sha256 : std::string(synthetic_model)),
        join_json(benchmarks), join_json(results), json_cases(cases), json_strings(messages));
    // Comes after the images; the returned text is the same report without the final line feed.
    publish_report(folder.path() / "report.json", report);
    return report;
}

} // namespace qorn::graphics_checks
