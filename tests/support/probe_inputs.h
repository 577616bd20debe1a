#pragma once
// Drives the processor probe's readers of outside input (its recipe and the virtual snapshot
// of a capture) with one arbitrary input, for the seeded mutation tests and the fuzzers. A
// recipe passes when its run yields a well-formed report whose failure, if any, carries one
// of the probe's own messages; a snapshot passes when it is read with every region in its
// bounds and mapped, or refused with one of the reader's own messages. Anything else throws
// ParserInputFault (support/parser_inputs.h).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

// The recipe is written to `file`; relative asset paths are taken from its folder. Returns
// "" for a passed run, else the run's error text.
std::string check_probe_recipe_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);
// A recipe of every command, whose asset "asset.bin" the check writes beside the recipe.
std::vector<std::uint8_t> seed_probe_recipe();

std::string check_virtual_snapshot_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);
// A snapshot of two regions.
std::vector<std::uint8_t> seed_virtual_snapshot();

} // namespace qorn::test
