#pragma once
// Host memory behind the guest's RAM window. The window that translated code reaches at a
// constant host address (`fixed_window_address`) belongs to one holder at a time; where the
// range is held, other RAM comes from the heap and translated code takes the address space's
// own window for it.
#include <cstdint>
#include <memory>
#include <span>

namespace qorn {

class GuestRam {
public:
    // Zeroed RAM at the fixed window; "Host addresses 0x{:08X} to 0x{:08X} for guest RAM are
    // taken" where anything holds the range, and a size past `fixed_window_capacity` is refused.
    static GuestRam at_fixed_window(std::uint64_t size);
    // Zeroed RAM, at the fixed window where it is free and large enough, else 32-byte-aligned
    // heap memory.
    static GuestRam allocate(std::uint64_t size);

    GuestRam() = default;
    GuestRam(GuestRam&& other) noexcept;
    GuestRam& operator=(GuestRam&& other) noexcept;
    GuestRam(const GuestRam&) = delete;
    GuestRam& operator=(const GuestRam&) = delete;
    ~GuestRam();

    std::uint8_t* data() const { return bytes_; }
    std::uint64_t size() const { return size_; }
    std::span<std::uint8_t> span() const { return {bytes_, size_}; }
    bool fixed() const { return fixed_; }

private:
    GuestRam(std::uint8_t* bytes, std::uint64_t size, bool fixed) : bytes_(bytes), size_(size), fixed_(fixed) {}
    void release();

    std::uint8_t* bytes_ = nullptr;
    std::uint64_t size_ = 0;
    bool fixed_ = false;
};

} // namespace qorn
