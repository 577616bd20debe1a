#pragma once
// Seeded mutation of well-formed inputs for the tests of the readers of outside data: every
// mutant must be accepted or refused with the reader's own message. The seeds are fixed, so a
// failure reproduces.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace qorn::test {

class Mutator {
public:
    // Binary changes only, or also the insertions, removals and digit changes that text
    // formats need.
    enum class Changes { binary, binary_and_text };

    explicit Mutator(std::uint32_t seed, Changes changes = Changes::binary) : random_(seed), changes_(changes) {}

    std::size_t below(std::size_t limit) { return limit == 0 ? 0 : random_() % limit; }
    std::uint32_t value(std::uint32_t near);
    // One to four changes of the input, biased towards the fields at `hot` offsets.
    void mutate(std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& hot = {});
    // One to four insertions of a token, or replacements of a few bytes by one, for text
    // formats whose meaning sits in separators and keywords.
    void splice(std::vector<std::uint8_t>& bytes, const std::vector<std::string>& tokens);

private:
    void change_once(std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& hot);

    std::mt19937 random_;
    Changes changes_;
};

// The check of one input: "" when accepted, the refusal's text otherwise; a ParserInputFault
// (support/parser_inputs.h) for anything else. The file is where a reader that takes paths
// finds the input.
using InputCheck = std::function<std::string(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)>;

// Runs `count` mutants of `seed`; returns how often each outcome ("" for accepted) came up.
// With `tokens`, half the mutants are splices of them. A fault fails the test and keeps its
// mutant beside the test's folder.
std::map<std::string, int> run_mutants(const std::vector<std::uint8_t>& seed, const std::vector<std::size_t>& hot,
                                       int count, std::uint32_t random_seed, const InputCheck& check,
                                       const std::vector<std::string>& tokens = {});

// The outcomes one per line, for failure messages.
std::string describe(const std::map<std::string, int>& outcomes);

} // namespace qorn::test
