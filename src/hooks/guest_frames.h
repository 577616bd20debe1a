#pragma once
// What the hooks that run the game's own routines from native code share: the limit below
// which a guest stack must not be written, and the run of one translated routine on a
// prepared processor record.
#include <bit>
#include <cstdint>
#include <cstring>

#include "kernel/state.h"
#include "runtime/memory.h"
#include "runtime/processor.h"

namespace qorn {

inline constexpr std::uint32_t guest_return_sentinel = 0xFFFFFFF0;

// The lowest guest address the running thread's stack may use; 0 outside guest threads.
std::uint32_t guest_stack_limit(const Xbox::State& state);

// True when `bytes` below `esp` stay above the running thread's stack limit.
bool guest_stack_has_room(const Xbox::State& state, std::uint32_t esp, std::uint32_t bytes);
// The same for the kernel state that bound `cpu`; a record bound by none has no limit to keep.
bool guest_stack_has_room(const Cpu& cpu, std::uint32_t esp, std::uint32_t bytes);

// Puts the processor record back as it was when the scope began, however the scope ends.
class RegisterRestore {
public:
    explicit RegisterRestore(Cpu& cpu) : cpu_(cpu), registers_(cpu.registers), flags_(cpu.flags), eip_(cpu.eip) {}
    RegisterRestore(const RegisterRestore&) = delete;
    RegisterRestore& operator=(const RegisterRestore&) = delete;
    ~RegisterRestore()
    {
        cpu_.registers = registers_;
        cpu_.flags = flags_;
        cpu_.eip = eip_;
    }

private:
    Cpu& cpu_;
    GuestRegisters registers_;
    std::uint32_t flags_;
    std::uint32_t eip_;
};

inline float load_guest_float(const Memory& memory, std::uint32_t address)
{
    return std::bit_cast<float>(memory.load<std::uint32_t>(address));
}

inline void store_guest_float(Memory& memory, std::uint32_t address, float value)
{
    memory.store<std::uint32_t>(address, std::bit_cast<std::uint32_t>(value));
}

// Guest bytes that a game routine run from a hook may change go back on every exit.
class GuestBytesRestore {
public:
    static constexpr std::uint32_t capacity = 48;

    GuestBytesRestore(Memory& memory, std::uint32_t address, std::uint32_t size)
        : memory_(memory), address_(address), size_(size)
    {
        std::memcpy(saved_, memory.access(address, size), size);
    }
    GuestBytesRestore(const GuestBytesRestore&) = delete;
    GuestBytesRestore& operator=(const GuestBytesRestore&) = delete;
    ~GuestBytesRestore() { std::memcpy(memory_.access(address_, size_), saved_, size_); }

private:
    Memory& memory_;
    std::uint32_t address_;
    std::uint32_t size_;
    std::uint8_t saved_[capacity];
};

// Restores a `frame_step` field on every exit.
template <class T> class FrameStepRestore {
public:
    explicit FrameStepRestore(T& field) : field_(field), saved_(field) {}
    FrameStepRestore(const FrameStepRestore&) = delete;
    FrameStepRestore& operator=(const FrameStepRestore&) = delete;
    ~FrameStepRestore() { field_ = saved_; }

private:
    T& field_;
    T saved_;
};

} // namespace qorn
