#include "knowledge/target_knowledge.h"

namespace qorn {
namespace {

#include "supported_target_knowledge.inc"

} // namespace

const TargetKnowledge& builtin_target_knowledge() {
    static const TargetKnowledge knowledge = [] {
        TargetKnowledge built = generated_target_knowledge();
        built.recovery = builtin_recovery_tables();
        return built;
    }();
    return knowledge;
}

bool matches_target_identity(const TargetIdentity& identity, std::uint64_t file_size,
                             std::string_view sha256) {
    return identity.file_size.has_value() && *identity.file_size == file_size &&
           identity.file_sha256.size() == 64 && sha256.size() == 64 &&
           sha256 == identity.file_sha256;
}

} // namespace qorn
