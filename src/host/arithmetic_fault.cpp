/*
 * Turns a SIGFPE into one line of JSON on standard error and ends the process. Installation
 * registers report_fault with the fault handler; when a fault is delivered, the callback picks a
 * text from the signal code, builds the line in a stack buffer, writes it and exits.
 */
#include "host/arithmetic_fault.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "host/fault_handler.h"

namespace qorn::host {

namespace {

const char* fault_kind(int code)
{
    switch (code) {
    case FPE_INTDIV: return "Host integer division by zero";
    case FPE_INTOVF: return "Host integer overflow";
    case FPE_FLTDIV: return "Unmasked floating-point division by zero";
    case FPE_FLTOVF: return "Unmasked floating-point overflow";
    case FPE_FLTUND: return "Unmasked floating-point underflow";
    case FPE_FLTRES: return "Unmasked floating-point inexact result";
    case FPE_FLTINV: return "Unmasked invalid floating-point operation";
    case FPE_FLTSUB: return "Host subscript out of range";
    default: return "Host arithmetic fault";
    }
}

void report_fault(const FaultContext& fault)
{
    // Signal codes are numbered per signal, so fault_kind would misname a fault that is not a
    // SIGFPE.
    if (fault.signal != SIGFPE)
        return;
    // The fault can interrupt an allocation, so the line is built on the stack without touching
    // the heap.
    char line[256];
    FaultText text(line, sizeof line);
    text.append("{\"type\":\"error\",\"message\":\"");
    text.append(fault_kind(fault.code));
    text.append(" at host address 0x");
    text.append_hex(fault.fault_address, 16);
    text.append("\"}\n");
    // _exit follows because exit would run atexit handlers and flush streams, which is not allowed
    // in a signal handler.
    write_fully(STDERR_FILENO, text.data(), text.size());
    ::_exit(1);
}

} // namespace

void install_arithmetic_fault_report()
{
    // On the alternate signal stack where one is installed: the fault may come from a guest
    // thread's fiber stack.
    if (!install_fault_handler() || !add_fault_report(report_fault))
        throw std::runtime_error(std::string("Could not install the arithmetic fault report: ") + std::strerror(errno));
}

} // namespace qorn::host
