#pragma once
// What every fuzz target of this folder defines besides LLVMFuzzerTestOneInput: its starting
// inputs. Each NAME_fuzzer.cpp builds twice (fuzz/CMakeLists.txt): as the libFuzzer program
// NAME_fuzzer in a fuzzing build, and in every build as NAME_fuzzer_mutation, a seeded
// mutation test of the same target that the test suite runs (fuzz/mutation_main.cpp).
//
// LLVMFuzzerTestOneInput accepts any input, refused or not, and lets a fault of the reader
// (support/parser_inputs.h: ParserInputFault, or any other exception) escape, which ends the
// run as a finding.
#include <cstdint>
#include <vector>

namespace qorn::fuzz {

std::vector<std::vector<std::uint8_t>> seed_inputs();

} // namespace qorn::fuzz
