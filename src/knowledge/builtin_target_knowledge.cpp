// The built-in knowledge, alone in its file: a test program that must run with a synthetic
// target links its own definition of builtin_target_knowledge, and then this file is not
// taken from the library.
#include "knowledge/target_knowledge.h"

#include <utility>

namespace qorn {
namespace {

#include "supported_target_knowledge.inc"

} // namespace

const TargetKnowledge& builtin_target_knowledge()
{
    static const TargetKnowledge knowledge = [] {
        TargetKnowledge built = generated_target_knowledge();
        const RecoveryTables supplied = std::move(built.recovery);
        built.recovery = builtin_recovery_tables();
        append_supplied_rows(built.recovery, supplied);
        built.batch = builtin_batch_tables();
        built.patches = builtin_site_patch_tables();
        built.emitter = builtin_emitter_tables();
        return built;
    }();
    return knowledge;
}

} // namespace qorn
