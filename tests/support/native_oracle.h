#pragma once
// The native side of the pipeline comparison: runs the fixture's guest functions as an i386
// process on this machine (the native runner built in tests/pipeline) and reads back what
// each call left behind; then compares that, in one call, with the processor record and
// guest memory of the same call run as translated code.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/exceptions.h"
#include "runtime/memory.h"
#include "runtime/processor.h"
#include "support/elf32_image.h"
#include "support/pipeline_fixture.h"

namespace qorn::test {

struct NativeMemory {
    PipelineRegion region;
    std::vector<std::uint8_t> bytes;
};

struct NativeResult {
    PipelineCall call;
    bool trapped = false;
    std::uint32_t vector = 0;  // the processor exception when trapped
    std::uint32_t eip = 0;     // the return address, or where the processor reported the trap
    std::uint32_t kernel_calls = 0; // calls of the kernel imports
    GuestRegisters registers;
    std::uint32_t flags = 0;   // as the processor left them; compare under call.flags_mask
    std::array<std::uint8_t, 108> floating_image = {}; // FNSAVE layout
    std::uint32_t mxcsr = 0;
    std::array<std::array<std::uint32_t, 4>, 8> xmm = {};
    std::vector<NativeMemory> memory; // the call's report regions, in order

    // The guest address of the instruction that trapped (int3 reports the next one).
    std::uint32_t trap_address() const { return vector == 3 ? eip - 1 : eip; }
    // "function/label", for messages.
    std::string name() const { return call.function + "/" + call.label; }
};

// Whether this machine runs i386 programs; `why` receives the reason when not.
bool native_i386_available(const std::filesystem::path& runner, std::string& why);

// Runs every call in one process of the native runner; the results in the same order. The
// kernel imports behave as PipelineKernel's handlers. Throws when the runner fails or its
// output is damaged.
std::vector<NativeResult> run_native(const std::filesystem::path& runner, const Elf32Image& image,
                                     const std::vector<PipelineCall>& calls);

// Translated code of `result.call` has run on `cpu` and `memory` (after
// prepare_pipeline_call, with PipelineKernel bound for a call that uses the kernel) and
// returned, or raised `trap`. Compares the registers but those the
// call marks undefined, eip, the flags under the call's mask, the floating-point state of a
// floating call (control, status and tag words, ST0 to ST7, MXCSR, XMM0 to XMM7) and every
// reported memory region. The message lists each difference.
testing::AssertionResult compare_with_native(const NativeResult& result, const Cpu& cpu,
                                             const Memory& memory, const GuestTrap* trap = nullptr);

} // namespace qorn::test
