// The helper assembly of a batch, which the build reads back and converts for the GNU assembler:
// any input is refused with the converter's own message or becomes lines of its own forms.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/tool_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_helper_assembly()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_helper_assembly_input({data, size});
    return 0;
}
