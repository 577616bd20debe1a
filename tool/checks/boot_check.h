#pragma once
// The boot check (boot): the game booted headless on the tool's copy of the runtime for a
// bounded number of guest checkpoints, and the boot report of how far it got; and the two
// routines with which the tool's presentation check drives a boot of its own.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "kernel/scheduler.h"
#include "kernel/state.h"
#include "runtime/native_transfer.h"

namespace qorn {
class Memory;
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::checks {

inline constexpr std::uint32_t boot_budget_limit = 200'000'000;

// The kernel state of a boot over `memory` (guest RAM `ram` from guest 0 holding the
// executable's image) and the disc image, with the run's host side.
Xbox::StatePointer create_boot_session(const Xbe& xbe, Memory& memory, Xbox::RamView ram,
                                       const std::filesystem::path& iso, Xbox::HostProvider host,
                                       const TargetKnowledge& knowledge);

// Runs the state's scheduler: the game boots once and runs until the budget of checkpoints
// is spent (0: no budget), `breakpoint` (0: none) has been reached `hit_count` times, every
// thread waits with nothing left to wake it, or the run fails; the result says which.
Xbox::BootResult run_native_boot_with_breakpoint(Xbox::State& state, std::uint32_t budget, std::uint32_t breakpoint,
                                                 std::uint32_t hit_count);

// The command body: "Boot diagnostic budget must be 1..200000000 checkpoints" before anything
// else; `frame` (empty for none) names the screenshot the run is to take. Returns the report.
std::string run_boot_command(const Xbe& xbe, const std::filesystem::path& iso, std::uint32_t budget,
                             const std::filesystem::path& frame, const TargetKnowledge& knowledge,
                             std::span<const CompiledFunction> functions);

} // namespace qorn::checks
