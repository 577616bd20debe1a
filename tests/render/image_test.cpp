// PNG files: images written whole and read back exactly, the size limits on both sides, and
// seeded mutations of a valid file that the decoder must accept or refuse in its own words.
#include "render/image.h"
#include "renderer_fixture.h"
#include "support/image_inputs.h"
#include "support/temp_directory.h"

#include "host/png.h"

#include <optional>
#include <random>

namespace qorn::test {
namespace {

TEST(PngImages, RoundTripEveryChannelIncludingAlpha)
{
    TempDirectory folder;
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{33u, 17u}}) {
        RgbaImage image = pattern_image(w, h);
        // Replacement is on because the second size is written over the first.
        encode_png(image, folder / "out.png", true);
        RgbaImage back = decode_image_rgba(folder / "out.png");
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.pixels, image.pixels);
    }
    // Without replace an existing file is kept and the publication refused.
    EXPECT_NE(error_of([&] { encode_png(pattern_image(2, 2), folder / "out.png", false); }), "no error");
    // 33 is the width of the last pair in the loop, so the refused 2 x 2 image left the earlier
    // file intact.
    EXPECT_EQ(decode_image_rgba(folder / "out.png").width, 33u);
}

TEST(PngImages, SizesAreCheckedOnBothSides)
{
    TempDirectory folder;
    // The buffer has the right length for 4097 x 1, leaving the width as the only ground for
    // refusal.
    RgbaImage wide{4097, 1, std::vector<std::uint8_t>(4097 * 4)};
    EXPECT_EQ(error_of([&] { encode_png(wide, folder / "a.png", false); }), "Image dimensions must be 1..4096");
    // 35 bytes where 3 x 3 texels need 36; the refusal must also come before any file appears.
    RgbaImage short_one = pattern_image(3, 3);
    short_one.pixels.pop_back();
    EXPECT_EQ(error_of([&] { encode_png(short_one, folder / "b.png", false); }), "Invalid RGBA image size");
    EXPECT_FALSE(std::filesystem::exists(folder / "b.png"));

    std::vector<std::uint8_t> long_pixels(5000 * 10 * 4);
    std::string error;
    // Written with the host encoder because encode_png would refuse a width of 5000, and the
    // decoder's own check could then not be reached.
    write_file(folder / "long.png", host::encode_png_rgba(5000, 10, long_pixels, 1 << 24, error));
    EXPECT_EQ(error_of([&] { decode_image_rgba(folder / "long.png"); }),
              "Image dimensions must be 1..4096: " + (folder / "long.png").string() + " is 5000 x 10 texels");
}

TEST(PngImages, FilesThatCannotBeDecodedAreNamedWithTheCodecsReason)
{
    TempDirectory folder;
    // The cut copy ends after 45 bytes: 8 of signature, 25 of header chunk, 8 for the next chunk's
    // length and type, and 4 of its data. The header is therefore whole and decoding fails only at
    // the pixels.
    const std::vector<std::uint8_t> seed = seed_png();
    // The first chunk after the header is the compressed data; its first bytes are kept.
    const std::vector<std::uint8_t> cut(seed.begin(), seed.begin() + 33 + 8 + 4);
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> bytes;
        // Tells how far decoding got: a file that is missing or not a PNG fails under the first
        // label, one whose header could be read under the second.
        const char* label;
        const char* reason;
    } cases[] = {
        {"missing.png", std::nullopt, "Image decoder", "No such file or directory"},
        {"text.png", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "Image decoder",
         "Not a PNG file"},
        {"cut.png", cut, "Image pixels", "Read Error"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = folder / c.name;
        if (c.bytes)
            write_file(path, *c.bytes);
        EXPECT_EQ(error_of([&] { decode_image_rgba(path); }),
                  std::string(c.label) + " failed: " + path.string() + ": " + c.reason);
    }
}

// The declared size is refused before anything is inflated or allocated, in 64 bits.
TEST(PngImages, DeclaredSizesOverTheLimitAreRefusedBeforeInflating)
{
    // Accepts any dimensions, so that only the byte limit can refuse.
    const auto any_size = [](std::uint32_t, std::uint32_t) { return true; };
    struct Case {
        std::uint32_t width, height;
        // 65536 x 65536 x 4 is 2^34, which would wrap to 0 in 32 bits and slip under the limit.
        // The second row is over by a single byte, and the third needs exactly its 12 bytes and
        // passes.
        std::uint64_t limit;
        const char* error;
    } cases[] = {
        {65536, 65536, 64u << 20, "the decoded image of 17179869184 bytes exceeds the limit of 67108864 bytes"},
        {4096, 4096, (64u << 20) - 1, "the decoded image of 67108864 bytes exceeds the limit of 67108863 bytes"},
        {3, 1, 12, ""},
    };
    for (const Case& c : cases) {
        host::DecodedImage image;
        std::string error;
        const bool decoded = host::decode_png_rgba(png_declaring(c.width, c.height), any_size, c.limit, image, error);
        EXPECT_EQ(error, c.error) << c.width;
        EXPECT_EQ(decoded, *c.error == 0) << c.width;
        // Width x 4 is the full size only because the one accepted row is a single texel high. A
        // refusal must leave the pixels empty.
        EXPECT_EQ(image.pixels.size(), *c.error ? 0 : std::size_t{c.width} * 4) << c.width;
    }
}

TEST(PngImages, MutatedFilesAreDecodedOrRefusedInTheDecodersWords)
{
    TempDirectory folder;
    const std::vector<std::uint8_t> seed = seed_png();
    // An empty string means decoded, and text is the refusal. The untouched seed has to decode, or
    // the mutants would prove nothing.
    ASSERT_EQ(check_image_input(seed, folder / "seed.png"), "");
    // The fixed seed and the use of raw draws alone give the same mutants with every standard
    // library. Each round depends on all the draws before it, so a failing one is reproduced by
    // running from the start.
    std::mt19937 random(20261231);
    std::size_t refused = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> bytes = seed;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            switch (random() % 4) {
            case 0:
                bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                break;
            case 1:
                bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
                break;
            case 2:
                // The remainder is below the current size, so this always shortens the file and
                // may empty it.
                bytes.resize(random() % bytes.size());
                break;
            // Bytes 16 to 23 hold the two dimensions. A file already cut to 24 bytes or fewer is
            // left as it is.
            default:
                // The header's width and height, where oversized images are made.
                if (bytes.size() > 24)
                    bytes[16 + random() % 8] = static_cast<std::uint8_t>(random());
                break;
            }
            // A later change in the same round takes a remainder by the size, which must not be
            // zero.
            if (bytes.empty())
                bytes.push_back(0);
        }
        std::string outcome;
        ASSERT_NO_THROW(outcome = check_image_input(bytes, folder / "mutant.png")) << "round " << round;
        refused += outcome.empty() ? 0 : 1;
    }
    // Guards against mutations so mild that the refusing paths are never run.
    EXPECT_GT(refused, 0u);
}

} // namespace
} // namespace qorn::test
