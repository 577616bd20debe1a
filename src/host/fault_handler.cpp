#include "host/fault_handler.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace qorn::host {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr std::size_t signal_slots = 65;
constexpr std::size_t report_capacity = 8;
constexpr std::size_t alternate_stack_size = 64 * 1024;
constexpr std::size_t largest_safe_read = 4096;

// Written before the handler is installed or by the main thread between faults; read by
// the handler.
std::atomic<FaultFirstChance> first_chance{nullptr};
std::atomic<FaultRecord> fault_record{nullptr};
std::atomic<FaultReport> fault_reports[report_capacity];
std::atomic<std::size_t> report_count{0};
struct sigaction previous_actions[signal_slots];

// A trap of a performance event (a hardware watch) carries the event's data right after the
// fault address; the C library's siginfo_t does not name the field yet.
constexpr int trap_performance_event = 6;
constexpr std::size_t performance_data_offset = 24;
static_assert(offsetof(siginfo_t, si_addr) == 16);

// The pipe through which a fault handler reads memory that may not be mapped: write(2)
// refuses an unreadable source with EFAULT instead of faulting.
int probe_pipe[2] = {-1, -1};

FaultContext context_of(int signal, const siginfo_t* info, const void* raw_context)
{
    FaultContext fault;
    fault.signal = signal;
    if (info != nullptr) {
        fault.code = info->si_code;
        fault.fault_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        if (signal == SIGTRAP && info->si_code == trap_performance_event) {
            unsigned long data = 0;
            std::memcpy(&data, reinterpret_cast<const char*>(info) + performance_data_offset, sizeof data);
            fault.watch_data = static_cast<std::int64_t>(data);
        }
    }
    if (raw_context != nullptr) {
        const auto* context = static_cast<const ucontext_t*>(raw_context);
        const greg_t* r = context->uc_mcontext.gregs;
        const int order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                               REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
        for (int i = 0; i < 16; ++i)
            fault.registers[i] = static_cast<std::uint64_t>(r[order[i]]);
        fault.instruction = static_cast<std::uintptr_t>(r[REG_RIP]);
        fault.error_word = static_cast<std::uint64_t>(r[REG_ERR]);
    }
    return fault;
}

void on_fatal_signal(int signal, siginfo_t* info, void* raw_context)
{
    const int saved_errno = errno;
    const FaultContext fault = context_of(signal, info, raw_context);
    if (FaultFirstChance handler = first_chance.load(std::memory_order_acquire); handler != nullptr && handler(fault)) {
        errno = saved_errno;
        return;
    }
    if (FaultRecord record = fault_record.load(std::memory_order_acquire))
        record(fault);
    const std::size_t reports = report_count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < reports; ++i)
        if (FaultReport report = fault_reports[i].load(std::memory_order_acquire))
            report(fault);

    const struct sigaction& previous = previous_actions[signal];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        errno = saved_errno;
        previous.sa_sigaction(signal, info, raw_context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        errno = saved_errno;
        previous.sa_handler(signal);
        return;
    }
    // The default action ends the process: when the faulting instruction runs again, or,
    // for a signal that was sent or a trap that comes after its instruction, when it is
    // raised again here (it stays pending until the handler returns).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal, &default_action, nullptr);
    if (info == nullptr || info->si_code <= 0 || signal == SIGTRAP || signal == SIGABRT)
        raise(signal);
    errno = saved_errno;
}

} // namespace

bool install_fault_handler()
{
    static const bool installed = [] {
        if (pipe2(probe_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int signal : fatal_signals)
            if (sigaction(signal, &action, &previous_actions[signal]) != 0)
                return false;
        return true;
    }();
    return installed;
}

void set_first_chance_handler(FaultFirstChance handler)
{
    first_chance.store(handler, std::memory_order_release);
}

void set_fault_record(FaultRecord record)
{
    fault_record.store(record, std::memory_order_release);
}

bool add_fault_report(FaultReport report)
{
    const std::size_t count = report_count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
        if (fault_reports[i].load(std::memory_order_relaxed) == report)
            return true;
    if (count == report_capacity)
        return false;
    fault_reports[count].store(report, std::memory_order_release);
    report_count.store(count + 1, std::memory_order_release);
    return true;
}

bool ensure_alternate_signal_stack(void*& made)
{
    made = nullptr;
    stack_t present {};
    if (sigaltstack(nullptr, &present) != 0)
        return false;
    if ((present.ss_flags & SS_DISABLE) == 0)
        return true;
    void* mapping = mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return false;
    stack_t stack {};
    stack.ss_sp = mapping;
    stack.ss_size = alternate_stack_size;
    if (sigaltstack(&stack, nullptr) != 0) {
        const int error = errno;
        munmap(mapping, alternate_stack_size);
        errno = error;
        return false;
    }
    made = mapping;
    return true;
}

void remove_alternate_signal_stack(void* made)
{
    if (made == nullptr)
        return;
    stack_t disable {};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(made, alternate_stack_size);
}

bool read_memory_safely(void* destination, const void* source, std::size_t size)
{
    if (size > largest_safe_read || probe_pipe[1] < 0)
        return false;
    if (size == 0)
        return true;
    // Left over from an earlier probe that failed half way: drained first.
    char drain[256];
    while (read(probe_pipe[0], drain, sizeof drain) > 0) {
    }
    // The system call itself, not the C library's wrapper: the checked build's address checker
    // wraps write() and would report the probe's reads of stack red zones as its own findings,
    // while the kernel refuses an unmapped source with EFAULT, which is all the probe needs.
    const ssize_t written = syscall(SYS_write, probe_pipe[1], source, size);
    if (written != static_cast<ssize_t>(size))
        return false;
    return read(probe_pipe[0], destination, size) == static_cast<ssize_t>(size);
}

namespace {

// One field of a mapping line in hexadecimal; `at` moves past it and one separator.
std::uint64_t hex_field(const char* line, std::size_t length, std::size_t& at)
{
    std::uint64_t value = 0;
    for (; at < length; ++at) {
        const char c = line[at];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    ++at;
    return value;
}

// "start-end perms offset ...": whether the line's mapping holds the address, and its base.
bool mapping_holds(const char* line, std::size_t length, std::uintptr_t address, std::uintptr_t& base)
{
    std::size_t at = 0;
    const std::uint64_t start = hex_field(line, length, at);
    const std::uint64_t end = hex_field(line, length, at);
    while (at < length && line[at] != ' ')
        ++at;
    ++at;
    const std::uint64_t offset = hex_field(line, length, at);
    if (address < start || address >= end)
        return false;
    base = start >= offset ? start - offset : start;
    return true;
}

} // namespace

std::uintptr_t module_base_of(std::uintptr_t address)
{
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return 0;
    // Only the first fields of a line matter; the rest of a long line is skipped.
    char line[128];
    std::size_t length = 0;
    char chunk[1024];
    std::uintptr_t base = 0;
    bool found = false;
    for (ssize_t got; !found && (got = read(maps, chunk, sizeof chunk)) > 0;) {
        for (ssize_t i = 0; i < got && !found; ++i) {
            if (chunk[i] == '\n') {
                found = mapping_holds(line, length, address, base);
                length = 0;
            } else if (length < sizeof line) {
                line[length++] = chunk[i];
            }
        }
    }
    close(maps);
    return found ? base : 0;
}

void FaultText::append(const char* text)
{
    append(text, std::strlen(text));
}

void FaultText::append(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (size_ == capacity_) {
            overflowed_ = true;
            return;
        }
        buffer_[size_++] = text[i];
    }
}

void FaultText::append_hex(std::uint64_t value, int digits)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    char text[16];
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[i] = hex[value & 0xF];
    append(text, static_cast<std::size_t>(digits));
}

void FaultText::append_decimal(std::uint64_t value)
{
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[20];
    for (int i = 0; i < count; ++i)
        text[i] = reversed[count - 1 - i];
    append(text, static_cast<std::size_t>(count));
}

bool write_fully(int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace qorn::host
