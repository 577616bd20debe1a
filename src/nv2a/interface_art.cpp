// Interface art as the game hooks announce it: texture addresses whose uploads the renderer's
// upscaler treats as interface art, and the registry of interface quads.
#include "nv2a/capture.h"
#include "nv2a/gpu.h"
#include "render/renderer.h"
#include "runtime/memory.h"

#include <cstring>

namespace qorn {
namespace {

constexpr std::uint64_t hash_multiplier = 0xFF51AFD7ED558CCDull;

// Folds high bits into the low ones, because a multiplication carries changes only upward.
std::uint64_t mix(std::uint64_t x)
{
    return x ^ (x >> 31);
}

} // namespace

// Hashes size, format, layout and bytes but not the address, so the same art uploaded elsewhere
// gets the same key.
std::uint64_t interface_content_key(const TextureKey& key, std::uint32_t size, std::span<const std::uint8_t> payload)
{
    std::uint64_t h = (size ^ key.format ^ 0x9E3779B97F4A7C15ull) * hash_multiplier;
    for (std::uint32_t word : {key.rectangle, key.pitch, key.palette})
        h = (word ^ mix(h)) * hash_multiplier;
    h = mix(h);
    std::size_t at = 0;
    for (; at + 8 <= payload.size(); at += 8) {
        std::uint64_t w;
        std::memcpy(&w, payload.data() + at, 8);
        h = mix((h ^ w) * hash_multiplier);
    }
    // The last one to seven bytes go in singly with bit 8 set, so a 0x00 byte enters as 0x100.
    for (; at < payload.size(); ++at)
        h = mix((h ^ (payload[at] | 0x100u)) * hash_multiplier);
    // Setting the low bit keeps the key from ever being zero.
    return h | 1;
}

void mark_interface_texture(Gpu& gpu, const TextureKey& key, TextureEntry& entry)
{
    if (entry.movie || entry.interface_art)
        return;
    const std::span<const std::uint8_t> payload(gpu.memory.access(key.address, entry.size), entry.size);
    const std::uint64_t content = interface_content_key(key, entry.size, payload);
    entry.interface_art = true;
    tag_interface_texture(gpu.renderer, entry.texture, content);
    if (gpu.capture.current_frame && gpu.capture.textures.count(entry.texture))
        capture_record_interface(gpu, entry.texture);
}

void register_interface_texture(Gpu& gpu, std::uint32_t address)
{
    // Dropping the top four bits makes 0x80012340 and 0x00012340 one address.
    address &= 0x0FFFFFFF;
    if (address == 0 || !gpu.interface_addresses.insert(address).second)
        return;
    // With the other key fields zero the search starts at the address's first entry; textures
    // already uploaded are marked here.
    for (auto it = gpu.textures.lower_bound(TextureKey{address, 0, 0, 0, 0});
         it != gpu.textures.end() && it->first.address == address; ++it)
        mark_interface_texture(gpu, it->first, it->second);
}

void register_interface_quad(Gpu& gpu, std::uint64_t key, const InterfaceQuad& quad)
{
    // A known key only has its record replaced and keeps its place in the queue, so the queue
    // holds each key once and eviction removes the one first inserted earliest.
    if (!gpu.interface_quads.insert_or_assign(key, quad).second)
        return;
    gpu.interface_quad_order.push_back(key);
    if (gpu.interface_quad_order.size() > interface_quad_limit) {
        gpu.interface_quads.erase(gpu.interface_quad_order.front());
        gpu.interface_quad_order.pop_front();
    }
}

} // namespace qorn
