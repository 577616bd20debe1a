// Guest pixels written into targets and rectangles copied between colour images: the scaled
// point-sampled write, the payload and rectangle checks, copies within one image through a
// temporary, and multisampled copies left unresolved until read.
#include "renderer_fixture.h"

#include "render/colour_images.h"

#include <cstring>

namespace qorn::test {
namespace {

// Guest A8R8G8B8 words, B, G, R, A in memory: a different colour for every pixel.
std::vector<std::uint8_t> pattern_payload(std::uint32_t width, std::uint32_t height, std::uint32_t pitch)
{
    // The pitch must be at least 4 * width, or rows would overlap and the last would run past the
    // end. Any padding stays zero.
    std::vector<std::uint8_t> bytes(std::size_t{pitch} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bytes[std::size_t{y} * pitch + 4 * x];
            p[0] = static_cast<std::uint8_t>(7 * y);  // blue
            p[1] = static_cast<std::uint8_t>(11 * x); // green
            // Red alone tells pixels apart while x and y are below 16: (15, 15) gives 255, and
            // larger positions wrap around.
            p[2] = static_cast<std::uint8_t>(x + 16 * y);
            p[3] = 0xFF;
        }
    return bytes;
}

// The colour expected on reading back a pixel of pattern_payload, in R, G, B, A order. The two
// formulas must change together.
std::uint32_t pattern_texel(std::uint32_t x, std::uint32_t y)
{
    return rgba(static_cast<std::uint8_t>(x + 16 * y), static_cast<std::uint8_t>(11 * x), static_cast<std::uint8_t>(7 * y),
                0xFF);
}

class ColourImageTest : public RendererTest {
protected:
    // The pattern starts afresh with every write: its pixel (0, 0) lands on (x, y), and the rows
    // are packed without padding.
    void write(std::uint32_t index, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
    {
        std::vector<std::uint8_t> payload = pattern_payload(w, h, 4 * w);
        draw_guest_color_image(*renderer, index, x, y, w, h, payload, 4 * w);
    }
};

TEST_F(ColourImageTest, GuestPixelsCoverScaleSquaresAndLeaveTheRestAlone)
{
    make(40, 30, 2);
    std::uint32_t aux = create_auxiliary_target(*renderer, 40, 30, 0, 0, new_colour_image, false);
    select_render_target(*renderer, aux);
    clear_target(*renderer, 0xFF000080, 1.0f);
    select_render_target(*renderer, main_target);
    const std::uint64_t uploads = renderer->status.texture_uploads, bytes = renderer->status.texture_upload_bytes;
    write(aux, 0, 0, 16, 16);
    EXPECT_EQ(renderer->status.texture_uploads, uploads + 1);
    // The upload is counted in guest pixels, 1024 bytes here, although the write covers 32 by 32
    // host pixels.
    EXPECT_EQ(renderer->status.texture_upload_bytes, bytes + 16 * 16 * 4);
    // Writing into another target must not change the selected one.
    EXPECT_EQ(renderer->current_target, main_target);

    std::vector<std::uint32_t> texels = target(aux);
    ASSERT_EQ(texels.size(), 80u * 60u);
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 80; ++x) {
            // Sixteen guest pixels at scale 2 reach host pixel 31, which shows guest pixel 15.
            // From 32 on the clear colour must remain.
            const std::uint32_t expected = x < 32 && y < 32 ? pattern_texel(x / 2, y / 2) : rgba(0, 0, 0x80, 0xFF);
            ASSERT_EQ(texels[y * 80 + x], expected) << "host pixel " << x << "," << y;
        }
}

TEST_F(ColourImageTest, WritesReachTheEdgeButNotPastItAndEmptyOnesDoNothing)
{
    make(16, 8);
    clear_target(*renderer, 0xFF000000, 1.0f);
    // Ends exactly on both edges: 12 + 4 = 16 and 6 + 2 = 8.
    write(main_target, 12, 6, 4, 2);
    std::vector<std::uint32_t> texels = frame();
    EXPECT_EQ(texels[6 * 16 + 12], pattern_texel(0, 0));
    EXPECT_EQ(texels[7 * 16 + 15], pattern_texel(3, 1));
    EXPECT_EQ(texels[5 * 16 + 15], rgba(0, 0, 0, 0xFF));

    // One pixel too far to the right, 13 + 4 = 17; the next write is one row too low, 7 + 2 = 9.
    EXPECT_EQ(error_of([&] { write(main_target, 13, 6, 4, 2); }), "Image write exceeds its color surface");
    EXPECT_EQ(error_of([&] { write(main_target, 0, 7, 1, 2); }), "Image write exceeds its color surface");
    // No target has index 5 here. A missing target and an open frame share one message.
    EXPECT_EQ(error_of([&] { write(5, 0, 0, 1, 1); }), "Write an existing color image outside frame submission");
    const std::uint64_t uploads = renderer->status.texture_uploads;
    // A width of zero returns before the payload is looked at, so an empty payload and a pitch of
    // 0 are accepted, even at the right edge.
    EXPECT_NO_THROW(draw_guest_color_image(*renderer, main_target, 16, 0, 0, 4, {}, 0));
    EXPECT_EQ(renderer->status.texture_uploads, uploads);
    begin_frame(*renderer, 0, 1.0f, false);
    EXPECT_EQ(error_of([&] { write(main_target, 0, 0, 1, 1); }),
              "Write an existing color image outside frame submission");
    end_frame(*renderer);
}

TEST_F(ColourImageTest, SixteenBitPayloadsNeedTheirLastRowWhole)
{
    clear_target(*renderer, 0, 1.0f);
    std::uint32_t aux = create_auxiliary_target(*renderer, 8, 4, 1, 2, new_colour_image, false);
    const std::uint16_t texels[] = {0xFFFF, 0xF800, 0x07E0, 0x0001};
    // Four pixels a row, rows 11 bytes apart; the last row holds only its own 8 bytes.
    const std::uint32_t pitch = 11;
    // 11 * 3 + 8 = 41 bytes, not the 44 of four full rows. With an odd pitch some rows start at
    // odd offsets, so the texels are copied in with memcpy.
    std::vector<std::uint8_t> payload(pitch * 3 + 8);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            std::memcpy(&payload[y * pitch + 2 * x], &texels[(x + y) % 4], 2);
    draw_guest_color_image(*renderer, aux, 4, 0, 4, 4, payload, pitch);
    std::vector<std::uint32_t> image = target(aux);
    // Five and six bit channels widen to the full range: 31 and 63 become 255, and a blue of 1
    // becomes 8.
    const std::uint32_t widened[] = {rgba(255, 255, 255, 255), rgba(255, 0, 0, 255), rgba(0, 255, 0, 255),
                                     rgba(0, 0, 8, 255)};
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(image[y * 8 + 4 + x], widened[(x + y) % 4]) << x << "," << y;

    // With 40 bytes left, the last row has 7 of the 8 it needs.
    payload.pop_back();
    EXPECT_EQ(error_of([&] { draw_guest_color_image(*renderer, aux, 4, 0, 4, 4, payload, pitch); }),
              "Truncated image write payload");
    // The payload is long enough for this single row, but a pitch of 7 is shorter than the row's 8
    // bytes.
    EXPECT_EQ(error_of([&] { draw_guest_color_image(*renderer, aux, 0, 0, 4, 1, payload, 2 * 4 - 1); }),
              "Truncated image write payload");
}

TEST_F(ColourImageTest, CopiesMoveScaledRectanglesBetweenImages)
{
    make(16, 16, 2);
    std::uint32_t from = create_auxiliary_target(*renderer, 16, 16, 0, 2, new_colour_image, false);
    std::uint32_t to = create_auxiliary_target(*renderer, 8, 8, 0, 0, new_colour_image, false);
    std::uint32_t narrow = create_auxiliary_target(*renderer, 8, 8, 1, 2, new_colour_image, false);
    write(from, 0, 0, 16, 16);
    select_render_target(*renderer, to);
    clear_target(*renderer, 0xFF000000, 1.0f);
    select_render_target(*renderer, main_target);

    const std::uint64_t copies = renderer->status.target_copies;
    // The arguments after the images are source corner, destination corner and size: 6 by 4 pixels
    // go from (3, 5) to (1, 2).
    copy_image(*renderer, to, from, 3, 5, 1, 2, 6, 4);
    EXPECT_EQ(renderer->status.target_copies, copies + 1);
    std::vector<std::uint32_t> texels = target(to);
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 14 && y >= 4 && y < 12;
            // Host pixel (2, 4) is guest pixel (1, 2) and must show source pixel (3, 5), hence the
            // offsets of 2 and 3.
            const std::uint32_t expected = inside ? pattern_texel(x / 2 + 2, y / 2 + 3) : rgba(0, 0, 0, 0xFF);
            ASSERT_EQ(texels[y * 16 + x], expected) << x << "," << y;
        }

    struct Refusal {
        std::uint32_t destination, source, sx, sy, dx, dy, w, h;
        const char* error;
    } refusals[] = {
        {narrow, to, 0, 0, 0, 0, 1, 1, "Image copy rectangle or format differs from its surfaces"},
        {to, from, 11, 0, 0, 0, 6, 1, "Image copy rectangle or format differs from its surfaces"},
        {to, from, 0, 0, 3, 0, 6, 1, "Image copy rectangle or format differs from its surfaces"},
        {to, 99, 0, 0, 0, 0, 1, 1, "Copy color images between ended native targets"},
    };
    // The first case differs in format. The next two leave the source, 11 + 6 > 16, and the
    // destination, 3 + 6 > 8, and the last names a source that does not exist.
    for (const Refusal& r : refusals)
        EXPECT_EQ(error_of([&] { copy_image(*renderer, r.destination, r.source, r.sx, r.sy, r.dx, r.dy, r.w, r.h); }),
                  r.error);
    // Onto itself, or nothing at all: no work.
    copy_image(*renderer, from, from, 2, 2, 2, 2, 4, 4);
    copy_image(*renderer, to, from, 0, 0, 0, 0, 0, 4);
    // Still one copy in all: the refused calls and the two without work leave the counter alone.
    EXPECT_EQ(renderer->status.target_copies, copies + 1);
}

TEST_F(ColourImageTest, AnOverlappingShiftWithinOneImageReadsTheImageBeforeTheCopy)
{
    clear_target(*renderer, 0, 1.0f);
    std::uint32_t aux = create_auxiliary_target(*renderer, 8, 8, 0, 2, new_colour_image, false);
    // Passing aux in place of new_colour_image gives this target the same image, so the overlap
    // has to be noticed by image and not by target index.
    std::uint32_t sharing = create_auxiliary_target(*renderer, 8, 8, 0, 2, aux, false);
    write(aux, 0, 0, 8, 8);
    // One row down, from one target into another that shares its image.
    copy_image(*renderer, sharing, aux, 0, 0, 0, 1, 8, 7);
    std::vector<std::uint32_t> texels = target(aux);
    // Row 0 keeps its pixels and row 2 holds the old row 1. Copying in place from the top down
    // would spread row 0 over the whole image.
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(texels[y * 8 + x], pattern_texel(x, y == 0 ? 0 : y - 1)) << x << "," << y;
}

TEST_F(ColourImageTest, MultisampledCopiesLeaveTheDestinationUnresolvedUntilRead)
{
    clear_target(*renderer, 0, 1.0f);
    apply_graphics_settings(*renderer, 1, 5, 0, false, false, false);
    std::uint32_t aux = create_auxiliary_target(*renderer, 8, 8, 0, 0, new_colour_image, false);
    std::uint32_t other = create_auxiliary_target(*renderer, 8, 8, 0, 0, new_colour_image, false);
    write(aux, 0, 0, 8, 8);
    EXPECT_TRUE(*renderer->targets.at(aux).unresolved);
    // The read is made for its effect: it resolves the image and clears the flag.
    target(aux);
    EXPECT_FALSE(*renderer->targets.at(aux).unresolved);

    // This copy must come before the shift of aux below, because the other image is expected to
    // hold the unshifted pattern.
    copy_image(*renderer, other, aux, 0, 0, 4, 0, 4, 8);
    copy_image(*renderer, aux, aux, 0, 0, 2, 2, 6, 6);
    EXPECT_TRUE(*renderer->targets.at(other).unresolved);
    EXPECT_TRUE(*renderer->targets.at(aux).unresolved);
    // Taken after both copies, so the increase of 2 below comes from the resolves alone, which
    // this counter includes.
    const std::uint64_t copies = renderer->status.target_copies;
    std::vector<std::uint32_t> moved = target(other), shifted = target(aux);
    EXPECT_EQ(renderer->status.target_copies, copies + 2) << "each read resolves once";
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            // The left half of this image was neither cleared nor written, so its content is not
            // compared.
            if (x >= 4) {
                EXPECT_EQ(moved[y * 8 + x], pattern_texel(x - 4, y)) << x << "," << y;
            }
            // The shift moves (0, 0) to (2, 2); the first two rows and columns lie outside the
            // destination and keep the pattern.
            const bool inside = x >= 2 && y >= 2;
            EXPECT_EQ(shifted[y * 8 + x], inside ? pattern_texel(x - 2, y - 2) : pattern_texel(x, y)) << x << "," << y;
        }
}

} // namespace
} // namespace qorn::test
