#pragma once
// Drives the tool's readers of outside text with one arbitrary input, for the seeded mutation
// tests and the fuzzers, as support/parser_inputs.h does for the executable and disc image:
// "" for an accepted input, the refusal's message otherwise, and a ParserInputFault for
// anything else (another exception, another message, an accepted input whose result breaks
// what the reader promises).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

// A seed file of the batch command, read against seed_xbe() (support/parser_inputs.h). An
// accepted file gives unique addresses, at most 65536 of them.
std::string check_seed_file_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// An instruction index of verify-analysis, compared with seed_xbe() as the supported
// executable. An accepted index gives a report of the format with as many rows counted as
// the index holds.
std::string check_instruction_index_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// A disc path as list and extract take it, with the bytes that are not UTF-8 written as ':'
// and two digits. An accepted path keeps every byte that is not such a form and no ':', and
// each of its names, listed again, reads back as the same bytes.
std::string check_disc_path_input(std::span<const std::uint8_t> bytes);

// The helper assembly of a batch, which the build converts for the GNU assembler. An accepted
// text becomes lines of the converter's own forms only: no statement or directive that the
// input did not come from, no comment left open.
std::string check_helper_assembly_input(std::span<const std::uint8_t> bytes);

// The target knowledge file, read by the build step's reader. An accepted file is strict JSON
// and becomes C++ text made of the step's own statements with plain string literals and
// numbers: nothing of the file can become code. A refusal is one line of plain text.
std::string check_target_knowledge_input(std::span<const std::uint8_t> bytes);

// One line of a frame capture's trace, read in place as the frame replay reads its records:
// members looked up, their values taken as numbers, addresses, flags, arrays and state
// blocks, and a resource file of `folder` read for the record's "data" and "size". A found
// value is exactly the text that skipping it covers, and a read resource has its size.
std::string check_capture_record_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// A capture directory made of the input: its first line is the manifest "capture.json", the
// rest the trace "draws.jsonl", read, scanned and replayed as the frame replay does, on one
// renderer that every input shares. An accepted trace has a header and the surfaces it made
// are targets of the renderer, at most 64, with at most 2048 draws; its replay leaves no frame
// open. Past the scan, the renderer's own refusals count as refusals.
std::string check_capture_scan_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// Starting inputs: a seed file with comments, "entry", numbers and a pointer table; an index
// of the seed executable's code; a helper text with procedures, bytes and instructions; the
// knowledge file of the supported release, alone and, without its dialog scripts, with proof
// rows supplied in every table and the subtitle name known.
std::vector<std::uint8_t> seed_seed_file();
std::vector<std::uint8_t> seed_instruction_index();
std::vector<std::uint8_t> seed_helper_assembly();
// A path of two folders and a file, with names that need the ':' form and one that is UTF-8.
std::vector<std::uint8_t> seed_disc_path();
std::vector<std::uint8_t> seed_target_knowledge();
std::vector<std::uint8_t> seed_target_knowledge_with_proofs();
// The same file with a second script of a name already given (in other letter case), and with
// a subtitle name of three letters: both refused.
std::vector<std::uint8_t> seed_target_knowledge_repeated_script();
std::vector<std::uint8_t> seed_target_knowledge_short_name();
// A draw record with a state block, streams, an address and a resource of 8 bytes.
std::vector<std::uint8_t> seed_capture_record();
// A manifest and a trace with settings, an interface texture, a clear, a surface write, two
// draws that join, a blit, a release, two surfaces and the footer.
std::vector<std::uint8_t> seed_capture_scan();

} // namespace qorn::test
