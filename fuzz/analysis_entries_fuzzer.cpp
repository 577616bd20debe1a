// Any input is read as an analysis entry list or refused as a malformed number; a fault of
// the harness (support/inspection_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/inspection_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_analysis_entries()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_analysis_entries_input({data, size});
    return 0;
}
