#pragma once
// Drives the settings reader with one arbitrary file, the way the runner uses it, for the
// seeded mutation test and the fuzzer. An input passes when the reader accepts it or refuses
// it with one of its own messages, and the record is left valid either way; an accepted file
// whose paths can be saved must also come back unchanged from a save and a second read.
// Anything else throws ParserInputFault (support/parser_inputs.h).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qorn::test {

// Writes the input to `file` first. Returns ""
// for an accepted input and the refusal's message otherwise.
std::string check_settings_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// A settings file with every key, comments, CR LF endings and values at their bounds.
std::string seed_settings_text();

} // namespace qorn::test
