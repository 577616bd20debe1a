// The empty batch: no game executable has been translated into this build, so the guest
// function table has no rows. A build takes a batch written by "qorn-tool batch" instead
// through QORN_BATCH (the OUTPUT.cpp it wrote) and QORN_BATCH_SHARDS.
#include "cpu.h"
namespace qorn {
namespace {
const std::array<CompiledFunction, 0> functions{{
}};
}
const std::span<const CompiledFunction> compiled_batch{functions};
}
