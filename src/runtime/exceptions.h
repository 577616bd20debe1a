#pragma once
// The exceptions that leave translated code: a refusal of the native side, and a guest
// processor exception. Both end the run with their message.
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace qorn {

// "Native boundary at 0x{:08X}: {}".
class NativeBoundary : public std::runtime_error {
public:
    NativeBoundary(std::uint32_t address, std::string_view text);

    // The refused target, the checkpoint address or the `eip` of the refused operation.
    std::uint32_t address;
};

// "Guest exception {} at 0x{:08X}".
class GuestTrap : public std::runtime_error {
public:
    GuestTrap(std::uint32_t vector, std::uint32_t address, std::uint32_t resume);

    std::uint32_t vector;
    std::uint32_t address;
    // Where the guest would continue; nothing resumes there, it is kept for reports.
    std::uint32_t resume;
};

} // namespace qorn
