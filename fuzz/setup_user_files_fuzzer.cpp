// The files of the user's that the setup reads (its launcher, its uninstall registration, the
// desktop's folder list and an installation's settings): any bytes are read, or the image
// lookup refuses a disc value that is no UTF-8, and nothing taken breaks its reader's promise.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "support/setup_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return qorn::test::seed_setup_user_files();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_setup_user_file_input({data, size});
    return 0;
}
