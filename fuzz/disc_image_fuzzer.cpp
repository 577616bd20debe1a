// Any input is accepted or refused with the disc image reader's own message; a fault of the
// harness (support/parser_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "support/parser_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_disc_image_input({data, size}, qorn::test::fuzz_input_file("input.iso"));
    return 0;
}
