#pragma once
// The host's wall-clock time in the guest's unit.
#include <cstdint>

namespace qorn::host {

// 100 ns intervals since 1601-01-01 UTC.
std::uint64_t current_system_time();

} // namespace qorn::host
