/*
 * Sets up a kernel-state guest for translated fixture functions and logs the platform calls they
 * make. The constructor installs the host callbacks and builds the function table; in_thread then
 * runs a body in the boot thread, and the body uses call to enter translated code. Each platform
 * call lands in the callback, which appends an event and then acts as the routine's own return.
 */
#include "hooked_guest.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "support.h"

namespace qorn::test {

// Leaves out eip and eax, so a test that depends on them has to compare the fields.
std::string HookEvent::summary() const
{
    return fmt::format("platform {:08X} {} {} {}", address, delta, logic ? "logic" : "-", capture ? "capture" : "-");
}

std::vector<std::string> summaries(const std::vector<HookEvent>& events)
{
    std::vector<std::string> lines;
    for (const HookEvent& event : events)
        lines.push_back(event.summary());
    return lines;
}

HookedGuest::HookedGuest(std::uint32_t target_rate) : rate(target_rate)
{
    // Both callbacks capture this, so the guest must stay at its address while they can still be
    // called.
    start([this](Xbox::HostProvider& host) {
        host.target_refresh_rate = [this] { return rate; };
        host.native_platform_callback = [this](Cpu& cpu, Memory& guest, std::uint32_t routine) {
            events.push_back({routine, frame_step.delta, frame_step.logic, frame_step.capture_presentation, cpu.eip,
                              cpu.registers[eax]});
            // The event is already logged here, so a careless call still counts, but eip, esp and
            // eax stay untouched. Counting starts at 1, so the default 0 matches no call.
            if (++platform_calls == careless_platform_call)
                return;
            cpu.eip = guest.load<std::uint32_t>(cpu.registers[esp]);
            cpu.registers[esp] += 4;
            cpu.registers[eax] = platform_result;
        };
    });
    // The fixture batch, and the game's presentation routines as the fixture's stand-ins.
    // The executable's entry point is the boot routine's, which a fixture function shares.
    for (const CompiledFunction& row : compiled_batch) {
        if (row.address != xbe->entry_point)
            table.push_back(row);
    }
    // Serves the fixture bodies at 0x00017300 and 0x00017400 under the game's addresses. The
    // appended rows break the address order, hence the sort below.
    table.push_back({entry_presentation, {}, find_compiled_function(compiled_batch, 0x00017300)->function});
    table.push_back({boundary_presentation, {}, find_compiled_function(compiled_batch, 0x00017400)->function});
    std::sort(table.begin(), table.end(),
              [](const CompiledFunction& a, const CompiledFunction& b) { return a.address < b.address; });
    state->guest_functions = table;
}

void HookedGuest::in_thread(const std::function<void(Cpu&)>& body)
{
    // Carries an exception out of the thread body, to be rethrown once run has returned.
    std::exception_ptr failure;
    boot([&](Cpu& cpu) {
        try {
            body(cpu);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    run();
    if (failure)
        std::rethrow_exception(failure);
}

void HookedGuest::call(Cpu& cpu, std::uint32_t address)
{
    // Pushes native_return as a call instruction would, so a callee that balances its stack pops
    // it into eip; any other eip means it returned elsewhere.
    cpu.registers[esp] -= 4;
    memory->store<std::uint32_t>(cpu.registers[esp], native_return);
    invoke_native(cpu, *memory, address, state->guest_functions);
    if (cpu.eip != native_return)
        throw std::logic_error("fixture returned to " + std::to_string(cpu.eip));
}

} // namespace qorn::test
