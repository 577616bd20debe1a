// A frame capture's manifest and trace, read and scanned as the frame replay does before it
// replays a record: any input is accepted or refused with the readers' own messages.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/tool_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_capture_scan()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_capture_scan_input({data, size}, qorn::test::fuzz_input_file("draws.jsonl").parent_path());
    return 0;
}
