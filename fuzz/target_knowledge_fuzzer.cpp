// The target knowledge file, read by the build step that turns it into C++: any input is refused
// with the reader's own message on one line, or is strict JSON and becomes text in which
// nothing of the file is code.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/tool_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_target_knowledge(), test::seed_target_knowledge_with_proofs(),
            test::seed_target_knowledge_repeated_script(), test::seed_target_knowledge_short_name()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_target_knowledge_input({data, size});
    return 0;
}
