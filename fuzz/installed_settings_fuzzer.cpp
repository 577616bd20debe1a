// Any existing settings file is merged into an installation's settings or refused with the
// merge's own message; a fault of the harness (support/inspection_inputs.h) escapes and
// ends the run as a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/inspection_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_installed_settings()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_installed_settings_input({data, size});
    return 0;
}
