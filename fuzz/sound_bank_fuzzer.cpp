// Any input is accepted as the game's sound bank or refused with the bank reader's own
// message; a fault of the harness (support/parser_inputs.h) escapes and ends the run as a
// finding.
#include <cstddef>
#include <cstdint>

#include "support/parser_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_sound_bank_input({data, size});
    return 0;
}
