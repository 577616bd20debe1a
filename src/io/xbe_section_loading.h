#pragma once
// Sections of the executable that the game loads and drops on demand. The reference counts
// live in guest memory: in the guest's copy of the section header and in the shared-page
// counters that the header names.
#include <cstdint>
#include <functional>
#include <span>

namespace qorn {

struct Xbe;
struct TargetKnowledge;

// Host bytes of a guest range. It raises the guest memory fault for a range that is not
// mapped; it never returns a shorter span.
using GuestRange = std::function<std::span<std::uint8_t>(std::uint32_t address, std::uint32_t size)>;

inline constexpr std::uint32_t section_status_success = 0;
inline constexpr std::uint32_t section_status_invalid_parameter = 0xC000000D;

// Both take the guest address of the section's header and return an NTSTATUS.
std::uint32_t load_xbe_section(const Xbe& xbe, std::uint32_t header_address, const GuestRange& guest,
                               const TargetKnowledge& knowledge);
std::uint32_t unload_xbe_section(const Xbe& xbe, std::uint32_t header_address, const GuestRange& guest);

} // namespace qorn
