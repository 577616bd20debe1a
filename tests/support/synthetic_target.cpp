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
    // Every analysis first finds the code of each table pointer source in the executable; that
    // code is the game's, which a synthetic executable does not hold.
    knowledge.recovery.table_pointer_sources.clear();
    return knowledge;
}

} // namespace qorn::test
