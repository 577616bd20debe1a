#pragma once
// The per-frame step of the tool's presentation check on a live run: every 24th frame up to
// the 168th it applies the next case of graphics settings and aspect, checks that the
// renderer and the game's own variables followed, and every frame it presents the completed
// image on the window.
#include "render/renderer.h"

#include <array>
#include <functional>
#include <span>

namespace qorn {

class Memory;

struct PresentationCase {
    std::uint32_t scale = 1;
    std::uint32_t antialiasing = 0;
    std::uint32_t anisotropy = 0;
    std::uint32_t aspect_mode = 0; // 0 is 4:3, 1 is 16:9, 2 is 21:9
};

inline constexpr std::array<PresentationCase, 7> presentation_cases{{
    {2, 1, 16, 2},
    {1, 4, 2, 0},
    {2, 5, 4, 1},
    {1, 6, 8, 2},
    {4, 0, 1, 0},
    {1, 3, 0, 1},
    {1, 0, 0, 2},
}};

// The game hooks' settings the check changes: the game's aspect mode and the unlimited
// render distance of every guest thread.
struct PresentationHooks {
    std::function<void(std::uint32_t aspect_mode)> change_game_aspect_ratio;
    std::function<void(bool on)> set_unlimited_render_distance;
};

struct PresentationCheck {
    std::uint64_t frames = 0;
    std::uint32_t checks = 0;         // every test made, and every presented frame
    std::uint32_t passed_changes = 0; // cases applied that passed their tests
};

// Raises "Completed-frame presentation check {n} failed" with the number of the test that
// failed, or of the frame that could not be displayed.
void presentation_check_frame(PresentationCheck& check, std::span<const PresentationCase> cases, Renderer& renderer,
                              const PresentationHooks& hooks, const Memory& memory);

} // namespace qorn
