// Any input runs as a recipe of the processor probe over a synthetic executable and its
// routines, to a report whose failure carries one of the probe's own messages; a fault of the
// harness (support/probe_inputs.h) escapes and ends the run as a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input_file.h"
#include "fuzz_target.h"
#include "support/probe_inputs.h"

std::vector<std::vector<std::uint8_t>> qorn::fuzz::seed_inputs()
{
    using namespace std::string_view_literals;
    // Asset names holding NULs: the first once loaded asset.bin, the name before its NUL, and
    // the refusal of the second, which is no UTF-8 either, was once cut at its first NUL.
    constexpr std::string_view nul_in_name = "load 0x00200000 \"asset.bin\0more\"\n"sv;
    constexpr std::string_view nul_in_invalid_name =
        "# every command once0000 4\n"
        "load 0x00200000 \"as-unti\x94\xDB" "5x000110\0\0\0\0\0\0\0\0\0\0\0\0"
        "20\"0x00N4qorn9GuestTrapE0000#0reset11e d01xa8200000 2\xEE"sv;
    // An empty name, which names the recipe's folder.
    constexpr std::string_view empty_name = "load 0x00200000 \"\"\n"sv;
    return {test::seed_probe_recipe(), {nul_in_name.begin(), nul_in_name.end()},
            {nul_in_invalid_name.begin(), nul_in_invalid_name.end()}, {empty_name.begin(), empty_name.end()}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qorn::test::check_probe_recipe_input({data, size}, qorn::test::fuzz_input_file("recipe.txt"));
    return 0;
}
