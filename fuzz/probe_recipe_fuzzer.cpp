// Any input runs as a recipe of the processor probe over a synthetic executable and its
// routines, to a report whose failure carries one of the probe's own messages; a fault of the
// harness (support/probe_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/probe_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_probe_recipe()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_probe_recipe_input({data, size}, qorn::test::fuzz_input_file("recipe.txt"));
    return 0;
}
