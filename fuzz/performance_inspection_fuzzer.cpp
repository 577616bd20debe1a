// Any file is inspected by the tool as a performance recording and reported, or refused with
// the inspection's own message; a fault of the harness (support/performance_inspection_inputs.h)
// escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/diagnostics_inputs.h"
#include "support/performance_inspection_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_performance_capture()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_performance_inspection_input({data, size}, qorn::test::fuzz_input_file("inspected.bin"));
    return 0;
}
