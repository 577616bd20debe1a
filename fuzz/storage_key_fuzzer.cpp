// The storage key of the save storage, read when a kernel state is built: any key file is
// accepted or refused with the state's own message.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/storage_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_storage_key()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_storage_key_input({data, size});
    return 0;
}
