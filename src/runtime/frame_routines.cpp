/*
 * Scales rotations by a factor: frame_rotation_threshold works on the angle behind a cosine,
 * frame_quaternion_step on a quaternion in guest memory. Both return early on a factor of 1 and
 * otherwise open a HostFloatingScope first, so the math library runs on the host's floating-point
 * state.
 */
#include "runtime/frame_routines.h"

#include <bit>
#include <cmath>

#include "runtime/floating_scope.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {

namespace {

float load_float(const Memory& memory, std::uint32_t address)
{
    return std::bit_cast<float>(memory.load<std::uint32_t>(address));
}

} // namespace

__m128 frame_rotation_threshold(FloatingState& state, __m128 value, float scale)
{
    if (scale == 1.0f) {
        return value;
    }
    HostFloatingScope host(state);
    const float lane = _mm_cvtss_f32(value);
    // The angle is scaled, not its cosine: 0.5 is 60 degrees, a scale of 0.5 makes it 30, giving
    // about 0.866. Lanes 1 to 3 pass through.
    return _mm_move_ss(value, _mm_set_ss(std::cos(std::acos(lane) * scale)));
}

void frame_quaternion_step(FloatingState& state, Memory& memory, std::uint32_t quaternion,
                           float exponent, bool inverse)
{
    if (exponent == 1.0f) {
        return;
    }
    HostFloatingScope host(state);
    const double x = load_float(memory, quaternion);
    const double y = load_float(memory, quaternion + 4);
    const double z = load_float(memory, quaternion + 8);
    const double w = load_float(memory, quaternion + 12);
    const double n = std::hypot(x, y, z);
    // Without a vector part there is no axis, and n is a divisor below.
    if (n == 0.0) {
        return;
    }
    double power = exponent;
    if (inverse) {
        // Inverting 0.25 gives power 4; an exponent of 0 or less gives 0, which stores the
        // identity rotation.
        power = exponent > 0.0f ? 1.0 / static_cast<double>(exponent) : 0.0;
    }
    const double angle = std::atan2(n, w) * power;
    const double s = std::sin(angle) / n;
    memory.store<std::uint32_t>(quaternion, std::bit_cast<std::uint32_t>(static_cast<float>(x * s)));
    memory.store<std::uint32_t>(quaternion + 4,
                                std::bit_cast<std::uint32_t>(static_cast<float>(y * s)));
    memory.store<std::uint32_t>(quaternion + 8,
                                std::bit_cast<std::uint32_t>(static_cast<float>(z * s)));
    memory.store<std::uint32_t>(quaternion + 12,
                                std::bit_cast<std::uint32_t>(static_cast<float>(std::cos(angle))));
}

} // namespace qorn
