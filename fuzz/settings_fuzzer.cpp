// Any settings file is read or refused with the reader's own message and leaves a valid
// record; a fault of the harness (support/settings_inputs.h) escapes and ends the run as a
// finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/settings_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    const std::string text = test::seed_settings_text();
    return {std::vector<std::uint8_t>(text.begin(), text.end())};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_settings_input({data, size}, qorn::test::fuzz_input_file("settings.cfg"));
    return 0;
}
