#pragma once
// The performance recorder of runner diagnostics, which the run function owns and the kernel
// state points to. What the runtime reads of it so far: whether it is recording.
#include <cstdint>

namespace qorn {

struct PerformanceRecorder {
    // 1 while a recording runs, else 0.
    std::uint8_t capturing = 0;
};

} // namespace qorn
