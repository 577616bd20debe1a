// Any input is read as a subtitle script or refused with the parser's own message; a fault
// of the harness (support/inspection_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "support/inspection_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_subtitle_script_input({data, size});
    return 0;
}
