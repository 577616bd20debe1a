#pragma once
// The guest's 32-bit address space: a flat window over guest RAM, a two-level page table over
// the whole pages of the other mappings, and the mappings themselves for what the page table
// cannot serve.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <type_traits>

#include "runtime/atomics.h"

namespace qorn {

struct GuestMapping {
    std::uint32_t guest = 0;
    std::uint8_t* host = nullptr;
    std::uint64_t size = 0;
};

struct DynamicMapping {
    std::uint8_t* host = nullptr;
    std::uint64_t size = 0;
};

static_assert(offsetof(GuestMapping, guest) == 0 && offsetof(GuestMapping, host) == 8);
static_assert(offsetof(GuestMapping, size) == 16);

template <class T>
concept GuestWord = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>
    || std::is_same_v<T, std::uint32_t>;

// What `Memory` loads and stores: the guest words, and the 64-bit values that native services
// read and write whole. Translated code uses only the words.
template <class T>
concept GuestValue = GuestWord<T> || std::is_same_v<T, std::uint64_t>;

// The attribute of a label that places the code after it with the cold code, which only GCC
// takes on a label.
#if defined(__clang__)
#define QORN_COLD_LABEL
#else
#define QORN_COLD_LABEL __attribute__((cold))
#endif

// Guest words are accessed through an unaligned word type of their own, not byte-wise, so
// that a guest store of a 16- or 32-bit word cannot alias the host's own fields of another
// type in the compiler's eyes; byte stores still may.
template <class T> struct [[gnu::packed]] HostWord {
    T value;
};
static_assert(sizeof(HostWord<std::uint32_t>) == 4 && alignof(HostWord<std::uint32_t>) == 1);

// The host address of the window that translated code reaches through constants: guest address A
// of a window at guest address 0 there is the host byte at `fixed_window_address` + A, one
// 32-bit displacement from A. It holds at most `fixed_window_capacity` bytes (the guest's RAM).
inline constexpr std::uintptr_t fixed_window_address = 0x40000000;
inline constexpr std::uint64_t fixed_window_capacity = 0x4000000;
static_assert(fixed_window_address + fixed_window_capacity <= 0x80000000U);

[[gnu::always_inline]] inline std::uint8_t* fixed_window_byte(std::uint32_t address)
{
    return reinterpret_cast<std::uint8_t*>(fixed_window_address + address);
}

class Memory {
public:
    static constexpr std::uint32_t page_size = 4096;
    static constexpr std::uint32_t static_capacity = 8;
    static constexpr std::size_t dynamic_capacity = 32768;

    // "Guest memory wraps the address space" when the window would pass 0xFFFFFFFF.
    Memory(std::uint32_t base, std::span<std::uint8_t> window);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    std::uint32_t base;
    std::uint8_t* window;
    std::uint64_t window_size;
    GuestMapping static_mappings[static_capacity] = {};
    std::uint32_t static_count = 0;
    // Index: address bits 31 to 22; each table is indexed by bits 21 to 12 and holds the host
    // address of a whole guest page. Tables stay until the address space goes.
    std::unique_ptr<std::uint8_t*[]> directory[1024];
    std::map<std::uint32_t, DynamicMapping> dynamic_mappings;
    // The bytes of the window that translated code reaches at the fixed window: all of them
    // where the window starts at guest address 0 and at the fixed window's first byte, else 0.
    std::uint64_t fixed_size = 0;

    // Guest words are accessed through an unaligned word type of their own, not byte-wise, so
    // that the compiler may keep `base`, `window` and `window_size` in registers across guest
    // stores of 16-bit words (which cannot alias them); byte stores still may alias them.
    template <GuestValue T> [[gnu::always_inline]] T load(std::uint32_t address) const
    {
        return reinterpret_cast<const HostWord<T>*>(word_pointer<sizeof(T)>(address))->value;
    }

    template <GuestValue T> [[gnu::always_inline]] void store(std::uint32_t address, T value)
    {
        reinterpret_cast<HostWord<T>*>(word_pointer<sizeof(T)>(address))->value = value;
    }

    // Host pointer to a guest range that is contiguous in host memory; the memory fault when
    // no single region holds the whole range.
    [[gnu::always_inline]] std::uint8_t* access(std::uint32_t address, std::uint64_t size) const
    {
        const std::uint32_t offset = address - base;
        if (size <= (std::uint64_t{1} << 32) && offset + size <= window_size
            && !(size == 0 && address < base)) [[likely]] {
            return window + offset;
        }
        return access_outside_window(address, size);
    }

    // As `access`, but null where `access` would raise.
    std::uint8_t* try_access(std::uint32_t address, std::uint64_t size) const
    {
        const std::uint32_t offset = address - base;
        if (size <= (std::uint64_t{1} << 32) && offset + size <= window_size
            && !(size == 0 && address < base)) {
            return window + offset;
        }
        if (size > 0 && size <= page_size - (address & (page_size - 1))) {
            if (std::uint8_t* const* table = directory[address >> 22].get()) {
                if (std::uint8_t* page = table[(address >> 12) & 0x3FF]) {
                    return page + (address & (page_size - 1));
                }
            }
        }
        return page_lookup(address, size);
    }

    // Only window addresses are prefetched; the hint is one of the _MM_HINT_ constants.
    template <int Hint> void prefetch(std::uint32_t address) const
    {
        const std::uint32_t offset = address - base;
        if (offset < window_size) {
            __builtin_prefetch(window + offset, (Hint & 4) >> 2, Hint & 3);
        }
    }

    template <GuestWord T> T exchange(std::uint32_t address, T value)
    {
        return exchange_at<T>(access(address, sizeof(T)), value);
    }
    template <GuestWord T> T fetch_add(std::uint32_t address, T value)
    {
        return fetch_add_at<T>(access(address, sizeof(T)), value);
    }
    template <GuestWord T> T compare_exchange(std::uint32_t address, T expected, T desired)
    {
        return compare_exchange_at<T>(access(address, sizeof(T)), expected, desired);
    }

    // The locked operations on the host bytes of a guest word.
    template <GuestWord T> static T exchange_at(std::uint8_t* host, T value)
    {
        if constexpr (sizeof(T) == 1) {
            return atomic_exchange_u8(host, value);
        } else if constexpr (sizeof(T) == 2) {
            return atomic_exchange_u16(reinterpret_cast<T*>(host), value);
        } else {
            return atomic_exchange_u32(reinterpret_cast<T*>(host), value);
        }
    }
    template <GuestWord T> static T fetch_add_at(std::uint8_t* host, T value)
    {
        if constexpr (sizeof(T) == 1) {
            return atomic_fetch_add_u8(host, value);
        } else if constexpr (sizeof(T) == 2) {
            return atomic_fetch_add_u16(reinterpret_cast<T*>(host), value);
        } else {
            return atomic_fetch_add_u32(reinterpret_cast<T*>(host), value);
        }
    }
    template <GuestWord T> static T compare_exchange_at(std::uint8_t* host, T expected, T desired)
    {
        if constexpr (sizeof(T) == 1) {
            return atomic_compare_exchange_u8(host, expected, desired);
        } else if constexpr (sizeof(T) == 2) {
            return atomic_compare_exchange_u16(reinterpret_cast<T*>(host), expected, desired);
        } else {
            return atomic_compare_exchange_u32(reinterpret_cast<T*>(host), expected, desired);
        }
    }

    // Every earlier guest store becomes visible to native code, on any host thread.
    void publish_writes() { std::atomic_thread_fence(std::memory_order_seq_cst); }

    // REP MOVS and REP STOS for a whole element count; `descending` is the guest's direction
    // flag, and the addresses are then those of the highest elements. Every element is checked
    // before the first moves, so where they raise, nothing has moved; the `try_` forms then
    // return false instead.
    template <GuestWord T>
    void move_elements(std::uint32_t destination, std::uint32_t source, std::uint32_t count,
                       bool descending);
    template <GuestWord T>
    void fill_elements(std::uint32_t destination, T value, std::uint32_t count, bool descending);
    template <GuestWord T>
    bool try_move_elements(std::uint32_t destination, std::uint32_t source, std::uint32_t count,
                           bool descending);
    template <GuestWord T>
    bool try_fill_elements(std::uint32_t destination, T value, std::uint32_t count, bool descending);

    // Static mappings may start and end anywhere; only their whole pages enter the page table.
    void map_guest_mappings(std::uint32_t guest, std::span<std::uint8_t> host);
    // Page-granular; neighbours that are contiguous in guest and host memory merge.
    void map_dynamic_guest(std::uint32_t guest, std::span<std::uint8_t> host);
    void unmap_dynamic_guest(std::uint32_t guest, std::uint32_t size);

    // The static and dynamic mappings for what the window and the page table did not serve;
    // null where nothing holds the whole range. Pure: it only reads, so the compiler keeps what
    // it has read of the address space (the window above all) across it, and a loop of guest
    // accesses loads the window once instead of at every access.
    [[gnu::pure]] std::uint8_t* page_lookup(std::uint32_t address, std::uint64_t size) const;
    // "Guest memory access at 0x{:08X}, {} bytes, outside the mapped regions".
    [[noreturn]] static void raise_memory_fault(std::uint32_t address, std::uint64_t size);

    // Past the window, for `access` and the accesses of a translated function's view: the page
    // table, then the mappings; null where neither holds the whole range.
    [[gnu::noinline, gnu::cold]] std::uint8_t* find_outside_window(std::uint32_t address,
                                                                    std::uint64_t size) const;

    // The same for a guest word, the window first.
    template <std::size_t Size>
    [[gnu::always_inline]] std::uint8_t* find_word(std::uint32_t address) const
    {
        const std::uint32_t offset = address - base;
        if (std::uint64_t{offset} + Size <= window_size) {
            return window + offset;
        }
        return find_word_outside_window<Size>(address);
    }

    // Past the window: the page table in line, then the mappings.
    template <std::size_t Size>
    [[gnu::always_inline]] std::uint8_t* find_word_outside_window(std::uint32_t address) const
    {
        if ((address & (page_size - 1)) <= page_size - Size) {
            if (std::uint8_t* const* table = directory[address >> 22].get()) {
                if (std::uint8_t* page = table[(address >> 12) & 0x3FF]) [[likely]] {
                    return page + (address & (page_size - 1));
                }
            }
        }
        return page_lookup(address, Size);
    }

private:

    // `access` past the window: the page table, then the mappings, then the memory fault.
    [[gnu::noinline, gnu::cold]] std::uint8_t* access_outside_window(std::uint32_t address,
                                                                      std::uint64_t size) const;

    template <std::size_t Size>
    [[gnu::always_inline]] std::uint8_t* word_pointer(std::uint32_t address) const
    {
        const std::uint32_t offset = address - base;
        // Read before the test, so that a loop of accesses reads it once with the other two.
        std::uint8_t* const start = window;
        if (std::uint64_t{offset} + Size <= window_size) [[likely]] {
            return start + offset;
        }
        // In line, but placed with the cold code, apart from the window path.
        goto outside;
    outside:
        QORN_COLD_LABEL;
        return outside_window<Size>(address);
    }

    // Past the window: the page table in line, then the mappings, then the memory fault.
    template <std::size_t Size>
    [[gnu::always_inline]] std::uint8_t* outside_window(std::uint32_t address) const
    {
        if (std::uint8_t* host = find_word_outside_window<Size>(address)) {
            return host;
        }
        raise_memory_fault(address, Size);
    }

    std::uint8_t** page_table(std::uint32_t index);
};

// A translated function's own view of the address space. Where the window is the fixed window,
// guest address A is the host byte at a constant displacement from A, and only the window's size
// is copied into a local of the function, so that neither a guest store nor a call makes the
// compiler load it again; everything else, and every access of an address space whose window
// lies elsewhere, goes through the address space itself. The window of an address space never
// changes. Translated code names the view `memory`, as it names the address space, and hands it
// on wherever the address space is asked for.
class FunctionMemory {
    // The hook of the accesses that name none.
    struct NoFault {
        void operator()(std::uint32_t) const {}
    };

public:
    explicit FunctionMemory(Memory& space)
        : space_(space), reach_(space.fixed_size)
    {
    }
    FunctionMemory(const FunctionMemory&) = delete;
    FunctionMemory& operator=(const FunctionMemory&) = delete;

    operator Memory&() const { return space_; }

    // Every access may name the guest instruction that makes it (`at`) and the function's hook
    // that writes the guest's registers and that address into the processor record. The hook
    // runs only where the access is about to raise the memory fault, on the path past the
    // window; nothing of it stands on the window path, and no handler around the access keeps
    // the function's values alive for an exception.
    template <GuestWord T, class Fault = NoFault>
    [[gnu::always_inline]] T load(std::uint32_t address, const Fault& fault = {}, std::uint32_t at = 0) const
    {
        if (in_reach(address, sizeof(T))) [[likely]] {
            return reinterpret_cast<const HostWord<T>*>(fixed_window_byte(address))->value;
        }
        return reinterpret_cast<const HostWord<T>*>(word_outside_window<sizeof(T)>(address, fault, at))->value;
    }

    template <GuestWord T, class Fault = NoFault>
    [[gnu::always_inline]] void store(std::uint32_t address, T value, const Fault& fault = {}, std::uint32_t at = 0) const
    {
        if (in_reach(address, sizeof(T))) [[likely]] {
            reinterpret_cast<HostWord<T>*>(fixed_window_byte(address))->value = value;
            return;
        }
        reinterpret_cast<HostWord<T>*>(word_outside_window<sizeof(T)>(address, fault, at))->value = value;
    }

    // The word at `offset` from a window span's first byte, which translated code checked once
    // for several accesses; a null span (one not wholly in the window) takes the address space on
    // the path placed with the cold code, which tries the window itself. The window is not tested
    // in line again, so the compiler need not keep its size at hand for every access of a span.
    template <GuestWord T, class Fault = NoFault>
    [[gnu::always_inline]] T load(std::uint8_t* span, std::uint32_t offset, std::uint32_t address,
                                  const Fault& fault = {}, std::uint32_t at = 0) const
    {
        if (span != nullptr) [[likely]] {
            return reinterpret_cast<const HostWord<T>*>(span + offset)->value;
        }
        return reinterpret_cast<const HostWord<T>*>(word_outside_window<sizeof(T)>(address, fault, at))->value;
    }

    template <GuestWord T, class Fault = NoFault>
    [[gnu::always_inline]] void store(std::uint8_t* span, std::uint32_t offset, std::uint32_t address, T value,
                                      const Fault& fault = {}, std::uint32_t at = 0) const
    {
        if (span != nullptr) [[likely]] {
            reinterpret_cast<HostWord<T>*>(span + offset)->value = value;
            return;
        }
        reinterpret_cast<HostWord<T>*>(word_outside_window<sizeof(T)>(address, fault, at))->value = value;
    }

    template <class Fault = NoFault>
    [[gnu::always_inline]] std::uint8_t* access(std::uint32_t address, std::uint64_t size, const Fault& fault = {},
                                                std::uint32_t at = 0) const
    {
        if (size <= (std::uint64_t{1} << 32) && address + size <= reach_) [[likely]] {
            return fixed_window_byte(address);
        }
        return found(space_.find_outside_window(address, size), address, size, fault, at);
    }

    // The host bytes of an operand in a window span; a null span takes the address space, as
    // for words.
    template <class Fault = NoFault>
    [[gnu::always_inline]] std::uint8_t* access(std::uint8_t* span, std::uint32_t offset, std::uint32_t address,
                                                std::uint64_t size, const Fault& fault = {}, std::uint32_t at = 0) const
    {
        if (span != nullptr) [[likely]] {
            return span + offset;
        }
        return found(space_.find_outside_window(address, size), address, size, fault, at);
    }

    std::uint8_t* try_access(std::uint32_t address, std::uint64_t size) const { return space_.try_access(address, size); }

    // Host pointer to `size` bytes at `address` where they lie wholly in the fixed window's
    // reach, else null.
    [[gnu::always_inline]] std::uint8_t* window_span(std::uint32_t address, std::uint64_t size) const
    {
        return std::uint64_t{address} + size <= reach_ ? fixed_window_byte(address) : nullptr;
    }

    // The window span of a loop's accesses through registers that each turn steps by a
    // constant: on the first turn they lie in the `size` bytes from `address`, each turn moves
    // them by `stride` bytes, and the loop runs at most `turns` turns (no span for 0). `start`
    // receives the guest address of the span's first byte, from which the accesses count their
    // offsets. A span that wraps the address space does not lie in the window.
    [[gnu::always_inline]] std::uint8_t* stepped_span(std::uint32_t& start, std::uint32_t address, std::int64_t stride,
                                                      std::uint64_t turns, std::uint32_t size) const
    {
        const auto magnitude = static_cast<std::uint64_t>(stride);
        const std::uint64_t step = stride < 0 ? 0 - magnitude : magnitude;
        // No window passes 2^32 bytes, so the reach is bounded before it is multiplied out.
        if (turns == 0 || (step != 0 && turns - 1 > (std::uint64_t{1} << 32) / step)) {
            start = address;
            return nullptr;
        }
        const std::uint64_t reach = (turns - 1) * step;
        start = stride < 0 ? address - static_cast<std::uint32_t>(reach) : address;
        return window_span(start, reach + size);
    }

    template <int Hint> void prefetch(std::uint32_t address) const
    {
        if (address < reach_) {
            __builtin_prefetch(fixed_window_byte(address), (Hint & 4) >> 2, Hint & 3);
        } else {
            space_.prefetch<Hint>(address);
        }
    }

    template <GuestWord T, class Fault = NoFault>
    T exchange(std::uint32_t address, T value, const Fault& fault = {}, std::uint32_t at = 0) const
    {
        return Memory::exchange_at<T>(access(address, sizeof(T), fault, at), value);
    }
    template <GuestWord T, class Fault = NoFault>
    T fetch_add(std::uint32_t address, T value, const Fault& fault = {}, std::uint32_t at = 0) const
    {
        return Memory::fetch_add_at<T>(access(address, sizeof(T), fault, at), value);
    }
    template <GuestWord T, class Fault = NoFault>
    T compare_exchange(std::uint32_t address, T expected, T desired, const Fault& fault = {}, std::uint32_t at = 0) const
    {
        return Memory::compare_exchange_at<T>(access(address, sizeof(T), fault, at), expected, desired);
    }
    void publish_writes() const { space_.publish_writes(); }
    // Where nothing moved, the hook runs before the address space raises the string
    // operation's error.
    template <GuestWord T, class Fault = NoFault>
    void move_elements(std::uint32_t destination, std::uint32_t source, std::uint32_t count, bool descending,
                       const Fault& fault = {}, std::uint32_t at = 0) const
    {
        if (!space_.try_move_elements<T>(destination, source, count, descending)) [[unlikely]] {
            fault(at);
            space_.move_elements<T>(destination, source, count, descending);
        }
    }
    template <GuestWord T, class Fault = NoFault>
    void fill_elements(std::uint32_t destination, T value, std::uint32_t count, bool descending,
                       const Fault& fault = {}, std::uint32_t at = 0) const
    {
        if (!space_.try_fill_elements<T>(destination, value, count, descending)) [[unlikely]] {
            fault(at);
            space_.fill_elements<T>(destination, value, count, descending);
        }
    }

private:
    // A word at `address` lies wholly in the fixed window's reach.
    [[gnu::always_inline]] bool in_reach(std::uint32_t address, std::uint32_t size) const
    {
        return std::uint64_t{address} + size <= reach_;
    }

    // `host`, where the address space found the range; else the hook, then the memory fault.
    template <class Fault>
    [[gnu::always_inline]] static std::uint8_t* found(std::uint8_t* host, std::uint32_t address, std::uint64_t size,
                                                      const Fault& fault, std::uint32_t at)
    {
        if (host == nullptr) [[unlikely]] {
            fault(at);
            Memory::raise_memory_fault(address, size);
        }
        return host;
    }

    // In line, but placed with the cold code, apart from the window path.
    template <std::size_t Size, class Fault>
    [[gnu::always_inline]] std::uint8_t* word_outside_window(std::uint32_t address, const Fault& fault,
                                                             std::uint32_t at) const
    {
        goto outside;
    outside:
        QORN_COLD_LABEL;
        return found(space_.find_word<Size>(address), address, Size, fault, at);
    }

    Memory& space_;
    const std::uint64_t reach_;
};

// The address space or a translated function's view of it.
template <class Space>
concept AddressSpace = std::is_same_v<std::remove_const_t<Space>, Memory>
    || std::is_same_v<std::remove_const_t<Space>, FunctionMemory>;

extern template void Memory::move_elements<std::uint8_t>(std::uint32_t, std::uint32_t,
                                                          std::uint32_t, bool);
extern template void Memory::move_elements<std::uint16_t>(std::uint32_t, std::uint32_t,
                                                           std::uint32_t, bool);
extern template void Memory::move_elements<std::uint32_t>(std::uint32_t, std::uint32_t,
                                                           std::uint32_t, bool);
extern template void Memory::fill_elements<std::uint8_t>(std::uint32_t, std::uint8_t,
                                                          std::uint32_t, bool);
extern template void Memory::fill_elements<std::uint16_t>(std::uint32_t, std::uint16_t,
                                                           std::uint32_t, bool);
extern template void Memory::fill_elements<std::uint32_t>(std::uint32_t, std::uint32_t,
                                                           std::uint32_t, bool);
extern template bool Memory::try_move_elements<std::uint8_t>(std::uint32_t, std::uint32_t, std::uint32_t, bool);
extern template bool Memory::try_move_elements<std::uint16_t>(std::uint32_t, std::uint32_t, std::uint32_t, bool);
extern template bool Memory::try_move_elements<std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t, bool);
extern template bool Memory::try_fill_elements<std::uint8_t>(std::uint32_t, std::uint8_t, std::uint32_t, bool);
extern template bool Memory::try_fill_elements<std::uint16_t>(std::uint32_t, std::uint16_t, std::uint32_t, bool);
extern template bool Memory::try_fill_elements<std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t, bool);

} // namespace qorn
