#pragma once
// Per-thread state that the frame-pacing hooks write and the frame-step routines read.
#include <cstdint>
#include <unordered_map>

namespace qorn {

// One logic frame's view of an animation clip.
struct ClipSample {
    std::uint64_t step = 0;
    std::uint32_t raw_time = 0;
    // Low half: first frame; high half: last frame.
    std::uint32_t range = 0;
    float value = 0.0f;
    // Clip time per whole logic step; negative when the clip plays backwards.
    float rate = 0.0f;
};

// Grows by one at the start of every logic frame.
inline thread_local constinit std::uint64_t logic_steps = 0;

// Keyed by the guest address of the clip record.
inline thread_local std::unordered_map<std::uint32_t, ClipSample> clip_cache;

} // namespace qorn
