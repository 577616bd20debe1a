// The disc image reader: any input is accepted or refused with the reader's own message.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/parser_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_disc_image().bytes};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_disc_image_input({data, size}, qorn::test::fuzz_input_file("input.iso"));
    return 0;
}
