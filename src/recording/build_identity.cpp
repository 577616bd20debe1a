/*
 * Supplies the build's own time stamp and the supported executable's digest as plain text.
 */
#include "recording/build_identity.h"

#include "knowledge/target_knowledge.h"

namespace qorn {

std::string_view build_time_text()
{
    return __DATE__ " " __TIME__;
}

std::string_view build_target_sha256()
{
    return builtin_target_knowledge().identity.file_sha256;
}

} // namespace qorn
