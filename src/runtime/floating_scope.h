#pragma once
// Scopes that move the guest's x87 state and MXCSR into the host unit around translated code
// (`FloatingScope`) and hand the host its own state back around native calls made from
// translated code (`HostFloatingScope`). Both live on the stack of the code they guard and are
// never copied: `host_state` points into the loading scope.
#include <cstdint>
#include <cstring>

#include "runtime/floating_state.h"

extern "C" {
// Areas are an FNSAVE image followed by the MXCSR, as `FloatingState::image` and `mxcsr` lie.
void enter_guest_x87(void* guest, void* host);
void leave_guest_x87(void* guest, void* host);
void snapshot_x87_state(void* area);
}

namespace qorn {

inline constexpr std::uint32_t mxcsr_defined_bits = 0xFFFF;

[[noreturn]] void raise_reserved_mxcsr();

// FNSAVE stored the host unit's own pointer registers; the guest's are kept in the record.
inline void write_guest_pointers(FloatingState& state)
{
    std::memcpy(state.image + 12, &state.instruction, 4);
    const std::uint32_t selector_word = state.code_selector | std::uint32_t{state.opcode} << 16;
    std::memcpy(state.image + 16, &selector_word, 4);
    std::memcpy(state.image + 20, &state.data, 4);
    std::memcpy(state.image + 24, &state.data_selector, 2);
}

class FloatingScope {
public:
    explicit FloatingScope(FloatingState& state) : floating(&state), engaged(state.loaded == 0)
    {
        if (!engaged) {
            return;
        }
        if (state.mxcsr > mxcsr_defined_bits) [[unlikely]] {
            engaged = false;
            raise_reserved_mxcsr();
        }
        enter_guest_x87(state.image, host);
        state.host_state = host;
        state.loaded = 1;
    }

    ~FloatingScope()
    {
        if (!engaged) {
            return;
        }
        leave_guest_x87(floating->image, host);
        write_guest_pointers(*floating);
        floating->loaded = 0;
        floating->host_state = nullptr;
    }

    FloatingScope(const FloatingScope&) = delete;
    FloatingScope& operator=(const FloatingScope&) = delete;

    FloatingState* floating;
    alignas(16) std::uint8_t host[112];
    bool engaged;
};

class HostFloatingScope {
public:
    explicit HostFloatingScope(FloatingState& state)
        : floating(&state), was_loaded(state.loaded == 1), outer_host_state(state.host_state)
    {
        if (!was_loaded) {
            return;
        }
        leave_guest_x87(state.image, outer_host_state);
        write_guest_pointers(state);
        state.loaded = 0;
    }

    // Native code may have written `mxcsr`; a value with reserved bits would fault in LDMXCSR,
    // so it is refused (after the guest state is back) instead of crashing the host.
    ~HostFloatingScope() noexcept(false)
    {
        if (!was_loaded) {
            return;
        }
        if (floating->mxcsr > mxcsr_defined_bits) [[unlikely]] {
            reenter_with_reserved_mxcsr();
            return;
        }
        enter_guest_x87(floating->image, reentry);
        floating->loaded = 1;
        floating->host_state = outer_host_state;
    }

    HostFloatingScope(const HostFloatingScope&) = delete;
    HostFloatingScope& operator=(const HostFloatingScope&) = delete;

    FloatingState* floating;
    alignas(16) std::uint8_t reentry[112];
    bool was_loaded;
    void* outer_host_state;

private:
    void reenter_with_reserved_mxcsr();
};

static_assert(sizeof(FloatingScope::host) == 112 && sizeof(HostFloatingScope::reentry) == 112);

} // namespace qorn
