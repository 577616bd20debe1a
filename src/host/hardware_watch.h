#pragma once
// Hardware write watches: the processor's debug breakpoints, armed through the kernel's
// performance events on the calling thread. A write to a watched byte traps (SIGTRAP) on the
// writing thread with the watch's slot as its data, and the fault handler
// (host/fault_handler.h) records it. Kernels that refuse performance events, or breakpoint
// events with traps, leave watches unsupported.
#include <cstdint>

namespace qorn::host {

inline constexpr unsigned hardware_watch_slots = 4;

// Arms a one-byte write watch of `address` on the calling thread in `slot` (< 4); 0 on
// success, else the errno of the refusal (EBUSY when the slot is armed already).
int arm_write_watch(unsigned slot, std::uint64_t address);

// Clears the slot's watch; 0 also when it was not armed.
int clear_write_watch(unsigned slot);

// Whether a refusal of arm_write_watch says that this host cannot arm watches at all.
bool watch_refusal_means_unsupported(int error);

// The address watched in `slot` on thread `thread` (a kernel thread id), 0 when none.
// Async-signal-safe.
std::uint64_t write_watch_address(unsigned slot, long thread);

// The kernel's id of the calling thread. Async-signal-safe.
long current_thread_id();

} // namespace qorn::host
