// The game's sound bank on the disc: any input is accepted or refused with the bank reader's
// own message.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/parser_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_sound_bank()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_sound_bank_input({data, size});
    return 0;
}
