#pragma once
// Facts about the supported executable that the batch recompiler uses beside what function
// recovery proves: calls that the game makes through native code, entry points that the
// runtime's own code enters, and the game's table of frame events. Empty tables add
// nothing; a synthetic target has none of them.
#include <cstdint>
#include <optional>
#include <vector>

namespace qorn {

// A callee that a function reaches without a call instruction that recovery can see.
struct FixedCallee {
    std::uint32_t function = 0;
    std::uint32_t callee = 0;
};

// Callees that still run on frames without a logic step, beside those the walk finds.
struct SceneCallees {
    std::uint32_t function = 0;
    std::vector<std::uint32_t> callees;
};

// The walk over a function's code on frames without a logic step starts here instead of
// at the function's entry.
struct SceneWalkStart {
    std::uint32_t function = 0;
    std::uint32_t start = 0;
};

struct BatchTables {
    std::vector<FixedCallee> fixed_callees;
    std::vector<SceneCallees> scene_callees;
    std::vector<SceneWalkStart> scene_walk_starts;
    // Game code that native runtime code enters directly, in report order.
    std::vector<std::uint32_t> native_roots;
    // The game's frame-event table: records of 24 bytes, the name's address at +4 and the
    // event's entry at +12.
    std::optional<std::uint32_t> frame_event_table;
    std::uint32_t frame_event_count = 0;
};

// The rows known for the supported executable.
BatchTables builtin_batch_tables();

} // namespace qorn
