// Any file is decoded or refused with the image decoder's own message; a fault of the
// harness (support/image_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "support/image_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_image_input({data, size}, qorn::test::fuzz_input_file("input.png"));
    return 0;
}
