#pragma once
// Result codes of the GPU layer. They keep the values the renderer's messages print
// ("{} failed: 0x{:08X}"); negative values (as signed 32-bit) are failures.
#include <cstdint>

namespace qorn::host::gpu {

using Result = std::uint32_t;

namespace result {
inline constexpr Result ok = 0;
inline constexpr Result not_ready = 1; // data not yet available (a query); not a failure
inline constexpr Result wait_timeout = 0x102;
inline constexpr Result occluded = 0x087A0001;
inline constexpr Result not_implemented = 0x80004001;
inline constexpr Result failure = 0x80004005;
inline constexpr Result out_of_memory = 0x8007000E;
inline constexpr Result invalid_argument = 0x80070057;
inline constexpr Result invalid_call = 0x887A0001;
inline constexpr Result unsupported = 0x887A0004;
inline constexpr Result device_removed = 0x887A0005;
inline constexpr Result was_still_drawing = 0x887A000A;
} // namespace result

constexpr bool failed(Result code) { return static_cast<std::int32_t>(code) < 0; }

} // namespace qorn::host::gpu
