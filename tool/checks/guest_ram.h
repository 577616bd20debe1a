#pragma once
// Guest RAM as the checks build it: host memory zero-filled and 32-byte aligned, and the
// executable's image loaded into 64 MiB of it with the address space over it from guest 0.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/memory.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::checks {

inline constexpr std::uint32_t guest_ram_size = 0x4000000;

// Host memory of guest RAM: zero-filled, 32-byte aligned.
class GuestRam {
public:
    explicit GuestRam(std::size_t size);
    GuestRam(const GuestRam&) = delete;
    GuestRam& operator=(const GuestRam&) = delete;
    ~GuestRam();

    std::uint8_t* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    std::span<std::uint8_t> span() const { return {bytes_, size_}; }

private:
    std::uint8_t* bytes_;
    std::size_t size_;
};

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
