#pragma once
// The menu drawing record and replay: on logic frames the state that the game's six menu
// drawing routines need is recorded at fixed sites; on the frames in between the recorded
// calls are replayed so that menus are still drawn while the logic is skipped.
#include <array>
#include <cstdint>

#include "hooks/hook_state.h"

namespace qorn {

inline constexpr std::array<PresentationDescriptor, 6> presentation_descriptors{{
    {0x002A13B0, 0x002A13B0, {0x002A13D0, 0x002A22D2}, 180, 0},
    {0x002A5D50, 0x002A5D50, {0x002B71AA, 0x002B7233}, 88, 0},
    {0x002A5D80, 0x002A5D80, {0x002B7872, 0x002B7E15}, 776, 0},
    {0x002A9970, 0x002A9970, {0, 0x002A9970}, 0, 4},
    {0x001D3890, 0x001D3890, {0, 0x001D3890}, 0, 4},
    {0x001E0470, 0x001E0470, {0, 0x001E0470}, 0, 0},
}};

// Stack the replay needs above the thread's limit.
inline constexpr std::uint32_t presentation_stack_headroom = 1800;

} // namespace qorn
