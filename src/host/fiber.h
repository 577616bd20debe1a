#pragma once
// Fibers: stackful contexts of one host thread that hand control to each other explicitly.
//
// A thread first becomes a fiber itself (its own stack is that first fiber), then creates
// fibers with their own stacks and switches between them. A switch saves the callee-saved
// registers and the stack pointer and makes no system call. A fiber made with floating-point
// switching keeps its own MXCSR and x87 control word: they are saved when it switches away
// and loaded again when it is switched to. A new fiber starts with the host's defaults
// (MXCSR 0x1F80, x87 control word 0x037F); one without floating-point switching simply
// runs with whatever state the fiber before it left. The x87 registers and the vector
// registers are not kept: across a call the ABI leaves them to the caller.
//
// Rules for the code that runs on fibers:
// - A fiber runs only on the thread that created it; fibers never move between threads.
// - An exception never crosses a fiber. The C++ runtime keeps the exceptions being handled
//   and the count of exceptions in flight per thread, shared by every fiber of the thread,
//   so a switch inside a catch block or from a destructor run by unwinding would mix up
//   those records. Leave every handler first (record what is needed), then switch. A switch
//   made while an exception is being handled or is in flight ends the process with a report.
// - An exception that escapes a fiber's entry, and an entry that returns, end the process
//   with a report: a fiber ends by switching away for good and is then deleted.
// - A fiber's stack sits above guard pages. Overflowing it ends the process with a report
//   ("host stack overflow in a fiber") from a fault handler on an alternate signal stack,
//   which the thread gets when it becomes a fiber. Faults that are not a fiber's stack
//   overflow go on to the handler installed before.
#include <cstddef>

namespace qorn::host {

class Fiber;

// A fiber's start routine; it runs on the fiber's own stack and must never return.
using FiberEntry = void (*)(void* argument);

enum class FloatSwitching : bool { off, on };

// Stack reserved for a fiber when the caller names none: address space only, the pages are
// committed by the host as the stack grows into them.
inline constexpr std::size_t default_fiber_stack_reserve = 8 * 1024 * 1024;

// Makes the calling thread a fiber and returns it; null when the thread already is one.
// Also gives the thread an alternate signal stack (unless it has one) and installs the
// stack-overflow report for the process.
Fiber* convert_thread_to_fiber(FloatSwitching float_switching);

// The fiber that runs on the calling thread; null when the thread is not a fiber.
Fiber* current_fiber();

// Creates a fiber that will run entry(argument) when first switched to, on a stack of
// `stack_reserve` bytes (rounded up to whole pages; 0 chooses the default). Null with errno
// set when the stack cannot be mapped or the size is impossible.
Fiber* create_fiber(FiberEntry entry, void* argument, std::size_t stack_reserve,
                    FloatSwitching float_switching);

// Runs `target` from where it last switched away (or from its entry); returns when some
// fiber switches back to the caller. The calling thread must be a fiber. Switching to the
// running fiber does nothing.
void switch_to_fiber(Fiber* target);

// Frees a fiber that is not running: its stack is unmapped as it stands, without unwinding,
// so whatever its frames own is not released. Deleting the running fiber or the thread's
// own fiber ends the process with a report.
void delete_fiber(Fiber* fiber);

// Turns the thread's own fiber back into a plain thread and removes the alternate signal
// stack that the conversion added. Fibers still alive stay valid but cannot be run until the
// thread is converted again. False when the thread is not a fiber or the running fiber is
// not the thread's own.
bool convert_fiber_to_thread();

// Whether an address lies in the guard pages of the fiber running on the calling thread.
// Async-signal-safe, for a fault handler of the process that runs before this layer's own.
bool is_fiber_guard_address(const void* address);

} // namespace qorn::host
