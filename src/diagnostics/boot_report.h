#pragma once
// The report of one native boot of the game ("qorn-boot-v1"), and the graphics side of its result.
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/kernel_names.h"
#include "kernel/scheduler.h"

namespace qorn {

// Whether a run passed: no capture error, and it ended without a boundary, because the
// window closed, or because its execution diagnostic budget ran out.
bool boot_passed(const Xbox::BootResult& result);

// The report as one JSON object without a trailing line feed; `target_sha256` is the
// supported executable's digest text.
std::string write_boot_report(std::string_view target_sha256, const Xbox::BootResult& result);

// The host's `graphics_result`: the interpreter's counters and, when the host asked for one,
// the picture as the run left it, its pending draw included, as a PNG file. A frame capture
// still pending at the stop fails. Nothing before graphics started.
void gather_graphics_result(Xbox::State& state, Xbox::BootResult& result);

} // namespace qorn
