#pragma once
// The guest processor record of one guest thread, its clock binding, the register and flag
// names of translated code, and the per-thread frame-pacing record.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "runtime/floating_state.h"
#include "runtime/thunks.h"

namespace qorn {

struct KernelBindings;
struct ExecutionDiagnostics;

// Source of the guest's time-stamp counter.
struct ClockBinding {
    void* context = nullptr;
    std::uint64_t (*read)(void* context) = nullptr;
};

// Register indices in the guest's own encoding order. They are a type of their own, so that a
// register name in translated code whose local is missing fails to compile instead of standing
// in as a number.
enum class GuestRegister : std::size_t { eax, ecx, edx, ebx, esp, ebp, esi, edi };
inline constexpr GuestRegister eax = GuestRegister::eax;
inline constexpr GuestRegister ecx = GuestRegister::ecx;
inline constexpr GuestRegister edx = GuestRegister::edx;
inline constexpr GuestRegister ebx = GuestRegister::ebx;
inline constexpr GuestRegister esp = GuestRegister::esp;
inline constexpr GuestRegister ebp = GuestRegister::ebp;
inline constexpr GuestRegister esi = GuestRegister::esi;
inline constexpr GuestRegister edi = GuestRegister::edi;
constexpr std::size_t register_number(GuestRegister r) { return static_cast<std::size_t>(r); }

// The eight general registers, indexed by encoding number or by name.
struct GuestRegisters {
    std::uint32_t words[8] = {};

    constexpr std::uint32_t& operator[](std::size_t index) { return words[index]; }
    constexpr const std::uint32_t& operator[](std::size_t index) const { return words[index]; }
    constexpr std::uint32_t& operator[](GuestRegister r) { return words[static_cast<std::size_t>(r)]; }
    constexpr const std::uint32_t& operator[](GuestRegister r) const { return words[static_cast<std::size_t>(r)]; }
    std::uint32_t* data() { return words; }
    const std::uint32_t* data() const { return words; }
    std::uint32_t* begin() { return words; }
    std::uint32_t* end() { return words + 8; }
    const std::uint32_t* begin() const { return words; }
    const std::uint32_t* end() const { return words + 8; }
};
static_assert(sizeof(GuestRegisters) == 32);

// What the direct entry of a translated function hands back in host registers: the guest
// registers that it changes and its caller cannot keep, lowest first. At most four, which the
// host returns in two registers.
template <std::size_t Count> struct Returned {
    static_assert(Count >= 2 && Count <= 4);
    std::uint32_t words[Count];
};

// The registers that a direct entry returned, into the caller's locals of them.
template <std::size_t Count, class... Locals>
[[gnu::always_inline]] inline void take(const Returned<Count>& returned, Locals&... locals)
{
    static_assert(sizeof...(Locals) == Count);
    std::size_t n = 0;
    ((locals = returned.words[n++]), ...);
}

// Defaults are the values a new guest thread starts with; the kernel fills in the bindings,
// the stack pointer, `fs_base` and `gdt_base` from its own state.
struct Cpu {
    GuestRegisters registers;
    std::uint32_t flags = 0x202;
    std::uint32_t eip = 0;
    std::uint32_t fs_base = 0;
    std::uint32_t gs_base = 0;
    // The low two bits of `cs_selector` are the privilege level that `pop_flags` receives.
    std::uint16_t cs_selector = 0x0008;
    std::uint16_t ss_selector = 0x0010;
    std::uint16_t ds_selector = 0x0010;
    std::uint16_t fs_selector = 0x0030;
    std::uint16_t gs_selector = 0x0000;
    FloatingState floating;
    KernelBindings* kernel = nullptr;
    ClockBinding* clock = nullptr;
    // Set and cleared by `attach_diagnostics` and `detach_diagnostics`, which move the countdown.
    ExecutionDiagnostics* diagnostics = nullptr;
    bool* dispatcher_entered = nullptr;
    void (*checkpoint_hook)(Cpu& cpu) = nullptr;
    std::uint32_t checkpoint_countdown = 1024;
    // While diagnostics are attached, `checkpoint_countdown` stays at 1 and this is the
    // countdown of the hook; see `attach_diagnostics`.
    std::uint32_t hook_countdown = 0;
    std::uint32_t gdt_base = 0;
    std::uint16_t gdt_limit = 0x003F;
    bool ultrawide = false;
    bool unlimited_render_distance = false;
};

static_assert(offsetof(Cpu, registers) == 0);
static_assert(offsetof(Cpu, flags) == 32 && offsetof(Cpu, eip) == 36);
static_assert(offsetof(Cpu, fs_base) == 40 && offsetof(Cpu, gs_base) == 44);
static_assert(offsetof(Cpu, cs_selector) == 48 && offsetof(Cpu, gs_selector) == 56);
static_assert(offsetof(Cpu, floating) % 16 == 0 && offsetof(Cpu, floating) > offsetof(Cpu, gs_selector));
static_assert(offsetof(Cpu, kernel) > offsetof(Cpu, floating));
static_assert(offsetof(Cpu, clock) > offsetof(Cpu, kernel));
static_assert(offsetof(Cpu, diagnostics) > offsetof(Cpu, clock));
static_assert(offsetof(Cpu, dispatcher_entered) > offsetof(Cpu, diagnostics));
static_assert(offsetof(Cpu, checkpoint_hook) > offsetof(Cpu, dispatcher_entered));
static_assert(offsetof(Cpu, checkpoint_countdown) > offsetof(Cpu, checkpoint_hook));
static_assert(offsetof(Cpu, hook_countdown) > offsetof(Cpu, checkpoint_countdown));
static_assert(offsetof(Cpu, gdt_base) > offsetof(Cpu, hook_countdown));
static_assert(offsetof(Cpu, gdt_limit) > offsetof(Cpu, gdt_base));
static_assert(offsetof(Cpu, ultrawide) > offsetof(Cpu, gdt_limit));
static_assert(offsetof(Cpu, unlimited_render_distance) > offsetof(Cpu, ultrawide));

// A word of the record as a translated function's fault hook writes it: a store of its own. The
// compiler would merge plain stores of registers that still hold what the function read at its
// entry into one wide copy, and the wide read at the entry would then wait for the caller's
// narrow writes of those registers.
[[gnu::always_inline]] inline volatile std::uint32_t& fault_word(std::uint32_t& word)
{
    return *static_cast<volatile std::uint32_t*>(&word);
}

[[gnu::always_inline]] inline void store_fault_word(std::uint32_t& word, std::uint32_t value)
{
    fault_word(word) = value;
}

// The registers of `Held` (bit n: register n) between the record and a translated function's
// locals of them, given lowest first: one call for the lines of its commit, restore and fault
// hooks. Of them, those of `mask` move; the always-inline expansion with a constant mask leaves
// the stores of those only, as the lines one register at a time did.
template <std::uint8_t Held> inline constexpr auto held_registers = [] {
    std::array<std::size_t, std::popcount(Held)> numbers{};
    std::size_t count = 0;
    for (std::size_t n = 0; n < 8; ++n) {
        if ((Held & (1U << n)) != 0) {
            numbers[count++] = n;
        }
    }
    return numbers;
}();

template <std::uint8_t Held, std::size_t... I, class... Words>
[[gnu::always_inline]] inline void write_held(Cpu& cpu, std::uint32_t mask, std::index_sequence<I...>,
                                              const Words&... words)
{
    ((((mask >> held_registers<Held>[I]) & 1U) != 0 ? void(cpu.registers[held_registers<Held>[I]] = words) : void()),
     ...);
}

template <std::uint8_t Held, std::size_t... I, class... Words>
[[gnu::always_inline]] inline void read_held(const Cpu& cpu, std::uint32_t mask, std::index_sequence<I...>,
                                             Words&... words)
{
    ((((mask >> held_registers<Held>[I]) & 1U) != 0 ? void(words = cpu.registers[held_registers<Held>[I]]) : void()),
     ...);
}

template <std::uint8_t Held, std::size_t... I, class... Words>
[[gnu::always_inline]] inline void fault_held(Cpu& cpu, std::index_sequence<I...>, const Words&... words)
{
    (store_fault_word(cpu.registers[held_registers<Held>[I]], words), ...);
}

template <std::uint8_t Held, class... Words>
[[gnu::always_inline]] inline void write_registers(Cpu& cpu, std::uint32_t mask, const Words&... words)
{
    static_assert(sizeof...(Words) == std::popcount(Held));
    write_held<Held>(cpu, mask, std::index_sequence_for<Words...>{}, words...);
}

template <std::uint8_t Held, class... Words>
[[gnu::always_inline]] inline void read_registers(const Cpu& cpu, std::uint32_t mask, Words&... words)
{
    static_assert(sizeof...(Words) == std::popcount(Held));
    read_held<Held>(cpu, mask, std::index_sequence_for<Words...>{}, words...);
}

// The fault hook's stores of the registers of `Held`, each a store of its own (see `fault_word`).
template <std::uint8_t Held, class... Words>
[[gnu::always_inline]] inline void fault_registers(Cpu& cpu, const Words&... words)
{
    static_assert(sizeof...(Words) == std::popcount(Held));
    fault_held<Held>(cpu, std::index_sequence_for<Words...>{}, words...);
}

// EFLAGS bits of the guest processor.
inline constexpr std::uint32_t carry = 0x001;
inline constexpr std::uint32_t parity = 0x004;
inline constexpr std::uint32_t adjust = 0x010;
inline constexpr std::uint32_t zero = 0x040;
inline constexpr std::uint32_t sign = 0x080;
inline constexpr std::uint32_t direction = 0x400;
inline constexpr std::uint32_t overflow = 0x800;
inline constexpr std::uint32_t arithmetic_flags = 0x8D5;

// Frame-pacing state of the current host frame, shared by translated code and the hooks.
struct FrameStep {
    float delta = 1.0f;
    float phase = 0.0f;
    bool logic = true;
    float interval = 1.0f;
    bool capture_presentation = false;
    float previous_phase = 0.0f;
};

// Constant-initialised, so that reads from translated code need no TLS wrapper call.
inline thread_local constinit FrameStep frame_step{};
// Logic frames begun on this thread; the frame clock adds one on each.
inline thread_local constinit std::uint64_t logic_frames = 0;

// Evaluated at every function entry and chosen loop head; true sends the caller into
// `checkpoint`. One decrement and test of the countdown, which runs whether or not a hook is
// installed (the checkpoint re-arms it when it expires). Attached diagnostics, which count every
// checkpoint, hold it at 1.
[[gnu::always_inline]] inline bool checkpoint_due(Cpu& cpu)
{
    return --cpu.checkpoint_countdown == 0;
}

[[noreturn]] void raise_missing_clock();

// The guest's RDTSC: expanded at every site, one indirect call of the binding.
[[gnu::always_inline]] inline std::uint64_t read_timestamp(Cpu& cpu)
{
    const ClockBinding* clock = cpu.clock;
    if (clock == nullptr || clock->read == nullptr) [[unlikely]] {
        raise_missing_clock();
    }
    return clock->read(clock->context);
}

} // namespace qorn
