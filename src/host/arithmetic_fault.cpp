#include "host/arithmetic_fault.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <signal.h>
#include <unistd.h>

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

// Async-signal-safe: fixed buffer, no allocation, one write.
void report_fault(int, siginfo_t* info, void*)
{
    char line[256];
    std::size_t length = 0;
    const auto append = [&](const char* text) {
        for (; *text != '\0' && length < sizeof(line); ++text) {
            line[length++] = *text;
        }
    };
    append("{\"type\":\"error\",\"message\":\"");
    append(fault_kind(info->si_code));
    append(" at host address 0x");
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (int shift = 60; shift >= 0 && length < sizeof(line); shift -= 4) {
        line[length++] = "0123456789ABCDEF"[(address >> shift) & 0xF];
    }
    append("\"}\n");
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
    ::_exit(1);
}

} // namespace

void install_arithmetic_fault_report()
{
    struct sigaction action {};
    action.sa_sigaction = report_fault;
    // On the alternate signal stack where one is installed: the fault may come from a guest
    // thread's fiber stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGFPE, &action, nullptr) != 0) {
        throw std::runtime_error(std::string("Could not install the arithmetic fault report: ")
                                 + std::strerror(errno));
    }
}

} // namespace qorn::host
