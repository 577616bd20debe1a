// The image decoder: any file is decoded or refused with the decoder's own message.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/image_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_png()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_image_input({data, size}, qorn::test::fuzz_input_file("input.png"));
    return 0;
}
