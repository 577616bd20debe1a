// The setup's payload cabinet, unpacked against the sample payload's manifest: any bytes are
// unpacked or refused with the reader's own message, and an accepted cabinet leaves exactly
// the announced files.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/setup_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_payload_cabinet()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_payload_cabinet_input({data, size});
    return 0;
}
