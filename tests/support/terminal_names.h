#pragma once
// Names from outside that a terminal would act on if a program printed them as they came
// (clear the screen, set its title, move the cursor back over the line), and a plain name of
// other letters that must reach it unchanged; with the check of what a program printed there.
#include <string>
#include <vector>

namespace qorn::test {

struct TerminalName {
    std::string what; // for the failure message
    std::string name; // the bytes given to the program
    std::string shown; // how a message on the terminal shows them
    std::string in_quotes; // how a message quotes them as a value, between its quotes
};

// Each is a file name of its own: no slash, no NUL.
const std::vector<TerminalName>& terminal_names();

// What in `output` a terminal would act on, or nothing: a byte below 0x20 other than the line
// break that ends each line, DEL, a C1 character (U+0080 to U+009F) and any byte that is not
// part of valid UTF-8 (to a terminal of 8-bit characters a lone byte 0x80 to 0x9F is C1).
std::string terminal_hazard(const std::string& output);

} // namespace qorn::test
