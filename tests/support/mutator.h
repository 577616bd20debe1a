#pragma once
// Seeded mutations of well-formed inputs, for the mutation tests of the readers of outside
// input: the same seed gives the same mutants, so that a failure reproduces.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qorn::test {

class Mutator {
public:
    // Binary changes only, or also the insertions, removals and digit changes that text
    // formats need.
    enum class Changes { binary, binary_and_text };

    explicit Mutator(std::uint32_t seed, Changes changes = Changes::binary) : random_(seed), changes_(changes) {}

    std::size_t below(std::size_t limit) { return limit == 0 ? 0 : random_() % limit; }

    // A value for a 32-bit field that held `near`: boundaries, neighbours, single bit flips,
    // small counts and anything at all.
    std::uint32_t value(std::uint32_t near);

    // One to four changes of the input, biased towards the fields at `hot` offsets.
    void mutate(std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& hot = {});

private:
    void change_once(std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& hot);

    std::mt19937 random_;
    Changes changes_;
};

} // namespace qorn::test
