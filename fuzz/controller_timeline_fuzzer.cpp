// The controller timeline reader of automated runs: any input is accepted as a timeline that
// keeps the file's rules, or refused with the reader's own message.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/runner_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_controller_timeline()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_controller_timeline_input({data, size}, qorn::test::fuzz_input_file("timeline.txt"));
    return 0;
}
