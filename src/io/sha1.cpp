/*
 * Computes SHA-1 over data that arrives in pieces, and HMAC-SHA1 on top of it. sha1_init comes
 * first, sha1_update gathers bytes into 64-byte blocks for sha1_transform, and sha1_final pads,
 * returns the digest and clears the working fields. The bit count also tells how full the block
 * buffer is, so the two must stay in step.
 */
#include "io/sha1.h"

#include <algorithm>
#include <cstring>

namespace qorn {
namespace {

constexpr std::uint32_t rotate(std::uint32_t value, int bits)
{
    // `bits` must lie between 1 and 31, since a shift by 32 is undefined.
    return (value << bits) | (value >> (32 - bits));
}

std::uint32_t load_big_endian(const std::uint8_t* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

std::uint64_t bit_count(const ShaContext& context)
{
    return (std::uint64_t(context.bit_count_high) << 32) | context.bit_count_low;
}

} // namespace

void sha1_init(ShaContext& context)
{
    context.state[0] = 0x67452301;
    context.state[1] = 0xEFCDAB89;
    context.state[2] = 0x98BADCFE;
    context.state[3] = 0x10325476;
    context.state[4] = 0xC3D2E1F0;
    context.bit_count_low = 0;
    context.bit_count_high = 0;
    std::memset(context.block, 0, sizeof context.block);
}

// Mixes one 64-byte block into the state only; counting its bits is left to the caller.
void sha1_transform(ShaContext& context, const std::uint8_t* block)
{
    std::uint32_t schedule[80];
    for (int i = 0; i < 16; ++i)
        schedule[i] = load_big_endian(block + 4 * i);
    for (int i = 16; i < 80; ++i)
        schedule[i] = rotate(schedule[i - 3] ^ schedule[i - 8] ^ schedule[i - 14] ^ schedule[i - 16], 1);

    std::uint32_t a = context.state[0], b = context.state[1], c = context.state[2];
    std::uint32_t d = context.state[3], e = context.state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d), k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d, k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d, k = 0xCA62C1D6;
        }
        std::uint32_t next = rotate(a, 5) + f + e + k + schedule[i];
        e = d, d = c, c = rotate(b, 30), b = a, a = next;
    }
    context.state[0] += a;
    context.state[1] += b;
    context.state[2] += c;
    context.state[3] += d;
    context.state[4] += e;
}

void sha1_update(ShaContext& context, std::span<const std::uint8_t> data)
{
    // The count is in bits: 480 bits are 60 bytes, so 60 of the buffer's 64 are in use. This must
    // be read before the new count is stored.
    std::size_t held = (bit_count(context) / 8) % 64;
    std::uint64_t count = bit_count(context) + 8 * std::uint64_t(data.size());
    context.bit_count_low = static_cast<std::uint32_t>(count);
    context.bit_count_high = static_cast<std::uint32_t>(count >> 32);

    if (data.empty())
        return; // an empty span may carry a null pointer, which memcpy must not see
    const std::uint8_t* next = data.data();
    std::size_t left = data.size();
    if (held > 0) {
        // With 60 bytes held and 10 arriving, 4 complete the block and the other 6 start the next
        // one.
        std::size_t taken = std::min(left, 64 - held);
        std::memcpy(context.block + held, next, taken);
        next += taken, left -= taken;
        if (held + taken < 64)
            return;
        sha1_transform(context, context.block);
    }
    // Whole blocks are transformed where they lie, without a copy.
    for (; left >= 64; next += 64, left -= 64)
        sha1_transform(context, next);
    if (left > 0)
        std::memcpy(context.block, next, left);
}

Sha1Digest sha1_final(ShaContext& context)
{
    // Read before the padding goes through sha1_update, which would count it as message too.
    std::uint64_t count = bit_count(context);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(count >> (56 - 8 * i));

    static constexpr std::uint8_t padding[64] = {0x80};
    std::size_t held = (count / 8) % 64;
    // Padding must end at byte 56 of a block, leaving 8 for the length. With 3 bytes held it takes
    // 53; with 60 held there is no room, so it takes 60 and ends at 120, in the next block. The
    // longest case, 56 held, takes all 64 bytes of the table.
    std::size_t pad = held < 56 ? 56 - held : 120 - held;
    sha1_update(context, std::span(padding, pad));
    sha1_update(context, length);

    Sha1Digest digest;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(context.state[i] >> (24 - 8 * j));
    // The context has to go through sha1_init again before it can hash another message.
    std::memset(reinterpret_cast<std::uint8_t*>(&context) + offsetof(ShaContext, state), 0,
                sizeof(ShaContext) - offsetof(ShaContext, state));
    return digest;
}

Sha1Digest hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> first,
                     std::span<const std::uint8_t> second)
{
    // Starts as zeros, so a key shorter than 64 bytes is filled up with them.
    std::uint8_t key_block[64] = {};
    std::memcpy(key_block, key.data(), std::min<std::size_t>(key.size(), 64));

    auto keyed_context = [&](std::uint8_t pad) {
        std::uint8_t block[64];
        for (int i = 0; i < 64; ++i)
            block[i] = key_block[i] ^ pad;
        ShaContext context{};
        sha1_init(context);
        sha1_transform(context, block);
        // The key block went straight to sha1_transform, so its 64 bytes are counted by hand; the
        // final length would be wrong otherwise.
        context.bit_count_low = 512;
        return context;
    };

    ShaContext inner = keyed_context(0x36);
    sha1_update(inner, first);
    sha1_update(inner, second);
    Sha1Digest inner_digest = sha1_final(inner);

    // The outer hash covers the key block with the other pad, then the 20 bytes of the inner
    // digest.
    ShaContext outer = keyed_context(0x5C);
    sha1_update(outer, inner_digest);
    return sha1_final(outer);
}

} // namespace qorn
