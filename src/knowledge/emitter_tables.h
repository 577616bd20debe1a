#pragma once
// Guest code of the supported executable that the emitter translates other than instruction by
// instruction: whole functions and entries that it writes by hand, instructions that it points
// at frame-scaled values, and straight SSE runs that get a guarded fast path. Every row that
// relies on the executable's code carries the bytes that the emitter finds there first. Empty
// tables change nothing; a synthetic target has only the rows that its test places.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "knowledge/site_patch_tables.h"

namespace qorn {

// One guest instruction and its whole bytes (upper-case hexadecimal text).
struct GuardedInstruction {
    std::uint32_t address = 0;
    std::string bytes;

    friend bool operator==(const GuardedInstruction&, const GuardedInstruction&) = default;
};

// A straight run of SSE code in [start, end) of the function at `entry` that gets a fast path
// over host vector locals.
struct CheckedSimdBlock {
    std::uint32_t entry = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    friend bool operator==(const CheckedSimdBlock&, const CheckedSimdBlock&) = default;
};

// A drawing routine whose presentation the frame pacing captures and replays.
struct PresentationFunction {
    std::uint32_t entry = 0;
    // The boundary where a site patch captures it; 0: captured at the entry, whose first bytes
    // must then be `entry_bytes`.
    std::uint32_t boundary = 0;
    std::string entry_bytes;
    // The routine that a capture at the entry names; 0: the one at `entry`.
    std::uint32_t routine = 0;

    friend bool operator==(const PresentationFunction&, const PresentationFunction&) = default;
};

enum class HandWrittenKind : std::uint8_t {
    sprite_search,          // the whole body is replaced; `bytes`: all the function's code, whose
                            // entry loads the active-sprite list and whose fifth instruction puts
                            // the first sprite record's address in eax
    rolling_sound,          // reads the rolling sound request at entry
    goal_query,             // the native goal query may answer the call
    goal_sampling,          // samples the goals at entry
    world_reset,            // resets the interpolated world at entry
    world_reset_individual, // resets one world record (edx) at entry
    camera_reset,           // resets the interpolated cameras at entry
    camera_record_reset,    // resets one camera record (the stack argument) at entry
    camera_shake_reset,     // resets one camera shake record at entry; `value`: the first record
    replay_recorder,        // the logic step records a replay sample; `bytes`: the load of the
                            // replay state byte, whose playback bits stop the recording
    character_controller,   // continuous characters run on every frame, the others on logic steps
    item_draw,              // `value`: the item routine that the draw calls; `flag`: the second form
    text_box_update,
    text_box_draw,
    camera_update,          // `flag`: the goal camera
    camera_shake_update,
    ranking_camera_view,
    ranking_camera_step,
    sampled_pose,           // takes the pose time that its caller samples
    menu_trace,             // traces the menu drawing at entry
    local_frame,            // only checks that `bytes` stand at `at`
};

// One hand-written piece of the function at `entry`. Where `bytes` is not empty, the
// instruction at `at` (the entry when 0) must begin with them, else `message` is the refusal.
struct HandWrittenFunction {
    std::uint32_t entry = 0;
    HandWrittenKind kind{};
    std::string bytes;
    std::uint32_t at = 0;
    std::uint32_t value = 0;
    bool flag = false;
    std::string message;

    friend bool operator==(const HandWrittenFunction&, const HandWrittenFunction&) = default;
};

// A site whose patch text of `kind` uses locals of the function that holds it.
struct SiteLocal {
    std::uint32_t site = 0;
    SitePatchKind kind{};

    friend bool operator==(const SiteLocal&, const SiteLocal&) = default;
};

struct EmitterTables {
    // x87 loads of the character blend snap limit, which follows the frame step.
    std::vector<GuardedInstruction> blend_snap_sites;
    // Compares with the character upright snap threshold, which follows the frame step.
    std::vector<GuardedInstruction> upright_snap_sites;
    std::vector<CheckedSimdBlock> checked_simd_blocks;
    // The routine whose entry marks that the game's dispatcher ran.
    std::optional<std::uint32_t> dispatcher;
    // The replay fade: a function holding the first instruction must hold them all, and then
    // the fade's site patches apply.
    std::vector<GuardedInstruction> replay_fade;
    std::vector<PresentationFunction> presentation_functions;
    // Routines that run on logic steps only, with a full step.
    std::vector<std::uint32_t> logic_step_functions;
    std::vector<HandWrittenFunction> functions;
    std::vector<SiteLocal> site_locals;
};

// The rows of the supported executable.
EmitterTables builtin_emitter_tables();

} // namespace qorn
