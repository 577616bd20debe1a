// The tool's body emitter behind the batch's seam.
#include <memory>

#include "batch/batch.h"
#include "emitter/emitter.h"
#include "emitter/flow.h"
#include "patches/emitter_patches.h"

namespace qorn::batch {

BodyEmitter tool_body_emitter(const TargetKnowledge& knowledge)
{
    // The site patches of the target; functions are emitted one at a time, as the patch
    // table's adapter requires.
    auto patches = std::make_shared<patches::TableSitePatches>(knowledge.patches);
    const auto facts = [&knowledge, patches](const recovery::RecoveredFunction& function,
                                             const emitter::CalleeLookup& callees) {
        return emitter::function_facts(function, knowledge, *patches, callees);
    };
    const auto emit = [&knowledge, patches](const recovery::RecoveredFunction& function,
                                            const emitter::CalleeLookup& callees) {
        emitter::EmittedFunction emitted = emitter::emit_function(function, knowledge, *patches, callees);
        EmittedFunction result;
        result.declarations = emitted.text.substr(0, emitted.declared);
        result.body = emitted.text.substr(emitted.declared);
        for (emitter::EmitIssue& issue : emitted.issues)
            result.issues.push_back({issue.address, std::move(issue.bytes), std::move(issue.instruction), issue.error,
                                     issue.error});
        result.helper_procedures = std::move(emitted.helper_procedures);
        result.floating_point = emitted.uses_floating_point;
        result.native_platform_api = std::move(emitted.native_api);
        for (emitter::TimingSite& site : emitted.timing_sites)
            result.timing_records.push_back({site.address, std::move(site.text)});
        result.timing_entry = std::move(emitted.timing_entry);
        return result;
    };
    const auto takes = [&knowledge, patches](const recovery::RecoveredFunction& function,
                                             const emitter::CalleeLookup& callees, std::uint32_t returned) {
        return emitter::direct_entries_taken(function, knowledge, *patches, callees, returned);
    };
    return BodyEmitter(emit, facts, takes);
}

} // namespace qorn::batch
