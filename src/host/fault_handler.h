#pragma once
// The process's one handler of fatal host faults (a bad memory access, an illegal
// instruction, an arithmetic fault, a trap, an abort). It runs on the faulting thread's
// alternate signal stack, so that a stack overflow can still be reported, and everything it
// calls must be async-signal-safe: no allocation, no locks, no stdio; fixed buffers and
// write(2) only.
//
// At a fault it hands the fault first to the fault record (the session log's crash record),
// then to each fault report in the order they were added (a report that knows the fault ends
// the process, one that does not returns), and then to the handler that was installed before
// this one, or to the signal's default action, which ends the process.
#include <cstddef>
#include <cstdint>

namespace qorn::host {

// What the handler knows of a fault.
struct FaultContext {
    int signal = 0;
    // The signal's code (why it came), as the host gives it.
    int code = 0;
    // The address the fault names: the memory accessed, or the faulting instruction.
    std::uintptr_t fault_address = 0;
    // The instruction pointer when the fault came.
    std::uintptr_t instruction = 0;
    // rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 ... r15 when the fault came.
    std::uint64_t registers[16] = {};
    // The processor's page-fault error word (bit 1: a write, bit 4: an instruction fetch).
    std::uint64_t error_word = 0;
    // For a trap of a hardware watch: the value its owner gave the watch; otherwise -1.
    std::int64_t watch_data = -1;
};

using FaultRecord = void (*)(const FaultContext& fault);
using FaultReport = void (*)(const FaultContext& fault);
// Sees a fault before the record and the reports, and returns true when it has dealt with it:
// the faulting thread then goes on, behind the instruction for a trap that comes after its
// instruction (a hardware watch's). Async-signal-safe, like everything the handler calls.
using FaultFirstChance = bool (*)(const FaultContext& fault);

// Installs the handler once per process; later calls only tell whether that succeeded.
bool install_fault_handler();

// The one fault record; replacing it is allowed, null removes it.
void set_fault_record(FaultRecord record);

// The one first-chance handler; null removes it.
void set_first_chance_handler(FaultFirstChance handler);

// Adds a report (at most 8; the same report once). False when there is no room.
bool add_fault_report(FaultReport report);

// Gives the calling thread an alternate signal stack unless it has one. `made` receives the
// stack this call mapped (null when the thread had one); false with errno set on failure.
bool ensure_alternate_signal_stack(void*& made);
// Removes and unmaps a stack that ensure_alternate_signal_stack made.
void remove_alternate_signal_stack(void* made);

// Copies `size` bytes from `source` into `destination` without faulting: false, with the
// destination unchanged past what was copied, when some of the range cannot be read.
// Async-signal-safe; at most 4096 bytes a call.
bool read_memory_safely(void* destination, const void* source, std::size_t size);

// The base of the module (or, outside modules, of the mapping) that holds `address`: the
// start of its mapping less the mapping's offset in its file; 0 when no mapping holds it.
// Async-signal-safe.
std::uintptr_t module_base_of(std::uintptr_t address);

// Text built in a fixed buffer by a fault handler; what does not fit is left out and marks
// the text as overflowed.
class FaultText {
public:
    FaultText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void append(const char* text);
    void append(const char* text, std::size_t length);
    // Upper-case hexadecimal, exactly `digits` digits (the low ones).
    void append_hex(std::uint64_t value, int digits);
    void append_decimal(std::uint64_t value);

    const char* data() const { return buffer_; }
    std::size_t size() const { return size_; }
    bool overflowed() const { return overflowed_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

// Writes all of the bytes to a descriptor, going on after interruptions; false when a write
// fails.
bool write_fully(int descriptor, const char* bytes, std::size_t size);

} // namespace qorn::host
