#pragma once
// SSE values of translated code: the guest's XMM registers as host vectors, and 16- and 4-byte
// vector loads and stores through the address space or through a host pointer that a checked
// SIMD block has resolved in advance.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <emmintrin.h>
#include <xmmintrin.h>

#include "runtime/floating_state.h"
#include "runtime/memory.h"

namespace qorn {

[[gnu::always_inline]] inline __m128 xmm(const FloatingState& state, unsigned n)
{
    return _mm_load_ps(reinterpret_cast<const float*>(state.xmm[n].data()));
}

[[gnu::always_inline]] inline void set_xmm(FloatingState& state, unsigned n, __m128 value)
{
    _mm_store_ps(reinterpret_cast<float*>(state.xmm[n].data()), value);
}

// Lane 0 is the 32-bit pattern, lanes 1 to 3 are 0.
[[gnu::always_inline]] inline __m128 scalar_vector(std::uint32_t value)
{
    return _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int>(value)));
}

[[gnu::always_inline]] inline __m128 load_vector(const void* host)
{
    return _mm_loadu_ps(static_cast<const float*>(host));
}

// Through the address space or through a translated function's view of it, where `site` is
// the view's fault hook and the instruction's address (see FunctionMemory).
template <AddressSpace Space, class... Site>
[[gnu::always_inline]] inline __m128 load_vector(Space& memory, std::uint32_t address, const Site&... site)
{
    return load_vector(memory.access(address, 16, site...));
}

[[gnu::always_inline]] inline __m128 load_scalar_vector(const void* host)
{
    std::uint32_t value;
    std::memcpy(&value, host, 4);
    return scalar_vector(value);
}

[[gnu::always_inline]] inline void store_vector(void* host, __m128 value, bool scalar)
{
    if (scalar) {
        const std::uint32_t lane = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(value)));
        std::memcpy(host, &lane, 4);
    } else {
        _mm_storeu_ps(static_cast<float*>(host), value);
    }
}

template <AddressSpace Space, class... Site>
[[gnu::always_inline]] inline void store_vector(Space& memory, std::uint32_t address, __m128 value, bool scalar,
                                                const Site&... site)
{
    store_vector(memory.access(address, scalar ? 4 : 16, site...), value, scalar);
}

[[noreturn]] void raise_unaligned_stream();

// Before an error other than a memory fault leaves translated code: the hook of the access's
// site writes the guest's registers and the instruction's address into the record.
template <class Fault> inline void record_site(const Fault& fault, std::uint32_t at)
{
    fault(at);
}
inline void record_site() {}

// MOVNTPS. The guest requires an aligned operand; host memory behind a mapping need not be
// aligned, and then an ordinary store gives the same bytes.
template <AddressSpace Space, class... Site>
inline void stream_vector(Space& memory, std::uint32_t address, __m128 value, const Site&... site)
{
    if ((address & 15U) != 0) [[unlikely]] {
        record_site(site...);
        raise_unaligned_stream();
    }
    auto* host = memory.access(address, 16, site...);
    if ((reinterpret_cast<std::uintptr_t>(host) & 15U) == 0) {
        _mm_stream_ps(reinterpret_cast<float*>(host), value);
    } else {
        _mm_storeu_ps(reinterpret_cast<float*>(host), value);
    }
}

// ANDNPS: the complement of the destination and-ed with the source, on each lane. The name
// follows the source emitter's rule of splitting the mnemonic; the host has no such operation.
[[gnu::always_inline]] inline __m128 _mm_andn_ps(__m128 destination, __m128 source)
{
    return ::_mm_andnot_ps(destination, source);
}

} // namespace qorn
