// The manifest an earlier installation left in its folder, read as an update reads it: any
// text is read or refused with the reader's own message, and an accepted one lists only
// paths inside the installation.
#include <cstddef>
#include <cstdint>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/setup_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    return {test::seed_install_manifest()};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_install_manifest_input({data, size}, qorn::test::fuzz_input_file("install-manifest.txt"));
    return 0;
}
