#pragma once
// The fixed-function transform state a draw is prepared with when no vertex program runs.
#include <array>
#include <cstdint>

namespace qorn {

struct FixedFunctionKey {
    std::uint32_t skin_mode = 0;
    bool normalize = false;
    bool fog_enable = false;
    std::uint32_t fog_source = 0;
    std::array<std::uint32_t, 16> texgen{}; // four stages by S, T, R, Q
    std::array<bool, 4> texture_matrix_enables{};
};

} // namespace qorn

namespace qorn {

// Throws at the first field the fixed transforms do not reproduce.
void validate_fixed_function_key(const FixedFunctionKey& key);

} // namespace qorn
