#pragma once
// SHA-1 and HMAC-SHA1 computed on a context whose layout the game keeps in its own memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qorn {

// 116 bytes, little-endian fields, exactly as the kernel's digest exports see it.
struct ShaContext {
    std::uint8_t unused[24]; // left as it is by initialisation and by sha1_final
    std::uint32_t state[5];
    std::uint32_t bit_count_low;
    std::uint32_t bit_count_high;
    std::uint8_t block[64];
};
static_assert(sizeof(ShaContext) == 116);
static_assert(offsetof(ShaContext, state) == 24);
static_assert(offsetof(ShaContext, bit_count_low) == 44);
static_assert(offsetof(ShaContext, block) == 52);

using Sha1Digest = std::array<std::uint8_t, 20>;

// Sets state, bit count and block; the 24 leading bytes keep what they held.
void sha1_init(ShaContext& context);
void sha1_transform(ShaContext& context, const std::uint8_t* block);
void sha1_update(ShaContext& context, std::span<const std::uint8_t> data);
Sha1Digest sha1_final(ShaContext& context);

// A key longer than 64 bytes is cut to its first 64 bytes, not hashed first.
Sha1Digest hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> first,
                     std::span<const std::uint8_t> second);

} // namespace qorn
