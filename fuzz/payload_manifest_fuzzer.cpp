// The setup's payload manifest: any text is read or refused with the reader's own message,
// and an accepted one names only paths that its entry rules accept again.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/setup_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_payload_manifest()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_payload_manifest_input({data, size});
    return 0;
}
