// Any input is read as the virtual snapshot of a capture that the processor probe runs on, or
// refused with the probe's own message; a fault of the harness (support/probe_inputs.h)
// escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/probe_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_virtual_snapshot()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_virtual_snapshot_input({data, size}, qorn::test::fuzz_input_file("virtual-memory.bin"));
    return 0;
}
