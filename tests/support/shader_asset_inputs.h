#pragma once
// The game's shader asset files (".xvu") for tests: the bytes of an asset holding a
// program, the seeds that mutations start from, and the check that the seeded mutation test
// and the fuzzer apply to any input.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shaders/offline_compiler.h"

namespace qorn::test {

// The header (version, slot count) and then slots 0 to slot_count - 1 of the program.
std::vector<std::uint8_t> shader_asset_bytes(const shaders::OfflineProgram& program, std::uint32_t slot_count,
                                             std::uint16_t version = 0x2078);

// Programs the translator accepts: each slot i but the last moves input inputs[i] into a
// temporary, and the last, final, moves input `position` to the position.
shaders::OfflineProgram moving_program(const std::vector<std::uint32_t>& inputs, std::uint32_t position = 0);

// Assets of a few slots, one of them with a final slot before its last.
std::vector<std::vector<std::uint8_t>> seed_shader_assets();

// Writes the input to `file` and reads it as an asset: returns "" when it is accepted and
// its program translates, and the message otherwise, which must be the reader's own or the
// translator's. Any other outcome throws ParserInputFault (support/parser_inputs.h).
std::string check_shader_asset_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

} // namespace qorn::test
