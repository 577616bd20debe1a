/*
 * Loads the executable into fresh guest RAM, builds the kernel state over it, runs the scheduler
 * on that state and turns the result into report text. run_boot_command takes this whole path with
 * no breakpoint, while the two routines above it serve callers that drive the steps themselves.
 */
#include "checks/boot_check.h"

#include <stdexcept>

#include "checks/guest_ram.h"
#include "diagnostics/boot_report.h"
#include "io/xbe.h"

namespace qorn::checks {

Xbox::StatePointer create_boot_session(const Xbe& xbe, Memory& memory, Xbox::RamView ram,
                                       const std::filesystem::path& iso, Xbox::HostProvider host,
                                       const TargetKnowledge& knowledge)
{
    return Xbox::StatePointer(new Xbox::State(xbe, memory, ram, iso, std::move(host), knowledge),
                              &Xbox::destroy_state_object);
}

Xbox::BootResult run_native_boot_with_breakpoint(Xbox::State& state, std::uint32_t budget, std::uint32_t breakpoint,
                                                 std::uint32_t hit_count)
{
    // Breakpoint 0 means none, so the hit count matters only beside a real address;
    // run_boot_command passes 0 and 1.
    if (breakpoint != 0 && hit_count == 0)
        throw std::runtime_error("A diagnostic breakpoint requires a positive hit count");
    return state.run_xbox_scheduler(budget, breakpoint, hit_count);
}

std::string run_boot_command(const Xbe& xbe, const std::filesystem::path& iso, std::uint32_t budget,
                             const std::filesystem::path& frame, const TargetKnowledge& knowledge,
                             std::span<const CompiledFunction> functions)
{
    // To the scheduler a budget of 0 means no limit, so it is refused here before anything is
    // loaded.
    if (budget < 1 || budget > boot_budget_limit)
        throw std::runtime_error("Boot diagnostic budget must be 1..200000000 checkpoints");
    // Declared before the state, which works on this memory and RAM view: locals go in reverse
    // order, so the RAM outlives the state.
    LoadedGuestRam loaded(xbe, true, knowledge);
    Xbox::HostProvider host;
    host.capture_path = frame;
    host.graphics_result = gather_graphics_result;
    host.muted = true;
    host.corrected_subtitles = true;
    Xbox::StatePointer state = create_boot_session(xbe, loaded.memory, {loaded.ram.data(), loaded.ram.size()}, iso,
                                                   std::move(host), knowledge);
    state->guest_functions = functions;
    const Xbox::BootResult result = run_native_boot_with_breakpoint(*state, budget, 0, 1);
    return write_boot_report(xbe.sha256, result);
}

} // namespace qorn::checks
