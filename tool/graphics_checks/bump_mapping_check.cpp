/*
 * Draws small quads through the bump-environment and Gaussian filter paths and compares one pixel
 * of each result with an exact colour. Register values are written into a register file, decoded
 * into a draw state and given known textures, so the decoder and the renderer are tested together.
 * The register file and the quad persist between cases: a case changes what differs from the one
 * before it, so the cases depend on their order. Results gather as JSON text, and the report
 * passes when the cases match and the renderer has logged no messages.
 */
#include "graphics_checks/bump_mapping_check.h"

#include "graphics_checks/check_draws.h"
#include "graphics_checks/check_report.h"
#include "graphics_checks/renderer_diagnostics.h"
#include "io/text.h"
#include "nv2a/gpu.h"
#include "render/renderer.h"
#include "render/texture_upload.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <vector>

namespace qorn::graphics_checks {
namespace {

std::uint32_t linear_texture(Renderer& renderer, std::uint32_t width, std::uint32_t height,
                             const std::vector<std::uint32_t>& texels)
{
    // The payload points into the caller's vector, which must stay alive until the upload call
    // returns. Texels are four bytes each, so an 8 by 8 texture has 256 bytes and a pitch of 32; a
    // width of 1 passes a pitch of 0.
    TextureUpload upload;
    upload.width = width;
    upload.height = height;
    upload.format = 0x12;
    upload.payload = reinterpret_cast<const std::uint8_t*>(texels.data());
    upload.payload_size = texels.size() * 4;
    upload.pitch = width == 1 ? 0 : static_cast<std::int32_t>(width * 4);
    return upload_texture(renderer, upload, false);
}

class BumpCases {
public:
    BumpCases() : renderer_(create_renderer(8, 8, false, true, 1))
    {
        // Scale 1, no antialiasing and anisotropy 16; the first Gaussian case relies on that
        // anisotropy being on.
        apply_graphics_settings(*renderer_, 1, 0, 16, false, false, false);
        set(0x200, 0x00080000);
        set(0x204, 0x00080000);
        set(0x2C0, 0x00070000);
        set(0x2E0, 0x00070000);
        set(0x350, 0x8006);
        set(0x354, 0x201);
        set(0x358, 0x01010101);
        set(0x364, 0x207);
        set(0x370, 0x1E00);
        set(0x374, 0x1E00);
        set(0x378, 0x1E00);
        // The registers of one texture stage lie 0x40 bytes after those of the stage before, which
        // is why later code reaches stage one at 0x1B44 and 0x1B54.
        for (std::uint32_t stage = 0; stage < 4; ++stage) {
            set(0x1B08 + 0x40 * stage, 0x30303);
            set(0x1B14 + 0x40 * stage, 0x01010000);
        }
        // Read as signed bytes, blue 0x40 is 64 and green 0xC0 is -64, about +0.504 and -0.504
        // after division by 127. These are the two inputs of the matrix.
        bump_ = linear_texture(*renderer_, 1, 1, {0xFF20C040});
        std::vector<std::uint32_t> gradient(64);
        // Red tells the column and green the row, so an expected colour names the texel that was
        // read: 0xB05025 is column 5 (0x10 + 5 * 0x20) and row 2. Blue is constant.
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; ++x)
                gradient[y * 8 + x] = 0xFF000000 + (0x10 + 0x20 * x) * 0x10000 + (0x10 + 0x20 * y) * 0x100 + 0x25;
        gradient_ = linear_texture(*renderer_, 8, 8, gradient);
    }

    ~BumpCases() { delete_renderer(renderer_); }

    std::string run()
    {
        set(0x1E70, 0xC1);
        set(0x1E78, 0);
        // The two words follow the stage under test: 9 and 0x1900 for stage one, 0xA and 0x1A00
        // for two, 0xB and 0x1B00 for three.
        final_combiner(9, 0x1900);
        bump_stage(1, {0, 0, 0, 0});
        // 0.5 of 8 texels is texel 4, hence 0x90 in red and green. A division by the last
        // coordinate, 2, would give texel 2 and 0x50 instead.
        coordinates(0.5f, 0.5f, 2.0f);
        run_bump_case("zero matrix keeps unprojected coordinates", decoded({bump_, gradient_}), 0x909025);
        // The offsets are 0.25 * 0.504 = 0.126 in s and -0.126 in t. That gives 0.626 * 8 = 5.01,
        // column 5, and 0.374 * 8 = 2.99, row 2.
        matrix(1, {0.25f, 0, 0, 0.25f});
        run_bump_case("blue and green signed offsets", decoded({bump_, gradient_}), 0xB05025);
        matrix(1, {-0.25f, 0, 0, -0.25f});
        run_bump_case("negative matrix", decoded({bump_, gradient_}), 0x50B025);
        // Element 1 carries blue into t and element 2 carries green into s: s is 0.5 - 0.252,
        // column 1, and t is 0.5 + 0.126, row 5. Swapped elements would give another colour.
        matrix(1, {0, 0.25f, 0.5f, 0});
        run_bump_case("off-diagonal matrix order", decoded({bump_, gradient_}), 0x30B025);
        set(0x1B44, 0x1200);
        // With this format the offset counts in texels, so a matrix eight times as large must
        // reach the same texel of the 8 by 8 texture.
        matrix(1, {0, 2.0f, 4.0f, 0});
        run_bump_case("linear texture offset units", decoded({bump_, gradient_}), 0x30B025);

        set(0x1E70, 0x1820);
        set(0x1E78, 0x10000);
        final_combiner(0xA, 0x1A00);
        bump_stage(2, {0.25f, 0, 0, 0.25f});
        run_bump_case("stage two reads stage one", decoded({0, bump_, gradient_}), 0xB05025);
        set(0x1E70, 0x30020);
        set(0x1E78, 0x100000);
        final_combiner(0xB, 0x1B00);
        bump_stage(3, {0.25f, 0, 0, 0.25f});
        run_bump_case("stage three reads stage one", decoded({0, bump_, 0, gradient_}), 0xB05025);
        set(0x1E70, 0xC0);
        set(0x1E78, 0);
        final_combiner(9, 0x1900);
        // This also puts back the stage one format that the linear case replaced.
        bump_stage(1, {0, 0, 0, 0});
        // The renderer refuses a sampling stage without a texture, so the dependent stage keeps
        // its texture here: it must still read nothing while its source stage is off.
        run_bump_case("disabled source suppresses dependent sample", decoded({0, gradient_}), 0x000000);

        // One white texel at column 4, row 4 on black makes the result equal to the filter weight
        // of that texel.
        std::vector<std::uint32_t> point(64, 0xFF000000);
        point[4 * 8 + 4] = 0xFFFFFFFF;
        point_ = linear_texture(*renderer_, 8, 8, point);
        set(0x1E70, 0xC1);
        set(0x1B54, 0x04074000);
        // 0.5625 is 4.5 / 8, the centre of texel 4. The centre weight 4/16 of white rounds to
        // 0x40; one texel aside it is 2/16, or 0x20, and diagonally 1/16, or 0x10.
        coordinates(0.5625f, 0.5625f, 2.0f);
        run_bump_case("World 4 Gaussian center weight with anisotropy 16", decoded({bump_, point_}), 0x404040);
        coordinates(0.4375f, 0.5625f, 2.0f);
        run_bump_case("Gaussian edge weight", decoded({bump_, point_}), 0x202020);
        coordinates(0.4375f, 0.4375f, 2.0f);
        run_bump_case("Gaussian corner weight", decoded({bump_, point_}), 0x101010);
        // 0.3125 is the centre of column 2, two texels from the white one and so beyond a kernel 3
        // texels wide.
        coordinates(0.3125f, 0.5625f, 2.0f);
        run_bump_case("Gaussian support ends outside the kernel", decoded({bump_, point_}), 0x000000);
        // Halfway between columns 3 and 4 the result is the mean of the edge and centre weights,
        // (0x20 + 0x40) / 2 = 0x30.
        coordinates(0.5f, 0.5625f, 2.0f);
        DrawState state = decoded({bump_, point_});
        run_bump_case("Gaussian between texels", state, 0x303030);
        // This float is 0.25 * 127 / 128, so that times 64 / 127 the offset is exactly 0.125, one
        // texel. It moves column 3 to column 4, where the centre weight applies.
        state.bump_matrices[1][0] = std::bit_cast<float>(0x3E7E0000u);
        coordinates(0.4375f, 0.5625f, 2.0f);
        run_bump_case("Gaussian follows the bump coordinate offset", state, 0x404040);
        // Without the offset and at a texel centre, linear filtering gives the white texel its
        // full weight.
        state.bump_matrices[1] = {};
        state.filters[1] = 0x02020000;
        state.magnification_linear[1] = true;
        coordinates(0.5625f, 0.5625f, 2.0f);
        run_bump_case("ordinary linear filtering retains its sharp center", state, 0xFFFFFF);
        for (DrawVertex& vertex : quad_)
            vertex.coordinates = {};
        // The simple combiner state samples through stage zero, so just the first coordinate set
        // is filled, with a last coordinate of 1 that leaves s and t unchanged by a division.
        for (DrawVertex& vertex : quad_)
            vertex.coordinates[0] = {0.5625f, 0.5625f, 0, 1.0f};
        run_bump_case("Gaussian also applies to the simple combiner", simple_combiner_state(), 0x404040);

        // Messages are fetched after the last draw, so one from any case fails the whole report
        // even if the colours match.
        const std::vector<std::string> errors = debug_messages(*renderer_);
        return fmt::format("{{\"format\":\"qorn-bump-mapping-v1\",\"adapter\":{},\"passed\":{},\"cases\":[{}],"
                           "\"errors\":[{}]}}",
                           json_escape(renderer_->adapter_description), json_bool(passed_ && errors.empty()),
                           cases_, json_strings(errors));
    }

private:
    // Methods are byte offsets and the register file holds 32-bit words: 0x200 lands in word 0x80.
    void set(std::uint32_t method, std::uint32_t value) { registers_[method / 4] = value; }

    void final_combiner(std::uint32_t first, std::uint32_t second)
    {
        set(0x288, first);
        set(0x28C, second);
    }

    void matrix(std::uint32_t stage, const std::array<float, 4>& m)
    {
        for (std::uint32_t i = 0; i < 4; ++i)
            set(0x1B28 + 0x40 * stage + 4 * i, std::bit_cast<std::uint32_t>(m[i]));
    }

    // A bump-environment stage of swizzled A8R8G8B8, 8 by 8.
    void bump_stage(std::uint32_t stage, const std::array<float, 4>& m)
    {
        set(0x1B04 + 0x40 * stage, 0x600);
        set(0x1B1C + 0x40 * stage, 0x00080008);
        matrix(stage, m);
    }

    void coordinates(float s, float t, float q)
    {
        // The four vertices get equal coordinates, so the sampled point is the same across the
        // quad and interpolation cannot shift it.
        for (DrawVertex& vertex : quad_)
            vertex.coordinates.fill({s, t, 0, q});
    }

    DrawState decoded(const std::array<std::uint32_t, 4>& textures)
    {
        DrawState state = decode_draw_state(registers_, 8);
        // The ids of the uploaded textures replace whatever the decoder put there; stages left out
        // of the caller's list get 0, no texture.
        for (std::uint32_t stage = 0; stage < 4; ++stage)
            state.texture_ids[stage] = static_cast<std::int32_t>(textures[stage]);
        return state;
    }

    DrawState simple_combiner_state() const
    {
        // The renderer's own textured state (blending off), drawn as a quad through one combiner.
        DrawState state = sixteen_bit_copy_state(point_);
        state.primitive = 8;
        state.filters[0] = 0x04074000;
        state.combiner_control = 1;
        state.colour_inputs[0] = 0x04080000;
        state.alpha_inputs[0] = 0x14180000;
        state.colour_outputs[0] = 0xC0;
        state.alpha_outputs[0] = 0xC0;
        state.final_combiner = {0xC, 0x1C00};
        return state;
    }

    void run_bump_case(const char* name, const DrawState& state, std::uint32_t expected)
    {
        const RgbaImage image = draw_and_read_back(*renderer_, state, quad_);
        const std::uint32_t actual = rgb_at(image, 4, 4);
        // The comparison is exact, without tolerance, and one mismatch keeps the overall result
        // false while the later cases still run.
        const bool passed = actual == expected;
        passed_ = passed_ && passed;
        if (!cases_.empty())
            cases_ += ',';
        cases_ += fmt::format("{{\"name\":{},\"passed\":{},\"expected\":\"0x{:08X}\",\"actual\":\"0x{:08X}\"}}",
                              json_escape(name), json_bool(passed), expected, actual);
    }

    RendererHandle renderer_;
    RegisterFile registers_{};
    std::vector<DrawVertex> quad_ = covering_quad();
    std::uint32_t bump_ = 0, gradient_ = 0, point_ = 0;
    bool passed_ = true;
    std::string cases_;
};

} // namespace

std::string check_bump_mapping()
{
    BumpCases cases;
    return cases.run();
}

} // namespace qorn::graphics_checks
