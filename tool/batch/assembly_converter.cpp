/*
 * Turns macro-assembler text into GNU assembler text in one forward pass. convert_helper_assembly
 * cuts the input into lines and hands each to one Converter, which appends the translation to
 * `out` and carries the state between lines: whether .code was seen, which procedure is open and
 * whether END was reached. The free functions work on views of the input and handle words, numbers
 * and comments. A line that cannot be translated throws LineError, which ends the conversion, so
 * no partial output is returned.
 */
#include "batch/assembly_converter.h"

#include <cctype>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace qorn {

namespace {

bool is_word_character(char c) {
    // The cast matters: std::isalnum has undefined behaviour for a negative value, which a plain
    // char above 0x7F can be.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool is_identifier(std::string_view text) {
    // A leading digit sets a number apart from a name, so "0D9h" is refused here although all its
    // characters are word characters.
    if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front())) != 0) return false;
    for (const char c : text)
        if (!is_word_character(c)) return false;
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Splits at the first run of blanks.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0) ++end;
    // For a single word the second part is empty, which the rest.empty() and tail.empty() tests in
    // Converter::line rely on.
    return {text.substr(0, end), trim(text.substr(end))};
}

// Carries a message without a line number, which the throwing code does not know;
// convert_helper_assembly catches this type and adds it.
class LineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A number as the macro assembler writes it: decimal digits, or hexadecimal digits with a
// leading decimal digit and a trailing "h".
std::optional<unsigned long long> parse_number(std::string_view token) {
    if (token.empty() || std::isdigit(static_cast<unsigned char>(token.front())) == 0) return std::nullopt;
    // The suffix alone chooses the base: "10" is ten, "10h" is sixteen, and "0D9" fails at the D.
    const bool hexadecimal = token.back() == 'h' || token.back() == 'H';
    if (hexadecimal) token.remove_suffix(1);
    // Seventeen digits leave room for a full 64-bit value behind its leading zero, as in
    // "0FFFFFFFFFFFFFFFFh".
    if (token.empty() || token.size() > 17) return std::nullopt;
    unsigned long long value = 0;
    for (const char c : token) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                        : hexadecimal && std::isxdigit(static_cast<unsigned char>(c)) != 0
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
        if (digit < 0) return std::nullopt;
        const unsigned long long next = value * (hexadecimal ? 16U : 10U) + static_cast<unsigned>(digit);
        // Dividing back reveals a wrapped product. For "10000000000000000h" the last step has
        // value 0x1000000000000000 and next 0, and 0 / 16 differs from value.
        if (next / (hexadecimal ? 16U : 10U) != value) return std::nullopt;
        value = next;
    }
    return value;
}

// Rewrites every number of an operand list for the GNU assembler; other words stay as they are.
std::string convert_operands(std::string_view operands) {
    std::string out;
    std::size_t i = 0;
    while (i < operands.size()) {
        if (!is_word_character(operands[i])) {
            out += operands[i++];
            continue;
        }
        // Taking the whole word before testing its first character keeps the digit of a name such
        // as "xmm0" from being converted.
        std::size_t end = i;
        while (end < operands.size() && is_word_character(operands[end])) ++end;
        const std::string_view word = operands.substr(i, end - i);
        if (std::isdigit(static_cast<unsigned char>(word.front())) != 0) {
            const auto value = parse_number(word);
            if (!value) throw LineError(fmt::format("bad number \"{}\"", word));
            // The value is printed in hexadecimal whatever its source base: "[rcx+10h]" becomes
            // "[rcx+0x10]" and "10" becomes "0xA".
            out += fmt::format("0x{:X}", *value);
        } else {
            out += word;
        }
        i = end;
    }
    return out;
}

// Builds one .byte directive from a comma-separated list: "0D9h, 10" gives ".byte 0xD9,0x0A".
std::string convert_bytes(std::string_view operands) {
    if (operands.empty()) throw LineError("db without a value");
    std::vector<std::string> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = operands.find(',', start);
        const std::string_view item = trim(operands.substr(start, comma == std::string_view::npos ? comma : comma - start));
        const auto value = parse_number(item);
        // An empty item, as after a trailing comma or between two commas, has no number and is
        // refused here too.
        if (!value || *value > 0xFF) throw LineError(fmt::format("bad byte \"{}\"", item));
        values.push_back(fmt::format("0x{:02X}", *value));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::string out = "    .byte ";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "" : ",") + values[i];
    return out;
}

std::string comment(std::string_view text) {
    std::string body(trim(text));
    // A comment must not close itself early.
    for (std::size_t at = body.find("*/"); at != std::string::npos; at = body.find("*/", at)) body.replace(at, 2, "* /");
    return body.empty() ? std::string() : "/* " + body + " */";
}

struct Converter {
    std::string out;
    bool in_code = false;
    bool ended = false;
    // Empty while no procedure is open. PROC accepts identifiers alone, which are not empty, so
    // the name doubles as the flag.
    std::string open_procedure;

    void emit(std::string line, std::string_view trailing_comment) {
        const std::string note = comment(trailing_comment);
        // The two blanks separate code from its comment; a line that holds just a comment starts
        // with it.
        if (!note.empty()) line += line.empty() ? note : "  " + note;
        out += line;
        out += '\n';
    }

    void line(std::string_view raw) {
        std::string_view text = raw;
        std::string_view note;
        // The comment is cut off first, so keywords inside it have no effect on the state.
        if (const std::size_t semicolon = text.find(';'); semicolon != std::string_view::npos) {
            note = text.substr(semicolon + 1);
            text = text.substr(0, semicolon);
        }
        text = trim(text);
        if (text.empty()) {
            emit("", note);
            return;
        }
        // Placed after the empty-line case, so blank lines and comments may still follow END.
        if (ended) throw LineError("text after END");
        const auto [word, rest] = first_word(text);
        if (equals_ignoring_case(word, "option")) {
            if (!equals_ignoring_case(rest, "casemap:none")) throw LineError(fmt::format("unsupported option \"{}\"", rest));
            emit("", note); // names are case-sensitive in the GNU assembler anyway
            return;
        }
        if (equals_ignoring_case(word, ".code") && rest.empty()) {
            in_code = true;
            emit("    .text", note);
            return;
        }
        if (equals_ignoring_case(word, "END") && rest.empty()) {
            if (!open_procedure.empty()) throw LineError(fmt::format("procedure {} has no ENDP", open_procedure));
            ended = true;
            emit("", note);
            return;
        }
        // PROC and ENDP come after the name they belong to, so the second word has to be looked at
        // before the line can pass for an instruction.
        const auto [second, tail] = first_word(rest);
        if (equals_ignoring_case(second, "PROC")) {
            if (!tail.empty()) throw LineError("unsupported procedure attributes");
            if (!is_identifier(word)) throw LineError(fmt::format("bad procedure name \"{}\"", word));
            if (!in_code) throw LineError("procedure outside .code");
            // Procedures do not nest: a second PROC before the ENDP of the first is an error that
            // names the first.
            if (!open_procedure.empty()) throw LineError(fmt::format("procedure {} has no ENDP", open_procedure));
            open_procedure = std::string(word);
            // The label comes last of the three output lines, so the source comment lands beside
            // it.
            emit(fmt::format("    .globl {0}\n    .type {0}, @function\n{0}:", word), note);
            return;
        }
        if (equals_ignoring_case(second, "ENDP")) {
            // The names are compared with their case, unlike the keywords. Since `word` is not
            // empty here, an ENDP with no open procedure fails this test as well.
            if (!tail.empty() || word != open_procedure)
                throw LineError(fmt::format("ENDP of {} does not close the open procedure", word));
            open_procedure.clear();
            // The size is the current position minus the procedure's label, so this has to follow
            // the last instruction of the body.
            emit(fmt::format("    .size {0}, .-{0}", word), note);
            return;
        }
        // What reaches this point is data or an instruction, and both must belong to a procedure.
        if (open_procedure.empty()) throw LineError(fmt::format("\"{}\" outside a procedure", text));
        if (equals_ignoring_case(word, "db")) {
            emit(convert_bytes(rest), note);
            return;
        }
        // The converted line keeps every other character of the operands: a comment opened
        // there would hide the lines after it from the GNU assembler.
        if (!is_identifier(word) || rest.find("/*") != std::string_view::npos || rest.find("*/") != std::string_view::npos)
            throw LineError(fmt::format("unsupported line \"{}\"", text));
        emit(rest.empty() ? fmt::format("    {}", word) : fmt::format("    {} {}", word, convert_operands(rest)), note);
    }
};

} // namespace

std::string convert_helper_assembly(std::string_view text) {
    Converter converter;
    // Has to precede the instructions, because the GNU assembler otherwise expects AT&T operand
    // order and "%" before registers.
    converter.out = "    .intel_syntax noprefix\n";
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline is still converted; `start` then passes the end of the
        // text and stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // Counts from 1 and includes blank lines, so the number in an error matches the input
        // text.
        ++number;
        try {
            converter.line(raw);
        } catch (const LineError& error) {
            throw std::runtime_error(fmt::format("Helper assembly line {}: {}", number, error.what()));
        }
        start = end + 1;
    }
    if (!converter.ended) throw std::runtime_error("Helper assembly ends without END");
    // Without this section the GNU linker may give the program an executable stack. It comes last
    // because the directive switches sections, and later code would land in the note.
    converter.out += "    .section .note.GNU-stack,\"\",@progbits\n";
    return converter.out;
}

} // namespace qorn
