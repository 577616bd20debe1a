/*
 * Turns a fatal host fault into one JSON line and sets up the memory watches that can cause such a
 * fault. The fault handler calls the writer installed here, which claims the single record,
 * formats it into a static buffer and writes it to the session log's descriptor. Formatting works
 * on a buffer of fixed size without allocating, and reads the guest state and the stack through a
 * checked copy, since the fault may have left either unreadable. The guest processor is looked at
 * only when the faulting thread is the session's thread.
 */
#include "recording/native_crash.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "host/fiber.h"
#include "host/hardware_watch.h"
#include "recording/session_log.h"
#include "runtime/diagnostics.h"
#include "runtime/processor.h"

namespace qorn {
namespace {

constexpr std::size_t record_capacity = 8192;
constexpr std::size_t largest_parameters = 15;
constexpr std::size_t stack_words = 16;

// Set by the first fault and not reset here, so it also guards the one static buffer below against
// a second writer.
std::atomic<int> crash_in_progress{0};
char record_buffer[record_capacity];

// The guest state the record shows; what could not be read stays 0.
struct GuestSnapshot {
    bool available = false;
    std::uint32_t eip = 0;
    std::uint32_t flags = 0;
    std::uint32_t registers[8] = {};
    std::uint32_t history[64] = {};
    std::uint32_t history_count = 0;
};

template <class T> bool read_field(const void* address, T& value)
{
    return host::read_memory_safely(&value, address, sizeof value);
}

// Copies the guest state field by field and gives up at the first failed read. Values copied
// before that stay in the result, so a record can show a real guest_eip while guest_available is
// false.
GuestSnapshot read_guest_state(const Cpu* cpu)
{
    GuestSnapshot guest;
    if (cpu == nullptr)
        return guest;
    if (!read_field(&cpu->eip, guest.eip) || !read_field(&cpu->flags, guest.flags)
        || !read_field(&cpu->registers, guest.registers))
        return guest;
    ExecutionDiagnostics* diagnostics = nullptr;
    if (!read_field(&cpu->diagnostics, diagnostics))
        return guest;
    // A processor without diagnostics still counts as available; its history is just empty.
    if (diagnostics != nullptr) {
        std::uint64_t count = 0;
        std::uint32_t ring[64];
        if (!read_field(&diagnostics->checkpoints, count) || !read_field(&diagnostics->recent, ring))
            return guest;
        // Lists the ring oldest first. With count 70, n is 64 and the copy starts at ring[6] and
        // ends at ring[5]; with count 3 it takes ring[0] to ring[2].
        const std::uint64_t n = count < 64 ? count : 64;
        for (std::uint64_t i = 0; i < n; ++i)
            guest.history[i] = ring[(count - n + i) % 64];
        guest.history_count = static_cast<std::uint32_t>(n);
    }
    guest.available = true;
    return guest;
}

void append_list_item(host::FaultText& text, bool first, std::uint64_t value, int digits)
{
    text.append(first ? "\"0x" : ",\"0x");
    text.append_hex(value, digits);
    text.append("\"");
}

void write_native_crash(const host::FaultContext& fault)
{
    // One record per process: a fault while recording, or on another thread meanwhile,
    // writes nothing.
    if (crash_in_progress.exchange(1) != 0)
        return;
    const int log = session_log_descriptor();
    const std::size_t length = format_native_crash(fault, session_thread_id(), record_buffer, record_capacity);
    if (log < 0)
        return;
    if (length != 0)
        host::write_fully(log, record_buffer, length);
    // The process is about to end, so the log is forced to disk first, even when the record did
    // not fit and nothing was written.
    fsync(log);
}

} // namespace

std::uint32_t native_crash_code(const host::FaultContext& fault)
{
    switch (fault.signal) {
    case SIGSEGV:
    case SIGBUS:
        // A stack overflow arrives as an ordinary bad access to a guard page, so this test must
        // come before the general codes or it would be reported as one of them.
        if (host::is_fiber_guard_address(reinterpret_cast<const void*>(fault.fault_address)))
            return 0xC00000FD;
        return fault.signal == SIGSEGV ? 0xC0000005 : 0xC0000006;
    case SIGILL:
        return 0xC000001D;
    case SIGFPE:
        switch (fault.code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC00002B4;
        }
    case SIGTRAP:
        // A breakpoint instruction gets 0x80000003; other traps, such as a watch hit, get the
        // single-step code.
        return fault.code == TRAP_BRKPT ? 0x80000003 : 0x80000004;
    case SIGABRT:
        return 0x40000015;
    default:
        // Keeps the signal readable in the low bits: signal 31 gives 0xE000001F.
        return 0xE0000000 | static_cast<std::uint32_t>(fault.signal);
    }
}

// Builds the line piece by piece in the caller's buffer. The capacity must be at least 1, because
// one is subtracted from it as an unsigned value.
std::size_t format_native_crash(const host::FaultContext& fault, long session_thread, char* buffer,
                                std::size_t capacity)
{
    const long thread = host::current_thread_id();
    const std::uint64_t base = host::module_base_of(fault.instruction);
    const Cpu* cpu = thread == session_thread ? active_guest_cpu.load(std::memory_order_relaxed) : nullptr;
    const GuestSnapshot guest = read_guest_state(cpu);

    // One byte is kept back, as the record must stay below the buffer's size.
    host::FaultText text(buffer, capacity - 1);
    text.append("{\"type\":\"native_crash\",\"thread\":");
    text.append_decimal(static_cast<std::uint64_t>(thread));
    text.append(",\"code\":\"0x");
    text.append_hex(native_crash_code(fault), 8);
    text.append("\",\"native_address\":\"0x");
    text.append_hex(fault.instruction, 16);
    text.append("\",\"module_base\":\"0x");
    text.append_hex(base, 16);
    text.append("\",\"module_offset\":\"0x");
    // The offset from the module's base stays the same wherever the module was loaded, so records
    // of different runs can be compared.
    text.append_hex(fault.instruction - base, 16);
    text.append("\",\"guest_available\":");
    text.append(guest.available ? "true" : "false");
    text.append(",\"guest_eip\":\"0x");
    text.append_hex(guest.eip, 8);
    text.append("\",\"flags\":\"0x");
    text.append_hex(guest.flags, 8);
    text.append("\",\"registers\":[");
    for (int i = 0; i < 8; ++i)
        append_list_item(text, i == 0, guest.registers[i], 8);
    text.append("],\"history\":[");
    for (std::uint32_t i = 0; i < guest.history_count; ++i)
        append_list_item(text, i == 0, guest.history[i], 8);

    // A bad access says whether it read, wrote or fetched an instruction, and where.
    std::uint64_t parameters[largest_parameters];
    std::size_t parameter_count = 0;
    if (fault.signal == SIGSEGV || fault.signal == SIGBUS) {
        // These are the processor's page fault bits: 0x10 is an instruction fetch and 0x2 a write.
        // Error word 0x14 gives 8, 0x6 gives 1 and 0x4 gives 0 for a read.
        parameters[parameter_count++] = (fault.error_word & 0x10) != 0 ? 8 : (fault.error_word & 0x2) != 0 ? 1 : 0;
        parameters[parameter_count++] = fault.fault_address;
    }
    text.append("],\"exception_parameters\":[");
    for (std::size_t i = 0; i < parameter_count; ++i)
        append_list_item(text, i == 0, parameters[i], 16);
    text.append("],\"native_registers\":[");
    for (int i = 0; i < 16; ++i)
        append_list_item(text, i == 0, fault.registers[i], 16);
    // One bit per watch slot, so slot 2 gives 4. The range test keeps a negative or large value
    // out of the shift and yields 0.
    const std::uint64_t status = fault.watch_data >= 0 && fault.watch_data < 4 ? 1ull << fault.watch_data : 0;
    text.append("],\"debug_status\":\"0x");
    text.append_hex(status, 16);
    text.append("\",\"watch_addresses\":[");
    for (unsigned slot = 0; slot < host::hardware_watch_slots; ++slot)
        append_list_item(text, slot == 0, host::write_watch_address(slot, thread), 16);
    text.append("],\"native_stack\":[");
    // Entry 4 of the registers is used as the stack pointer. Up to 16 words (128 bytes) are read
    // upwards from it, and the list ends early at the first unreadable word.
    const auto* stack = reinterpret_cast<const std::uint64_t*>(fault.registers[4]);
    for (std::size_t i = 0; i < stack_words; ++i) {
        std::uint64_t word = 0;
        if (!host::read_memory_safely(&word, stack + i, sizeof word))
            break;
        append_list_item(text, i == 0, word, 16);
    }
    text.append("]}\n");
    // A cut line would be broken JSON, so an overflow discards the whole record.
    return text.overflowed() ? 0 : text.size();
}

void install_native_crash_record()
{
    // Without a fault handler the session carries on, just without crash records.
    if (!host::install_fault_handler())
        return;
    // The thread that opened the log gets a stack for the handler, so that its own stack
    // overflowing is recorded too.
    void* made = nullptr;
    host::ensure_alternate_signal_stack(made);
    host::set_fault_record(write_native_crash);
}

void set_memory_watch(std::uint32_t slot, std::uint64_t address)
{
    if (slot >= host::hardware_watch_slots)
        throw std::runtime_error("A memory watch requires one of four hardware slots");
    const int error = address == 0 ? host::clear_write_watch(slot) : host::arm_write_watch(slot, address);
    if (error == 0)
        return;
    // Only arming can be refused as unsupported; a failed clear always takes the general message
    // below.
    if (address != 0 && host::watch_refusal_means_unsupported(error))
        throw std::runtime_error(std::string("Memory watches are unsupported on this host: ") + std::strerror(error));
    throw std::runtime_error(std::string("Cannot configure memory watch: ") + std::strerror(error));
}

} // namespace qorn
