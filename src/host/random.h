#pragma once
// Random bytes from the operating system's preferred generator.
#include <cstdint>
#include <span>

namespace qorn::host {

// False when the generator cannot fill the whole buffer.
bool fill_random(std::span<std::uint8_t> bytes);

} // namespace qorn::host
