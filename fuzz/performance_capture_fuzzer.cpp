// Any file is read as a performance recording and reported, or refused with the reader's
// own message; a fault of the harness (support/diagnostics_inputs.h) escapes and ends the run
// as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "support/diagnostics_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_performance_capture_input({data, size}, qorn::test::fuzz_input_file("performance.bin"));
    return 0;
}
