// Any stream from the desktop client is handled or ends the connection, alike in pieces and
// whole; a fault of the harness (support/discord_frame_inputs.h) escapes and ends the run as
// a finding.
#include <cstddef>
#include <cstdint>

#include "support/discord_frame_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_discord_frames_input({data, size});
    return 0;
}
