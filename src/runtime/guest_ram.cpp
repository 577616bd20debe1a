/*
 * Takes and gives back the memory behind guest RAM, either the single fixed window or zero-filled
 * heap memory. `fixed_window_held` is shared by all instances and lets one of them own the window
 * at a time, while `fixed_` tells release() which way the memory goes back. A move hands over
 * pointer, size and that flag together and empties the source, so the memory is returned once.
 */
#include "runtime/guest_ram.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <utility>

#include "host/virtual_memory.h"
#include "runtime/memory.h"

namespace qorn {

namespace {

constexpr std::align_val_t heap_alignment{32};

std::atomic<bool> fixed_window_held{false};

std::uint8_t* take_fixed_window(std::uint64_t size)
{
    // The exchange stands last so that a refused size does not claim the flag. Once claimed, the
    // flag has to be cleared if mapping fails, or the window would stay taken.
    if (size == 0 || size > fixed_window_capacity || fixed_window_held.exchange(true)) {
        return nullptr;
    }
    std::uint8_t* bytes = host::map_fixed_address_space(fixed_window_address, size);
    if (bytes == nullptr) {
        fixed_window_held = false;
    }
    return bytes;
}

} // namespace

GuestRam GuestRam::at_fixed_window(std::uint64_t size)
{
    if (size > fixed_window_capacity) {
        throw std::runtime_error(fmt::format("Guest RAM of {} bytes does not fit the fixed window of {} bytes", size,
                                             fixed_window_capacity));
    }
    std::uint8_t* bytes = take_fixed_window(size);
    if (bytes == nullptr) {
        throw std::runtime_error(fmt::format("Host addresses 0x{:08X} to 0x{:08X} for guest RAM are taken",
                                             fixed_window_address, fixed_window_address + size - 1));
    }
    return GuestRam(bytes, size, true);
}

GuestRam GuestRam::allocate(std::uint64_t size)
{
    if (std::uint8_t* bytes = take_fixed_window(size)) {
        return GuestRam(bytes, size, true);
    }
    auto* bytes = static_cast<std::uint8_t*>(::operator new(size, heap_alignment));
    std::fill_n(bytes, size, std::uint8_t{0});
    return GuestRam(bytes, size, false);
}

GuestRam::GuestRam(GuestRam&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      fixed_(std::exchange(other.fixed_, false))
{
}

GuestRam& GuestRam::operator=(GuestRam&& other) noexcept
{
    if (this != &other) {
        // The memory held so far goes back first; its pointer is overwritten next.
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fixed_ = std::exchange(other.fixed_, false);
    }
    return *this;
}

GuestRam::~GuestRam()
{
    release();
}

void GuestRam::release()
{
    if (bytes_ == nullptr) {
        return;
    }
    if (fixed_) {
        // Unmapping comes before clearing the flag, or another thread could claim the window while
        // its addresses are still occupied.
        host::release_address_space(bytes_, size_);
        fixed_window_held = false;
    } else {
        ::operator delete(bytes_, heap_alignment);
    }
    bytes_ = nullptr;
}

} // namespace qorn
