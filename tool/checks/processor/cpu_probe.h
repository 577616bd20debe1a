#pragma once
// The processor probe (probe-cpu): chosen translated routines run on a guest processor
// record over guest memory taken from a game-state capture (or the bare executable image),
// without a kernel, a window or a running game, driven by a line-oriented recipe; every
// call, read and load adds one record to the report.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks/guest_ram.h"
#include "hooks/presentation_state.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"
#include "runtime/native_transfer.h"
#include "runtime/processor.h"

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::checks {

// One region of the virtual snapshot: the bytes as loaded, and the bytes the routines see.
struct VirtualRegion {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> baseline;
    std::vector<std::uint8_t> working;
};

// The regions of a virtual snapshot as read, each mapped at its address.
struct VirtualSnapshot {
    std::deque<VirtualRegion> regions;
    std::string sha256;
    std::uint64_t bytes = 0;
};

// Reads virtual-memory.bin and maps each region's working bytes into `memory` as it goes.
// Every region lies above the 64 MiB of RAM and below 0x7FFF0000 in whole pages, 64 MiB and
// 16,384 regions at most, and the terminator ends the file.
void read_virtual_snapshot(const std::filesystem::path& file, Memory& memory, VirtualSnapshot& snapshot);

struct ProbeState {
    ProbeState(const Xbe& xbe, std::span<const CompiledFunction> functions);
    ProbeState(const ProbeState&) = delete;
    ProbeState& operator=(const ProbeState&) = delete;

    const Xbe& xbe;
    std::span<const CompiledFunction> functions;
    // Relative asset paths of the recipe are taken from here.
    std::filesystem::path recipe_directory;

    // The RAM behind the address space is made first, so that it takes the fixed window.
    GuestRam working;
    GuestRam baseline;
    std::unique_ptr<Memory> memory;
    std::uint32_t heap_start = 0;
    VirtualSnapshot snapshot;

    Cpu cpu;
    // The steady clock at the first set-up of the processor record; the guest's time stamp
    // counts from there.
    std::int64_t clock_start = 0;
    ClockBinding clock;
    ExecutionDiagnostics diagnostics;

    std::uint32_t line = 0;
    std::uint32_t calls = 0;
    std::uint32_t loaded_bytes = 0;
    std::uint32_t read_bytes = 0;
    std::uint64_t budget_total = 0;
    std::uint32_t record_count = 0;
    std::string records;
    std::string error;
    std::string trap = "null";
    std::string snapshot_sha256;
    std::string recipe_sha256;

    // The counts when the current line began, which a failed run reports.
    std::uint32_t failed_line = 0;
    std::uint32_t failed_calls = 0;
    std::uint32_t failed_loaded_bytes = 0;

    // The processor record as every run starts; the time source keeps its start.
    void reset_processor();
    void append_record(const std::string& record);
};

class CpuProbe {
public:
    // Reads the recipe and the guest memory: the capture directory, or "-" for the bare
    // executable image. No gate on the executable or its translated code comes here; the
    // command has it in front.
    CpuProbe(const Xbe& xbe, const std::filesystem::path& capture, const std::filesystem::path& recipe,
             const TargetKnowledge& knowledge, std::span<const CompiledFunction> functions);

    // Interprets the recipe (its failures end it and make "passed" false) and returns the
    // report.
    std::string run();

    ProbeState& state() { return *state_; }

private:
    std::unique_ptr<ProbeState> state_;
    std::string recipe_;
};

// Interprets the recipe in the failure scope and builds the report from what it left.
std::string run_recipe(ProbeState& state, std::string_view recipe);

// The eight general registers in x86 order, each a JSON string "0x{:08X}", comma-separated.
std::string register_list(const Cpu& cpu);

// Runs the recipe line by line; throws on the first failure.
void interpret_recipe(ProbeState& state, std::string_view recipe);

// A word of the recipe as an unsigned 32-bit number: decimal, or hexadecimal after "0x" or
// "0X"; "Invalid CPU probe word: " and the word otherwise.
std::uint32_t parse_probe_word(std::string_view word);

// The command: the thread's frame-pacing state saved and set to its defaults around
// everything, the gates on the executable and on its translated code, then the probe.
std::string run_cpu_probe_command(const Xbe& xbe, const std::filesystem::path& capture,
                                  const std::filesystem::path& recipe, const TargetKnowledge& knowledge,
                                  std::span<const CompiledFunction> functions);

// The thread's frame-pacing state back to its defaults, and the native hooks' state of the
// thread cleared (reset_hook_thread_state); the logic-step count stays.
void reset_frame_pacing();

// Saves the thread's frame-pacing state and puts it back however the scope ends.
class FrameStepScope {
public:
    FrameStepScope() : saved_(frame_step) {}
    FrameStepScope(const FrameStepScope&) = delete;
    FrameStepScope& operator=(const FrameStepScope&) = delete;
    ~FrameStepScope() { frame_step = saved_; }

private:
    FrameStep saved_;
};

// Whether every row of the table was translated from this executable (and there is one).
bool table_belongs_to(std::span<const CompiledFunction> functions, const Xbe& xbe);

} // namespace qorn::checks
