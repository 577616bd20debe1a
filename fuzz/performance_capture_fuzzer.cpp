// Any file is read as a performance recording and reported, or refused with the reader's
// own message; a fault of the harness (support/diagnostics_inputs.h) escapes and ends the run
// as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/diagnostics_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_performance_capture()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_performance_capture_input({data, size}, qorn::test::fuzz_input_file("performance.bin"));
    return 0;
}
