// The disc paths that list and extract take, with stored bytes written as list shows them:
// any input is accepted or refused with the reader's own message.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/tool_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_disc_path()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_disc_path_input({data, size});
    return 0;
}
