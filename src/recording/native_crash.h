#pragma once
// The native crash record and memory watches. A fatal host fault (a bad access in translated
// code, a stack overflow, a failed check that aborts, a hit of a memory watch) leaves one
// "native_crash" line in the session log, with the guest processor's state when a guest
// thread ran on the main thread, and the process then ends as the fault would have ended it.
// Memory watches arm the host processor's four hardware breakpoints on the calling thread so
// that a write to a chosen host address traps into that record.
#include <cstdint>
#include <string_view>

#include "host/fault_handler.h"

namespace qorn {

// Installed by open_session_log once the log file exists: the fault record of the process's
// fault handler. Writing happens at most once per process; a second fault writes nothing.
void install_native_crash_record();

// The record of a fault as one line (with its line feed) in `buffer`; the length, or 0 when
// it does not fit in 8191 bytes. Async-signal-safe; reads the guest state only when the
// fault came on `session_thread` while a guest thread ran.
std::size_t format_native_crash(const host::FaultContext& fault, long session_thread, char* buffer,
                                std::size_t capacity);

// The exception code the record gives a fault: the status the console's own platform would
// have raised for it (0xC0000005 for a bad access, 0xC00000FD for a stack overflow, ...).
std::uint32_t native_crash_code(const host::FaultContext& fault);

// Arms (address not 0) or clears (address 0) a one-byte write watch on the calling thread.
// Fails with "A memory watch requires one of four hardware slots" for slot 4 or above,
// "Memory watches are unsupported on this host: " and the host's reason where the kernel
// refuses them, and "Cannot configure memory watch: " and the host's reason otherwise (a slot
// that is armed already says the device is busy). The caller never stops running.
void set_memory_watch(std::uint32_t slot, std::uint64_t address);

} // namespace qorn
