#pragma once
// Queued draws executed in batches: each batch's vertex streams planned and copied into the
// dynamic vertex buffer with one mapping, then its draws issued one by one.
#include "render/pipeline.h"

#include <span>

namespace qorn {

inline constexpr std::uint32_t draws_per_batch = 32;

// The span is consumed from the front as batches complete; after a failure it starts at the
// first draw of the failing batch.
void draw_primitives(Renderer& renderer, std::span<const DrawSubmission>& draws);

// The plan of one draw's streams within its block (offsets relative to the block).
StreamPlan plan_streams(const Renderer& renderer, const DrawSubmission& draw);

} // namespace qorn
