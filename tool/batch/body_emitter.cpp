// The tool's body emitter behind the batch's seam.
#include <stdexcept>

#include "batch/batch.h"

namespace qorn::batch {

BodyEmitter tool_body_emitter(const TargetKnowledge&)
{
    return [](const recovery::RecoveredFunction&) -> EmittedFunction {
        throw std::runtime_error("Not built yet: source emitter");
    };
}

} // namespace qorn::batch
