#include "support/synthetic_target.h"

#include "io/digest.h"

namespace qorn::test {

std::string sha256_text(std::span<const std::uint8_t> bytes)
{
    return hash_file_prefix(nullptr, 0, 0, false, bytes);
}

TargetKnowledge knowledge_for_executable(std::span<const std::uint8_t> executable)
{
    TargetKnowledge knowledge = builtin_target_knowledge();
    knowledge.identity.file_size = executable.size();
    knowledge.identity.file_sha256 = sha256_text(executable);
    return knowledge;
}

} // namespace qorn::test
