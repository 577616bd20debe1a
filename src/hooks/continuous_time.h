#pragma once
// Continuous-time forms of the game's per-step responses: each takes the quantity the game
// was about to use for one 60 Hz step and gives the equivalent for `frame_step.delta` steps.
// At exactly one step every function returns its input bit for bit.
#include <cstdint>

namespace qorn {

// While one exists on the thread, interpolated angles take the shorter way round. The game's
// replay sample routine holds one for its whole run; translated code names it
// `FrameReplayBallSample` and declares it with exactly this shape.
struct FrameReplayBallSample {
    FrameReplayBallSample();
    ~FrameReplayBallSample();
};
using NearestAngleScope = FrameReplayBallSample;

// The calling thread's count of open scopes.
std::uint32_t nearest_angle_depth();

} // namespace qorn
