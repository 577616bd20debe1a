// The target knowledge file, read by the build step that turns it into C++: any input is refused
// with the step's own message or becomes text in which nothing of the file is code.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/tool_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_target_knowledge(), test::seed_target_knowledge_with_proofs()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_target_knowledge_input({data, size}, qorn::test::fuzz_input_file("knowledge.json").parent_path());
    return 0;
}
