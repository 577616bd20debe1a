// Any input is read as the runner wrote it, or refused with the reader's own message; a
// fault of the harness (support/diagnostics_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/diagnostics_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_virtual_memory()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_virtual_memory_input({data, size}, qorn::test::fuzz_input_file("virtual_memory.bin"));
    return 0;
}
