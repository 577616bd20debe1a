#pragma once
// Committing the pages of a virtual allocation, shared by the services that commit.
#include <cstdint>

#include "kernel/state.h"

namespace qorn::Xbox {

// The lowest start of a virtual allocation: the RAM size rounded up to 64 KiB.
std::uint32_t virtual_floor(const State& state);

// Commits pages [first, end) of the allocation at guest `start` with `protection`; false when
// the physical budget or the host refuses, with nothing changed.
bool commit_virtual_pages(State& state, std::uint32_t start, GuestAllocation& allocation,
                          std::uint32_t first, std::uint32_t end, std::uint32_t protection);

} // namespace qorn::Xbox
