// The save storage tree, whose names and links come from the player's folder: no lookup, open,
// creation or listing ever reaches outside the storage root.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/storage_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_save_storage()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_save_storage_input({data, size});
    return 0;
}
