#pragma once
// The bytes of the supported executable that could point into a guest address range: every
// byte position of the headers and sections tried as a 32-bit literal and, in code, as a
// relative branch. Candidates only: the report says that they must still be confirmed
// against instruction boundaries and real pointer use.
#include <cstdint>
#include <string>

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::inspection {

// "qorn-references-v1" for targets in [first, end), at most 65536 bytes wide; at most 4096
// candidates, more fail the search.
std::string run_references_command(const Xbe& xbe, std::uint32_t first, std::uint32_t end,
                                   const TargetKnowledge& knowledge);

} // namespace qorn::inspection
