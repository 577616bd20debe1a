#pragma once
// The hand-written fixture batch of the scheme tests next to the emitter: the functions of its
// text files, and the emitter's translation of the same guest code with the facts that the
// batch would hand it for each function.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "emitter/emitter.h"

namespace qorn::test::scheme_text {

// The definition of every fixture function of `file` by its name ("guest_00011000"), with the
// declaration lines that stand right before it and a one-line plain entry right after it;
// lines of comment between functions are left out.
std::map<std::string, std::string> fixture_functions(const std::string& file);

// The emitter's text of the function at `entry`, or none when the fixture text of that function
// is the batch's own refusing body of a callee that it did not translate.
std::optional<emitter::EmittedFunction> emitted_function(std::uint32_t entry);

// `text` with the disassembly after "{ // " on every instruction label line dropped.
std::string without_disassembly(const std::string& text);

} // namespace qorn::test::scheme_text
