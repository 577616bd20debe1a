// Any file is inspected as a performance recording by the tool and reported, or refused with
// the inspection's own message; a fault of the harness (support/performance_inspection_inputs.h)
// escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "support/performance_inspection_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_performance_inspection_input({data, size},
                                                   qorn::test::fuzz_input_file("inspected.bin"));
    return 0;
}
