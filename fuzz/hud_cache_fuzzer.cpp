// Any file is loaded whole as a HUD cache file or not at all; a fault of the harness
// (support/hud_cache_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/hud_cache_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_hud_cache_file()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_hud_cache_input({data, size}, qorn::test::fuzz_input_file("input.hud"));
    return 0;
}
