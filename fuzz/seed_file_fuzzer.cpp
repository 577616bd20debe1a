// The seed file of the batch command: any input is accepted or refused with the reader's own message.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/tool_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_seed_file()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_seed_file_input({data, size}, qorn::test::fuzz_input_file("seeds.txt"));
    return 0;
}
