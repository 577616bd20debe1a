// Any stream from the desktop client is handled or ends the connection, alike in pieces and
// whole; a fault of the harness (support/discord_frame_inputs.h) escapes and ends the run as
// a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/discord_frame_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_discord_stream()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_discord_frames_input({data, size});
    return 0;
}
