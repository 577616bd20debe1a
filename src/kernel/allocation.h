#pragma once
// The records of the guest allocation table and the classes of guest addresses that the
// memory services tell apart.
#include <cstdint>
#include <utility>
#include <vector>

namespace qorn::Xbox {

inline constexpr std::uint32_t page_size = 4096;
inline constexpr std::uint32_t virtual_granularity = 0x10000;
inline constexpr std::uint32_t virtual_ceiling = 0x7FFF0000;
// The page protection of plain read-write memory.
inline constexpr std::uint32_t protection_read_write = 4;

enum class AllocationKind : std::uint32_t {
    general = 0,
    virtual_memory = 1,
    thread_stack = 2,
    disc_cache = 3,
};

// Host address space behind one virtual allocation, released with its owner.
class HostReservation {
public:
    HostReservation() = default;
    HostReservation(std::uint8_t* base, std::uint64_t size) : base_(base), size_(size) {}
    HostReservation(HostReservation&& other) noexcept
        : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    HostReservation& operator=(HostReservation&& other) noexcept;
    HostReservation(const HostReservation&) = delete;
    HostReservation& operator=(const HostReservation&) = delete;
    ~HostReservation();

    std::uint8_t* base() const { return base_; }
    std::uint64_t size() const { return size_; }
    explicit operator bool() const { return base_ != nullptr; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
};

struct GuestAllocation {
    std::uint32_t size = 0;
    std::uint32_t protect = 0;
    // One per page: 0 not committed, else the protection it was committed or last set with.
    std::vector<std::uint32_t> pages;
    AllocationKind kind = AllocationKind::general;
    HostReservation reservation;
    // Virtual allocations only: pages whose host memory is committed and entered into the
    // guest's mappings. A page committed with protection 0 is mapped while its state reads
    // 0, so this, not the state, decides what a later commit maps.
    std::vector<bool> mapped;

    std::uint32_t page_count() const { return size / page_size; }
    std::uint32_t committed_pages() const;
    bool is_virtual() const { return static_cast<bool>(reservation); }
};

inline bool is_refused_address(std::uint32_t address)
{
    return address >= 0x90000000 && address < 0xF0000000;
}

inline bool is_alias_address(std::uint32_t address)
{
    return (address >= 0x80000000 && address < 0x90000000) || address >= 0xF0000000;
}

inline std::uint32_t ram_offset(std::uint32_t address) { return address & 0x0FFFFFFF; }

inline std::uint64_t round_up(std::uint64_t value, std::uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

} // namespace qorn::Xbox
