#pragma once
// The report of one native boot of the game ("qorn-boot-v1") and the kernel export names
// that the reports print beside ordinals.
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/scheduler.h"

namespace qorn {

// The Xbox kernel's published export name of an ordinal; empty for every ordinal it does not
// name (also ordinals the kernel state serves).
std::string_view kernel_ordinal_name(std::uint32_t ordinal);

// Whether a run passed: no capture error, and it ended without a boundary, because the
// window closed, or because its execution diagnostic budget ran out.
bool boot_passed(const Xbox::BootResult& result);

// The report as one JSON object without a trailing line feed; `target_sha256` is the
// supported executable's digest text.
std::string write_boot_report(std::string_view target_sha256, const Xbox::BootResult& result);

} // namespace qorn
