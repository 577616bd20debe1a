// Any file is read as the upscaler's checkpoint archive (under its own size and digest) or
// refused with the archive reader's own message; a fault of the harness
// (support/upscaler_archive.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/upscaler_archive.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_upscaler_checkpoints().at(1)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_upscaler_checkpoint_input({data, size}, qorn::test::fuzz_input_file("input.pth"));
    return 0;
}
