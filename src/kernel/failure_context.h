#pragma once
// The failure context: what a run that stopped on a failure leaves about guest memory, the
// recent kernel memory operations, the game's texture locks and mode changes, the memory
// around each register of the failing thread and the game's SDK heap ("qorn-failure-context-v1").
// Also the history of the game's mode variables, which the frame clock keeps as the game runs.
#include <cstdint>
#include <span>
#include <string>

#include "kernel/state.h"

namespace qorn {

// The readable bytes of guest memory at `address`, at most `length`: clipped to the end of
// the executable image or of the allocation that holds the address, and to its committed
// pages; empty outside committed guest memory.
std::span<const std::uint8_t> guest_memory_view(const Xbox::State& state, std::uint32_t address,
                                                std::uint32_t length);

// Samples the game's mode, scene, menu and party selection, and pushes a mode record when
// any of them changed (or the ring is empty).
void record_game_history(Xbox::State& state);

// One element of "recent_memory_operations".
void format_memory_operation(std::string& out, const Xbox::MemoryOperation& operation);

// The failure context of `state`, whose failing guest thread had the registers `registers`
// (eax, ecx, edx, ebx, esp, ebp, esi, edi). Exceptions of formatting go to the caller.
void write_failure_context(Xbox::State& state, std::string& out, std::span<const std::uint32_t, 8> registers);

// The fixed object a caller logs when collecting the context failed.
inline constexpr const char* failure_context_error = R"({"error":"Failure context could not be collected"})";

} // namespace qorn
