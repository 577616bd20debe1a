#pragma once
// Drives the readers of the inspection commands with one arbitrary input, for the seeded
// mutation tests and the fuzzers: the subtitle script parser, the merge of an existing
// settings file into an installation's settings, and the entry list of an analysis set.
// An input passes when the reader accepts it or refuses it with one of its own messages;
// anything else (another exception, another message, an accepted result that breaks the
// reader's promise) throws ParserInputFault (support/parser_inputs.h).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

// Each returns "" for an accepted input and the refusal's message otherwise; refusals that
// carry the input's text ("Invalid unsigned number: ...") are returned without it.
std::string check_subtitle_script_input(std::span<const std::uint8_t> bytes);
std::string check_installed_settings_input(std::span<const std::uint8_t> bytes);
std::string check_analysis_entries_input(std::span<const std::uint8_t> bytes);

// The inputs the mutations start from: a script of three entries with codes and line
// breaks; a settings file with game lines, other lines, an empty line and CR LF; an entry
// list with both line ends, a blank line and both number forms.
std::vector<std::uint8_t> seed_subtitle_script();
std::vector<std::uint8_t> seed_installed_settings();
std::vector<std::uint8_t> seed_analysis_entries();

} // namespace qorn::test
