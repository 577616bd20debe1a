#pragma once
// Seeded mutations of well-formed inputs for the mutation tests of the readers of outside
// input: a fixed seed, so that a failure reproduces, and a bounded number of mutants.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace qorn::test {

class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    std::size_t below(std::size_t limit) { return limit == 0 ? 0 : random_() % limit; }
    // A value near `near`, or one of the values that often hit a boundary.
    std::uint32_t value(std::uint32_t near);
    // One to four changes of the input, biased towards the fields at `hot` offsets.
    void mutate(std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& hot);
    // One to four insertions of a token, or replacements of a few bytes by one, for text
    // formats whose meaning sits in separators and keywords.
    void splice(std::vector<std::uint8_t>& bytes, const std::vector<std::string>& tokens);

private:
    std::mt19937 random_;
};

// Checks one input written to `file`; returns "" for an accepted input and the refusal's
// message otherwise; throws ParserInputFault (support/parser_inputs.h) for a fault.
using InputCheck = std::function<std::string(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& file)>;

// Runs `count` mutants of `seed`; returns how often each outcome ("" for accepted) came up.
// With `tokens`, half the mutants are splices of them. The first fault fails the test and
// keeps its input beside the test's folder.
std::map<std::string, int> run_mutants(const std::vector<std::uint8_t>& seed, const std::vector<std::size_t>& hot,
                                       int count, std::uint32_t random_seed, const InputCheck& check,
                                       const std::vector<std::string>& tokens = {});

std::string describe(const std::map<std::string, int>& outcomes);

} // namespace qorn::test
