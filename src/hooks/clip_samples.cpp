/*
 * Remembers for each thread how clip times were last advanced and uses that to give a pose drawn
 * between logic steps a time in between. A commit records the advance, a copy carries it along
 * when the current clip becomes the blended one, and a reset drops it. Where no matching record
 * exists, frame_clip_sample returns the time stored in guest memory.
 */
#include "hooks/clip_samples.h"

#include <bit>

#include "hooks/guest_frames.h"
#include "runtime/frame_routines.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {
namespace {

constexpr std::uint32_t current_clip = 0x40;
constexpr std::uint32_t blended_clip = 0x58;
constexpr std::uint32_t clip_flags = 0;
constexpr std::uint32_t clip_bounds = 2;
constexpr std::uint32_t clip_speed = 8;
constexpr std::uint32_t clip_time = 12;
constexpr std::uint32_t object_speed_scale = 4;
constexpr std::uint8_t clip_held = 0x2;

thread_local ClipMap samples;
thread_local std::uint64_t pruning_mark = 0;

} // namespace

ClipMap& clip_map() { return samples; }
std::uint64_t& clip_pruning_mark() { return pruning_mark; }

void frame_clip_commit(Memory& memory, std::uint32_t clip, std::uint32_t bounds, float before, float increment)
{
    if (pruning_mark != logic_frames) {
        // Only the current and the previous logic frame can still be read.
        std::erase_if(samples, [](const auto& entry) { return logic_frames - entry.second.frame > 1; });
        pruning_mark = logic_frames;
    }
    // Read back from guest memory, so the advanced time must be stored before this call;
    // frame_clip_sample later compares against it.
    const std::uint32_t time = memory.load<std::uint32_t>(clip + clip_time);
    samples[clip] = ClipSample{logic_frames, time, bounds, before, increment};
}

void frame_clip_copy(std::uint32_t object)
{
    const auto found = samples.find(object + current_clip);
    if (found == samples.end()) {
        // A record left here would describe an earlier blended clip.
        samples.erase(object + blended_clip);
        return;
    }
    samples[object + blended_clip] = found->second;
}

void frame_clip_reset(std::uint32_t clip) { samples.erase(clip); }

std::uint32_t frame_clip_sample(Memory& memory, std::uint32_t object, bool blended)
{
    const std::uint32_t clip = object + (blended ? blended_clip : current_clip);
    const std::uint32_t stored = memory.load<std::uint32_t>(clip + clip_time);
    const FrameStep& step = frame_step;
    if (step.phase == 0.0f || !(step.delta == step.interval))
        return stored;

    float before;
    float increment;
    std::uint32_t bounds;
    // On a logic frame the stored time is the start of the step, and the advance is worked out
    // from speed and scale.
    if (step.logic) {
        if (memory.load<std::uint8_t>(clip + clip_flags) & clip_held)
            return stored;
        before = std::bit_cast<float>(stored);
        increment = load_guest_float(memory, clip + clip_speed) * load_guest_float(memory, object + object_speed_scale);
        bounds = memory.load<std::uint32_t>(clip + clip_bounds);
    } else {
        const auto found = samples.find(clip);
        // Differing time bits mean the clip was changed after the commit, so the recorded advance
        // no longer applies.
        if (found == samples.end() || found->second.frame != logic_frames || found->second.time_bits != stored)
            return stored;
        before = found->second.before;
        increment = found->second.increment;
        bounds = found->second.bounds;
    }

    const float sample = before + step.phase * increment;
    if (increment > 0.0f) {
        const float upper = static_cast<float>(bounds >> 16);
        // From 9.5 with increment 1 and upper bound 10, phase 0.75 gives 10.25, held to 10. A time
        // already past the bound stays where it is instead of being pulled back.
        const float limit = upper > before ? upper : before;
        return std::bit_cast<std::uint32_t>(sample <= limit ? sample : limit);
    }
    const float lower = static_cast<float>(bounds & 0xFFFF);
    const float limit = lower < before ? lower : before;
    return std::bit_cast<std::uint32_t>(sample >= limit ? sample : limit);
}

} // namespace qorn
