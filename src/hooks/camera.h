#pragma once
// The camera, field-of-view and shake hooks present, between two logic steps, a camera blended
// between the last logic step and a prediction of the next; and the screen mapping of flat
// primitives that follows from the game's current transforms.
#include <cstdint>

namespace qorn {

class Memory;

// Stack that a game routine run from a hook may use below the scratch data the hook writes.
inline constexpr std::uint32_t guest_routine_headroom = 1800;

inline constexpr std::uint32_t goal_camera_route = 0x000B00D0;
inline constexpr std::uint32_t follow_camera_route = 0x000B3BA0;

// How a flat primitive at one depth lands on screen pixels: column x * scale_x + offset_x,
// row y * scale_y + offset_y.
struct ScreenMapping {
    // Set by the caller; cleared when the world-view transform is not the identity.
    std::uint8_t ok = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale_x = 0.0f;
    float scale_y = 0.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
};

bool compute_screen_mapping(Memory& memory, float depth, ScreenMapping& mapping);

} // namespace qorn
