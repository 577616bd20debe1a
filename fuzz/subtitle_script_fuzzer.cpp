// Any input is read as a subtitle script or refused with the parser's own message; a fault
// of the harness (support/inspection_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/inspection_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_subtitle_script()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_subtitle_script_input({data, size});
    return 0;
}
