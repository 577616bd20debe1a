/*
 * Decides by size and digest text alone; the length tests keep two empty digests from comparing as
 * equal.
 */
#include "knowledge/target_knowledge.h"

namespace qorn {

bool matches_target_identity(const TargetIdentity& identity, std::uint64_t file_size, std::string_view sha256)
{
    return identity.file_size.has_value() && *identity.file_size == file_size &&
           identity.file_sha256.size() == 64 && sha256.size() == 64 && sha256 == identity.file_sha256;
}

} // namespace qorn
