#pragma once
// Drives the readers of outside files (the executable, the disc image and the sound bank on
// the disc) with one arbitrary input, the way the system uses them, for the seeded mutation
// tests and the fuzzers; the checks of every other reader's refusals are shared from here.
//
// An input passes when the reader accepts it, or refuses it with one of its own messages.
// A refusal "Read outside file: offset {}, size {}" must name a range that really leaves
// the file. Anything else (another exception, another message, an inconsistency between
// what the reader listed and what it then finds or reads) throws ParserInputFault.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/xbe_builder.h"
#include "support/xiso_builder.h"

namespace qorn::test {

struct ParserInputFault : std::logic_error {
    using std::logic_error::logic_error;
};

// The message of an exception that a reader threw as its refusal: a std::runtime_error
// that is no system error. A ParserInputFault is thrown on, anything else becomes one.
std::string refusal_text(const std::exception& error);

// The same, and the message must be one of `exact` or one of `prefixes` followed by its
// detail (a number, a name, a line).
std::string expect_refusal(const std::exception& error, std::initializer_list<std::string_view> exact,
                           std::initializer_list<std::string_view> prefixes);

// Both write the input to `file` first. They return "" for an accepted input and the
// refusal's message otherwise.
//
// An accepted executable is also located (every section's backed bytes, the entry point),
// loaded as the verified target when its image is at most 16 MiB, and has each section
// loaded and unloaded through the section services.
std::string check_xbe_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// An accepted image is walked: every directory listed (at most 256), every listed entry
// found again by its path and its name as the tool lists it read back as its bytes, the
// first and last bytes of every file read, and "default.xbe" verified against its own
// identity.
std::string check_disc_image_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file);

// The bank is read from memory. An accepted bank must give the three recordings at their
// lengths; a read outside the bank, which the reader must have refused itself, is a fault.
std::string check_sound_bank_input(std::span<const std::uint8_t> bytes);

// The inputs that the mutations start from: an executable with several sections (one
// not preloaded, one with an unbacked tail, shared-page counters), kernel imports, TLS with
// callbacks; a disc image with nested directories, names in mixed case, one that is not
// UTF-8, and default.xbe.
BuiltXbe seed_xbe();
BuiltXiso seed_disc_image();
// The game's sound bank with its three rolling recordings.
std::vector<std::uint8_t> seed_sound_bank();

} // namespace qorn::test
