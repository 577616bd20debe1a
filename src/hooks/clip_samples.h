#pragma once
// Clip-time samples: how each animation clip was advanced on the last logic steps, kept per
// thread so that the pose drawn between two logic steps can use a clip time between them.
#include <cstdint>
#include <unordered_map>

namespace qorn {

class Memory;

struct ClipSample {
    std::uint64_t frame = 0;
    std::uint32_t time_bits = 0;
    // Low half: the clip's lower time bound; high half: its upper bound.
    std::uint32_t bounds = 0;
    float before = 0.0f;
    float increment = 0.0f;
};

// Keyed by the guest address of a clip-state record inside a game object (+0x40 the current
// clip, +0x58 the clip being blended out).
using ClipMap = std::unordered_map<std::uint32_t, ClipSample>;

// The calling thread's map, and the logic frame of its last pruning pass.
ClipMap& clip_map();
std::uint64_t& clip_pruning_mark();

void frame_clip_commit(Memory& memory, std::uint32_t clip, std::uint32_t bounds, float before, float increment);
void frame_clip_copy(std::uint32_t object);
void frame_clip_reset(std::uint32_t clip);

} // namespace qorn
