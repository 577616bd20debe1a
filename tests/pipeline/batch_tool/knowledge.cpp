// The console tool as the pipeline test builds it: the same tool library and entry, with the
// pipeline executable as the supported target. Its size and digest were taken from the
// executable when this program was built, and so was the proof of the one register call
// that goes through a table; the game's own tables do not describe this executable, so
// nothing else is known.
#include "knowledge/target_knowledge.h"

namespace qorn {
namespace {

#include "pipeline_knowledge.inc"

} // namespace

const TargetKnowledge& builtin_target_knowledge()
{
    static const TargetKnowledge knowledge = [] {
        TargetKnowledge fixture;
        fixture.identity.title = "Pipeline fixture";
        fixture.identity.file_size = pipeline_file_size;
        fixture.identity.file_sha256 = pipeline_file_sha256;
        fixture.recovery.static_transfer_proofs = {pipeline_dispatch_proof};
        return fixture;
    }();
    return knowledge;
}

} // namespace qorn
