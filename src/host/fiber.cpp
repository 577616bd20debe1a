#include "host/fiber.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>

#include "host/fault_handler.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#if QORN_FIBER_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if QORN_FIBER_VALGRIND && __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QORN_FIBER_VALGRIND_STACKS 1
#endif

extern "C" void qorn_fiber_switch(void** save_stack_pointer, void* target_stack_pointer,
                                  int load_float_state, qorn::host::Fiber** running,
                                  qorn::host::Fiber* target);
extern "C" void qorn_fiber_start();

namespace qorn::host {

class Fiber {
public:
    // Where the switch left the fiber's frame while it is parked.
    void* stack_pointer = nullptr;
    bool float_switching = false;
    // The thread's own stack: converted, not created.
    bool thread_own = false;
    FiberEntry entry = nullptr;
    void* argument = nullptr;
    // The whole mapping: the guard pages at its low end, the stack above it.
    std::byte* mapping = nullptr;
    std::size_t mapping_size = 0;
    std::size_t guard_size = 0;
    // The usable stack, for the sanitizer and valgrind.
    const void* stack_low = nullptr;
    std::size_t stack_size = 0;
#if QORN_FIBER_SANITIZER
    void* fake_stack = nullptr;
#endif
#if QORN_FIBER_VALGRIND_STACKS
    unsigned valgrind_stack = 0;
#endif
};

namespace {

// Host defaults given to a new fiber that switches its floating-point state.
constexpr std::uint32_t default_mxcsr = 0x1F80;
constexpr std::uint16_t default_x87_control = 0x037F;

// Inaccessible pages below every fiber stack. The compiler does not probe large frames, so a
// single page could be stepped over by a frame bigger than a page straight into whatever is
// mapped below; this much address space costs nothing.
constexpr std::size_t minimum_guard_size = 64 * 1024;

// The C++ runtime's per-thread exception records, as the Itanium C++ ABI lays them out:
// the chain of exceptions being handled and the count of exceptions in flight.
struct ExceptionGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

struct ThreadFibers {
    Fiber* current = nullptr;
    Fiber* own = nullptr;
    // The thread's exception records never move, so a switch reads them without a call.
    const ExceptionGlobals* exceptions = nullptr;
    // The alternate signal stack that the conversion mapped, if it did.
    void* alternate_stack = nullptr;
};

// Per thread because fibers never leave their thread; read by the fault handler.
thread_local ThreadFibers thread_fibers;

std::size_t page_size()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Report writing runs inside a fault handler too: fixed buffers and write(2) only.
void write_text(const char* text)
{
    host::write_fully(STDERR_FILENO, text, std::strlen(text));
}

[[noreturn]] void fail(const char* text, const char* detail = nullptr)
{
    write_text("Fatal error: ");
    write_text(text);
    if (detail != nullptr) {
        write_text(": ");
        write_text(detail);
    }
    write_text("\n");
    std::abort();
}

void start_switch(Fiber* from, Fiber* to)
{
#if QORN_FIBER_SANITIZER
    __sanitizer_start_switch_fiber(&from->fake_stack, to->stack_low, to->stack_size);
#endif
}

void finish_switch(Fiber* resumed)
{
#if QORN_FIBER_SANITIZER
    __sanitizer_finish_switch_fiber(resumed != nullptr ? resumed->fake_stack : nullptr, nullptr,
                                    nullptr);
#endif
}

// The first frame of every created fiber calls this on the fiber's own stack.
[[noreturn]] void run_fiber(Fiber* fiber) noexcept
{
    finish_switch(nullptr);
    try {
        fiber->entry(fiber->argument);
    } catch (const std::exception& error) {
        fail("an exception escaped a fiber's entry", error.what());
    } catch (...) {
        fail("an exception of a type unknown to the host escaped a fiber's entry");
    }
    fail("a fiber's entry returned; a fiber must end by switching away for good");
}

[[noreturn]] void report_stack_overflow(const Fiber& fiber, std::uintptr_t address)
{
    char buffer[256];
    FaultText text(buffer, sizeof buffer);
    text.append("Fatal error: host stack overflow in a fiber: the fault at 0x");
    text.append_hex(address, 16);
    text.append(" lies in the guard pages below its ");
    text.append_decimal(fiber.stack_size);
    text.append("-byte stack at 0x");
    text.append_hex(reinterpret_cast<std::uintptr_t>(fiber.stack_low), 16);
    text.append("\n");
    write_fully(STDERR_FILENO, text.data(), text.size());
    std::abort();
}

// Faults that are not a fiber's stack overflow go on to the next report.
void report_fiber_fault(const FaultContext& fault)
{
    if ((fault.signal == SIGSEGV || fault.signal == SIGBUS)
        && is_fiber_guard_address(reinterpret_cast<const void*>(fault.fault_address)))
        report_stack_overflow(*thread_fibers.current, fault.fault_address);
}

#if QORN_FIBER_SANITIZER
void find_thread_stack(Fiber& fiber)
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        fiber.stack_low = low;
        fiber.stack_size = size;
    }
    pthread_attr_destroy(&attributes);
}
#endif

} // namespace

Fiber* convert_thread_to_fiber(FloatSwitching float_switching)
{
    ThreadFibers& thread = thread_fibers;
    if (thread.current != nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (!install_fault_handler() || !add_fault_report(report_fiber_fault)
        || !ensure_alternate_signal_stack(thread.alternate_stack))
        return nullptr;
    Fiber* fiber = new (std::nothrow) Fiber;
    if (fiber == nullptr) {
        remove_alternate_signal_stack(thread.alternate_stack);
        thread.alternate_stack = nullptr;
        errno = ENOMEM;
        return nullptr;
    }
    fiber->thread_own = true;
    fiber->float_switching = float_switching == FloatSwitching::on;
#if QORN_FIBER_SANITIZER
    find_thread_stack(*fiber);
#endif
    thread.exceptions = reinterpret_cast<const ExceptionGlobals*>(abi::__cxa_get_globals());
    thread.own = fiber;
    thread.current = fiber;
    return fiber;
}

Fiber* current_fiber()
{
    return thread_fibers.current;
}

Fiber* create_fiber(FiberEntry entry, void* argument, std::size_t stack_reserve,
                    FloatSwitching float_switching)
{
    if (entry == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    const std::size_t page = page_size();
    const std::size_t guard_size = (minimum_guard_size + page - 1) / page * page;
    if (stack_reserve == 0)
        stack_reserve = default_fiber_stack_reserve;
    if (stack_reserve > SIZE_MAX - page - guard_size) {
        errno = ENOMEM;
        return nullptr;
    }
    stack_reserve = (stack_reserve + page - 1) / page * page;
    const std::size_t mapping_size = stack_reserve + guard_size;

    void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    if (mprotect(mapping, guard_size, PROT_NONE) != 0) {
        const int error = errno;
        munmap(mapping, mapping_size);
        errno = error;
        return nullptr;
    }
    Fiber* fiber = new (std::nothrow) Fiber;
    if (fiber == nullptr) {
        munmap(mapping, mapping_size);
        errno = ENOMEM;
        return nullptr;
    }

    fiber->float_switching = float_switching == FloatSwitching::on;
    fiber->entry = entry;
    fiber->argument = argument;
    fiber->mapping = static_cast<std::byte*>(mapping);
    fiber->mapping_size = mapping_size;
    fiber->guard_size = guard_size;
    fiber->stack_low = fiber->mapping + guard_size;
    fiber->stack_size = stack_reserve;

    // The frame the switch expects of a parked fiber (see fiber_switch.S), returning into
    // qorn_fiber_start with the stack pointer at the page-aligned top.
    auto* frame = reinterpret_cast<std::uint64_t*>(fiber->mapping + mapping_size) - 8;
    frame[0] = default_mxcsr | std::uint64_t{default_x87_control} << 32;
    frame[1] = 0;                                           // r15
    frame[2] = 0;                                           // r14
    frame[3] = 0;                                           // r13
    frame[4] = reinterpret_cast<std::uint64_t>(&run_fiber); // r12
    frame[5] = reinterpret_cast<std::uint64_t>(fiber);      // rbx
    frame[6] = 0;                                           // rbp: the end of the frame chain
    frame[7] = reinterpret_cast<std::uint64_t>(&qorn_fiber_start);
    fiber->stack_pointer = frame;

#if QORN_FIBER_VALGRIND_STACKS
    fiber->valgrind_stack = VALGRIND_STACK_REGISTER(fiber->mapping + guard_size, fiber->mapping + mapping_size);
#endif
    return fiber;
}

void switch_to_fiber(Fiber* target)
{
    ThreadFibers& thread = thread_fibers;
    Fiber* from = thread.current;
    if (from == nullptr) [[unlikely]]
        fail("a fiber switch was made on a thread that is not a fiber");
    if (target == nullptr) [[unlikely]]
        fail("a fiber switch was made to no fiber");
    if (target == from)
        return;
    if (thread.exceptions->caught_exceptions != nullptr || thread.exceptions->uncaught_exceptions != 0) [[unlikely]]
        fail("a fiber switch was made while an exception was in flight or being handled");
    start_switch(from, target);
    // Without annotations this is a tail call, so that the switch returns straight to the
    // resumed fiber's caller, a return the processor can predict.
    qorn_fiber_switch(&from->stack_pointer, target->stack_pointer, target->float_switching,
                      &thread.current, target);
    finish_switch(from);
}

void delete_fiber(Fiber* fiber)
{
    if (fiber == nullptr)
        return;
    if (fiber == thread_fibers.current)
        fail("the running fiber cannot be deleted");
    if (fiber->thread_own)
        fail("a thread's own fiber ends by converting it back to a thread, not by deletion");
#if QORN_FIBER_SANITIZER
    // Frames left on a parked stack keep their poisoned red zones; a later mapping at the
    // same addresses must not inherit them.
    __asan_unpoison_memory_region(fiber->stack_low, fiber->stack_size);
#endif
#if QORN_FIBER_VALGRIND_STACKS
    VALGRIND_STACK_DEREGISTER(fiber->valgrind_stack);
#endif
    munmap(fiber->mapping, fiber->mapping_size);
    delete fiber;
}

bool convert_fiber_to_thread()
{
    ThreadFibers& thread = thread_fibers;
    if (thread.current == nullptr || thread.current != thread.own)
        return false;
    delete thread.own;
    thread.own = nullptr;
    thread.current = nullptr;
    remove_alternate_signal_stack(thread.alternate_stack);
    thread.alternate_stack = nullptr;
    return true;
}

bool is_fiber_guard_address(const void* address)
{
    const Fiber* fiber = thread_fibers.current;
    if (fiber == nullptr || fiber->thread_own)
        return false;
    const auto* byte = static_cast<const std::byte*>(address);
    return byte >= fiber->mapping && byte < fiber->mapping + fiber->guard_size;
}

} // namespace qorn::host
