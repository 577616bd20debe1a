#pragma once
// Target knowledge for tests: the supported executable is whatever synthetic file the test
// says it is, and the rest of the built-in knowledge is kept.
#include <cstdint>
#include <span>
#include <string>

#include "knowledge/target_knowledge.h"

namespace qorn::test {

std::string sha256_text(std::span<const std::uint8_t> bytes);

// The built-in knowledge with the identity of `executable` in place of the release's, and
// without the table pointer sources, which name code that only the release holds.
TargetKnowledge knowledge_for_executable(std::span<const std::uint8_t> executable);

} // namespace qorn::test
