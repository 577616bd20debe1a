// A record line of a frame capture's trace, read in place as the frame replay reads it: any
// input is accepted or refused with the reader's own message.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/tool_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_capture_record()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_capture_record_input({data, size}, qorn::test::fuzz_input_file("record.jsonl").parent_path());
    return 0;
}
