// Any file is read as one of the game's shader assets and its program translated, or refused
// with the reader's or the translator's own message; a fault of the harness
// (support/shader_asset_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/shader_asset_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return test::seed_shader_assets();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_shader_asset_input({data, size}, qorn::test::fuzz_input_file("input.xvu"));
    return 0;
}
