#pragma once
// Hand-written translated functions for scheduler tests: a table of guest addresses whose
// bodies are test lambdas, a boot function at the executable's entry point, kernel calls
// from inside those bodies, and a clock that only moves when a test moves it.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/guest_thread.h"
#include "kernel/scheduler.h"
#include "kernel/state.h"
#include "runtime/diagnostics.h"
#include "support/kernel_state_fixture.h"

namespace qorn::test {

inline constexpr std::uint32_t first_guest_function = 0x00300000;
inline constexpr std::size_t guest_function_slots = 32;

struct GuestProgram : KernelFixture {
    using Body = std::function<void(Cpu& cpu)>;

    GuestProgram();
    ~GuestProgram();

    // A translated function at a new guest address; on return it pops its return address
    // and `argument_bytes` more, as a stdcall routine does.
    std::uint32_t function(Body body, std::uint32_t argument_bytes = 0);
    // The same at a guest address of the test's choosing, such as a library routine's.
    std::uint32_t function_at(std::uint32_t address, Body body, std::uint32_t argument_bytes = 0);
    // The boot routine at the executable's entry point.
    void boot(Body body);

    // Builds the state with the test clock and the table; `edit` changes the provider.
    Xbox::State& start(std::function<void(Xbox::HostProvider&)> edit = {});
    Xbox::BootResult run(std::uint32_t budget = 0, std::uint32_t breakpoint = 0,
                         std::uint32_t breakpoint_count = 1);

    // From inside a body: calls kernel `ordinal` with stdcall `arguments`; returns eax.
    std::uint32_t kernel(Cpu& cpu, std::uint32_t ordinal,
                         std::initializer_list<std::uint32_t> arguments);
    // Starts a guest thread through the kernel; returns its handle.
    std::uint32_t spawn(Cpu& cpu, std::uint32_t routine, std::uint32_t context = 0,
                        bool suspended = false);
    void yield(Cpu& cpu) { kernel(cpu, 238, {}); }
    // Yields until every thread created since this one last ran has run up to its first
    // block: the scan starts behind the last thread chosen, which was this one.
    void let_others_run(Cpu& cpu)
    {
        yield(cpu);
        yield(cpu);
    }
    // Waits on one object by address, with a relative time-out in 100 ns units when given.
    std::uint32_t wait(Cpu& cpu, std::uint32_t object, std::int64_t* timeout = nullptr,
                       bool alertable = false);
    // One checkpoint of translated code at `address`.
    static void checkpoint_at(Cpu& cpu, std::uint32_t address)
    {
        if (checkpoint_due(cpu))
            checkpoint(cpu, address);
    }

    Xbox::GuestThread& thread(std::size_t index) { return *state->threads.at(index); }
    Xbox::GuestThread* current() { return state->current_thread; }

    // Test clock, in steady nanoseconds; the scheduler's idle wait moves it to the deadline.
    std::int64_t now = 0;
    std::uint64_t idle_waits = 0;
    std::vector<std::string> log;

    std::vector<Body> bodies;
    std::vector<std::uint32_t> pops;
    std::vector<std::uint32_t> addresses;
    std::vector<CompiledFunction> table;
    Body boot_body;
};

// The fixture that the guest functions of the running test reach.
GuestProgram& running_program();

// A guest structure area that no thread stack reaches.
inline constexpr std::uint32_t objects_area = 0x03F00000;

} // namespace qorn::test
