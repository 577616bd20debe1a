#pragma once
// The report of a host arithmetic fault. Guest code can unmask floating-point exceptions in
// its x87 control word or MXCSR; the host instruction that then meets one faults, and nothing
// can resume there. Installed at start-up, the report names the fault on standard error as one
// JSON "error" line and ends the process with exit code 1.
namespace qorn::host {

void install_arithmetic_fault_report();

} // namespace qorn::host
