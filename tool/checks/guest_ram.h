#pragma once
// Guest RAM as the checks build it: the executable's image loaded into 64 MiB of it with the
// address space over it from guest 0.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/guest_ram.h"
#include "runtime/memory.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::checks {

inline constexpr std::uint32_t guest_ram_size = 0x4000000;

// Loads the executable's image into guest RAM (`ram` from guest 0) at its base address;
// "Executable image does not fit in guest RAM" when it would pass the 64 MiB.
void load_image_into_ram(const Xbe& xbe, std::span<std::uint8_t> ram, bool preload_only,
                         const TargetKnowledge& knowledge);

// The executable's image loaded into 64 MiB of guest RAM at its base address, and the
// address space over that RAM from guest 0; "Executable image does not fit in guest RAM".
struct LoadedGuestRam {
    LoadedGuestRam(const Xbe& xbe, bool preload_only, const TargetKnowledge& knowledge);

    GuestRam ram;
    Memory memory;
};

} // namespace qorn::checks
