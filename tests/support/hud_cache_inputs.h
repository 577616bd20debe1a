#pragma once
// Drives the HUD cache's file reader with one arbitrary file, for the seeded mutation test and
// the fuzzer, as a texture of the size and scale the file names would expect it: an input
// passes when it is loaded whole, or refused without the budget being asked for a file that
// is not whole. Anything else throws ParserInputFault.
#include "support/parser_inputs.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

std::string check_hud_cache_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// A networked 6 x 5 file made with the harness's weights digest.
std::vector<std::uint8_t> seed_hud_cache_file();

} // namespace qorn::test
