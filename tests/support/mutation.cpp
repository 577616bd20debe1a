#include "support/mutation.h"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "support/parser_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

constexpr std::uint32_t interesting_values[] = {
    0,          1,          2,          3,          4,          0x7F,       0x80,       0xFF,
    0x100,      0x177,      0x178,      0x1FF,      0x200,      0x7FF,      0x800,      0xFFF,
    0x1000,     0xFFFF,     0x10000,    0x100000,   0x100001,   0x4000000,  0x8000000,  0x8000001,
    0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFF0, 0xFFFFFFFC, 0xFFFFFFFE, 0xFFFFFFFF,
};

// Bytes that separate or quote the fields of the text formats.
constexpr std::uint8_t text_bytes[] = {'\n', '\r', '\t', ' ', '#', '"', '\\', ',', ':', ';', '[', ']',
                                       '{',  '}',  '0',  '9', 'x', 'h', '-', '.', 0,   0xFF, 0x80};

} // namespace

std::uint32_t Mutator::value(std::uint32_t near)
{
    switch (below(5)) {
    case 0: return interesting_values[below(std::size(interesting_values))];
    case 1: return near + static_cast<std::uint32_t>(below(9)) - 4;
    // Small numbers: counts, name lengths and node links (in 4-byte units).
    case 4: return static_cast<std::uint32_t>(below(64));
    case 2: return near ^ (1u << below(32));
    default: return static_cast<std::uint32_t>(random_());
    }
}

void Mutator::mutate(std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& hot)
{
    const std::size_t changes = 1 + below(4);
    for (std::size_t i = 0; i < changes && !bytes.empty(); ++i)
        change_once(bytes, hot);
}

void Mutator::change_once(std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& hot)
{
    const bool text = changes_ == Changes::binary_and_text;
    const std::size_t kind = below(text ? 13 : 10);
    switch (text || kind < 9 ? kind : 12) {
    case 0:
    case 1:
    case 2:
    case 3: {
        const std::size_t at = hot.empty() || below(4) == 0 ? below(bytes.size() - 3) : hot[below(hot.size())];
        if (at + 4 > bytes.size())
            break;
        std::uint32_t old = 0;
        for (int b = 0; b < 4; ++b)
            old |= std::uint32_t{bytes[at + b]} << (8 * b);
        const std::uint32_t replacement = value(old);
        for (int b = 0; b < 4; ++b)
            bytes[at + b] = static_cast<std::uint8_t>(replacement >> (8 * b));
        break;
    }
    case 4: {
        const std::size_t at = hot.empty() ? below(bytes.size()) : hot[below(hot.size())] + below(4);
        if (at + 2 <= bytes.size()) {
            const std::uint32_t replacement = value(bytes[at] | bytes[at + 1] << 8);
            bytes[at] = static_cast<std::uint8_t>(replacement);
            bytes[at + 1] = static_cast<std::uint8_t>(replacement >> 8);
        }
        break;
    }
    case 5:
    case 6: bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8)); break;
    case 7: {
        // A letter's case or a low bit near a field: names that become equal.
        const std::size_t at = hot.empty() ? below(bytes.size()) : hot[below(hot.size())] + below(24);
        if (at < bytes.size())
            bytes[at] ^= below(2) == 0 ? 0x20 : static_cast<std::uint8_t>(1u << below(3));
        break;
    }
    case 8: {
        const std::size_t from = below(bytes.size()), to = below(bytes.size());
        const std::size_t length = std::min({below(64) + 1, bytes.size() - from, bytes.size() - to});
        std::copy_n(bytes.begin() + from, length, bytes.begin() + to);
        break;
    }
    case 9: {
        // A separator or quote of the text formats, inserted or written over a byte.
        const std::uint8_t byte = text_bytes[below(std::size(text_bytes))];
        const std::size_t at = below(bytes.size() + 1);
        if (below(2) == 0 && at < bytes.size())
            bytes[at] = byte;
        else
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), byte);
        break;
    }
    case 10: {
        // A run of bytes taken out, or repeated in place (a line, a field, a record).
        const std::size_t from = below(bytes.size());
        const std::size_t length = std::min(below(96) + 1, bytes.size() - from);
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(from);
        if (below(2) == 0) {
            bytes.erase(first, first + static_cast<std::ptrdiff_t>(length));
        } else {
            const std::vector<std::uint8_t> run(first, first + static_cast<std::ptrdiff_t>(length));
            bytes.insert(first, run.begin(), run.end());
        }
        break;
    }
    case 11: {
        // A decimal or hexadecimal digit changed: numbers of text formats.
        std::vector<std::size_t> digits;
        for (std::size_t at = 0; at < bytes.size(); ++at)
            if ((bytes[at] >= '0' && bytes[at] <= '9') || (bytes[at] >= 'A' && bytes[at] <= 'F'))
                digits.push_back(at);
        if (!digits.empty())
            bytes[digits[below(digits.size())]] = "0123456789ABCDEFf"[below(17)];
        break;
    }
    default: bytes.resize(below(bytes.size() + 1)); break;
    }
}

void Mutator::splice(std::vector<std::uint8_t>& bytes, const std::vector<std::string>& tokens)
{
    const std::size_t changes = 1 + below(4);
    for (std::size_t i = 0; i < changes && !tokens.empty(); ++i) {
        const std::string& token = tokens[below(tokens.size())];
        const std::size_t at = below(bytes.size() + 1);
        const std::size_t replaced = below(2) == 0 ? 0 : std::min(below(8), bytes.size() - at);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + replaced));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), token.begin(), token.end());
    }
}

std::map<std::string, int> run_mutants(const std::vector<std::uint8_t>& seed, const std::vector<std::size_t>& hot,
                                       int count, std::uint32_t random_seed, const InputCheck& check,
                                       const std::vector<std::string>& tokens)
{
    TempDirectory folder;
    const std::filesystem::path file = folder / "mutant.bin";
    Mutator mutator(random_seed);
    std::map<std::string, int> outcomes;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> mutant = seed;
        if (!tokens.empty() && mutator.below(2) == 0)
            mutator.splice(mutant, tokens);
        else
            mutator.mutate(mutant, hot);
        try {
            std::string outcome = check(mutant, file);
            // Parameterised messages count once per kind.
            outcome.resize(std::min({outcome.find(": "), outcome.find(" 0x"), outcome.size()}));
            ++outcomes[outcome];
        } catch (const ParserInputFault& fault) {
            // Kept outside the test's folder, so that the input can be replayed.
            const std::filesystem::path kept = folder.path().parent_path()
                / ("qorn-mutant-" + std::to_string(random_seed) + "-" + std::to_string(i));
            write_file(kept, mutant);
            ADD_FAILURE() << "mutant " << i << " (kept as " << kept.string() << "): " << fault.what();
            return outcomes;
        }
    }
    return outcomes;
}

std::string describe(const std::map<std::string, int>& outcomes)
{
    std::string text;
    for (const auto& [outcome, count] : outcomes)
        text += (outcome.empty() ? "accepted" : outcome) + ": " + std::to_string(count) + "\n";
    return text;
}

} // namespace qorn::test
