/*
 * Supplies sample names together with the texts a program should show for them, and scans printed
 * output for anything a terminal would still act on.
 */
#include "support/terminal_names.h"

#include <fmt/format.h>

#include "io/text.h"

namespace qorn::test {

const std::vector<TerminalName>& terminal_names()
{
    // The last two forms of a row differ only where the name holds a backslash, which the quoted
    // form doubles. Some literals are split because a hex escape takes every hex digit that
    // follows: unsplit, "\x9b" would swallow the 2 of "2J".
    static const std::vector<TerminalName> names = {
        {"a control sequence that clears the screen", "Tumble\x1b[2JWeed", "Tumble\\u001B[2JWeed",
         "Tumble\\u001B[2JWeed"},
        {"a title ended by BEL", "Tumble\x1b]0;PWNED\x07Weed", "Tumble\\u001B]0;PWNED\\u0007Weed",
         "Tumble\\u001B]0;PWNED\\u0007Weed"},
        {"a title ended by ESC \\", "Tumble\x1b]0;PWNED\x1b\\Weed", "Tumble\\u001B]0;PWNED\\u001B\\Weed",
         "Tumble\\u001B]0;PWNED\\u001B\\\\Weed"},
        {"a carriage return", "Tumble\rWeed", "Tumble\\rWeed", "Tumble\\rWeed"},
        {"a line break", "Tumble\nWeed", "Tumble\\nWeed", "Tumble\\nWeed"},
        {"DEL", "Tumble\x7fWeed", "Tumble\\u007FWeed", "Tumble\\u007FWeed"},
        {"U+0085", "Tumble\xc2\x85Weed", "Tumble\\u0085Weed", "Tumble\\u0085Weed"},
        {"U+009B", "Tumble\xc2\x9b" "2JWeed", "Tumble\\u009B2JWeed", "Tumble\\u009B2JWeed"},
        {"a plain name of other letters", "Caf\xc3\xa9 \xc3\xbcn\xc3\xaf" "code", "Caf\xc3\xa9 \xc3\xbcn\xc3\xaf" "code",
         "Caf\xc3\xa9 \xc3\xbcn\xc3\xaf" "code"},
    };
    return names;
}

std::string terminal_hazard(const std::string& output)
{
    // This has to come first: in valid UTF-8 a 0xC2 is followed by a continuation byte, which the
    // C1 test below relies on.
    if (!is_valid_utf8(output))
        return "a byte that is not part of valid UTF-8";
    // Positions are bytes, not characters: "Tumble" followed by C2 9B is reported as U+009B at 6.
    for (std::size_t at = 0; at < output.size(); ++at) {
        const auto byte = static_cast<unsigned char>(output[at]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F)
            return fmt::format("the byte 0x{:02X} at {}", byte, at);
        // U+0080 to U+009F are the only characters whose UTF-8 form starts with 0xC2 and goes
        // on with 0x80 to 0x9F.
        if (byte == 0xC2 && at + 1 < output.size() && static_cast<unsigned char>(output[at + 1]) <= 0x9F)
            return fmt::format("U+00{:02X} at {}", static_cast<unsigned char>(output[at + 1]), at);
    }
    return {};
}

} // namespace qorn::test
