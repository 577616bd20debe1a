/*
 * Checks SHA-1 and its keyed form against published digests, and checks the state that the context
 * holds between calls. A digest takes one init, any number of updates and one final call, which
 * also wipes the context's working part. The tests look into the context's fields directly, so
 * they depend on its layout as well as on its results. Digests are compared as upper-case
 * hexadecimal text.
 */
#include "io/sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/text.h"

namespace qorn {
namespace {

// The span refers to the caller's characters, so a string passed here must live until the hash
// call has returned.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hex(const Sha1Digest& digest)
{
    return format_hex_bytes(digest);
}

// Hashes the text with a single update; the piecewise test takes this result as its reference.
std::string sha1_of(std::string_view text)
{
    ShaContext context{};
    sha1_init(context);
    sha1_update(context, bytes_of(text));
    return hex(sha1_final(context));
}

TEST(Sha1, KnownDigests)
{
    struct Case {
        std::string message;
        const char* digest;
    };
    // The empty message exercises padding alone. The third message has 56 bytes: with the 0x80
    // marker and the 8 length bytes it needs 65, so the padding runs into a second block. The
    // million letters cover many blocks in one update.
    const Case cases[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sha1_of(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha1, PiecewiseUpdatesMatchOneUpdate)
{
    std::string message;
    // Steps of 7 wrap at 256 and visit all byte values before repeating, so bytes that are lost or
    // swapped at a split change the digest.
    for (int i = 0; i < 300; ++i)
        message += static_cast<char>(i * 7);
    std::string whole = sha1_of(message);
    // The splits lie around the 64-byte block. After 63 bytes the second update must first fill
    // one free place; after 64 it starts on an empty block; 0 makes the first update empty.
    for (std::size_t first : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 299u}) {
        ShaContext context{};
        sha1_init(context);
        sha1_update(context, bytes_of(std::string_view(message).substr(0, first)));
        sha1_update(context, bytes_of(std::string_view(message).substr(first)));
        EXPECT_EQ(hex(sha1_final(context)), whole) << "split at " << first;
    }
}

TEST(Sha1, UpdateBuffersUntilABlockIsFull)
{
    ShaContext context{};
    sha1_init(context);
    // The first state word serves as the sign that a block was processed: it keeps its initial
    // value while bytes are merely collected.
    const std::uint32_t initial = context.state[0];

    sha1_update(context, {});
    EXPECT_EQ(context.bit_count_low, 0u);
    EXPECT_EQ(context.state[0], initial);

    std::vector<std::uint8_t> data(63, 0x5A);
    sha1_update(context, data);
    EXPECT_EQ(context.state[0], initial) << "63 bytes stay in the block";
    EXPECT_EQ(context.block[62], 0x5A);

    sha1_update(context, std::vector<std::uint8_t>{0x5A});
    EXPECT_NE(context.state[0], initial) << "the 64th byte completes the block";
    // The count is in bits: 64 bytes make 512.
    EXPECT_EQ(context.bit_count_low, 512u);
}

TEST(Sha1, FinalClearsTheContextButNotItsLeadingBytes)
{
    ShaContext context{};
    // The pattern is set before initialisation, so the checks cover init, update and final
    // together: none of them may write to these bytes.
    std::memset(context.unused, 0xA5, sizeof context.unused);
    sha1_init(context);
    EXPECT_EQ(context.unused[0], 0xA5) << "initialisation keeps the leading bytes";
    sha1_update(context, bytes_of("abc"));
    sha1_final(context);

    for (std::uint8_t byte : context.unused)
        EXPECT_EQ(byte, 0xA5);
    // The working part starts at offset 24. Its 92 bytes are five state words (20), the bit count
    // (8) and the block (64), and all of them must be zero after the final call.
    const auto* rest = reinterpret_cast<const std::uint8_t*>(&context) + 24;
    for (int i = 0; i < 92; ++i)
        ASSERT_EQ(rest[i], 0) << "byte " << 24 + i;
}

struct HmacCase {
    std::vector<std::uint8_t> key;
    std::string data;
    const char* digest;
};

TEST(HmacSha1, Rfc2202Vectors)
{
    const HmacCase cases[] = {
        {std::vector<std::uint8_t>(20, 0x0B), "Hi There", "B617318655057264E28BC0B6FB378C8EF146BE00"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
        {std::vector<std::uint8_t>(20, 0xAA), std::string(50, '\xDD'), "125D7342B9AC11CD91A39AF48AA17B4F63F175D3"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
         std::string(50, '\xCD'), "4C9007F4026250C6BC8414F9BF50C86C2D7235DA"},
        {std::vector<std::uint8_t>(20, 0x0C), "Test With Truncation", "4C1A03424B55E07FE7F27BE1D58BB9324A9A5A04"},
    };
    // The data comes in two parts; the second is empty here, and the split test below uses both.
    for (const HmacCase& c : cases)
        EXPECT_EQ(hex(hmac_sha1(c.key, bytes_of(c.data), {})), c.digest) << c.data;
}

TEST(HmacSha1, SplitDataGivesTheSameResult)
{
    std::vector<std::uint8_t> key{'J', 'e', 'f', 'e'};
    std::string_view data = "what do ya want for nothing?";
    // The split runs up to and including the size, 28, so each part is empty once.
    for (std::size_t split = 0; split <= data.size(); ++split)
        EXPECT_EQ(hex(hmac_sha1(key, bytes_of(data.substr(0, split)), bytes_of(data.substr(split)))),
                  "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79")
            << "split at " << split;
}

TEST(HmacSha1, LongKeysAreCutNotHashed)
{
    // The kernel's keyed digest cuts a long key to its first 64 bytes; saves signed by the
    // console depend on that, so it must not follow the usual rule of hashing the key first.
    std::vector<std::uint8_t> key(80, 0xAA);
    std::vector<std::uint8_t> first_64(key.begin(), key.begin() + 64);
    auto data = bytes_of("Test Using Larger Than Block-Size Key - Hash Key First");
    EXPECT_EQ(hmac_sha1(key, data, {}), hmac_sha1(first_64, data, {}));
    // This is the published digest for the same key and data when the 80-byte key is hashed first.
    // The equality above shows the cut; this check shows that the usual rule is not followed.
    EXPECT_NE(hex(hmac_sha1(key, data, {})), "AA4AE5E15272D00E95705637CE8A3B55ED402112");
}

} // namespace
} // namespace qorn
