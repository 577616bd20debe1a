#pragma once
// `check-memory-watch [--crash]`: the runtime's hardware write watches in the tool's own
// process. An armed watch traps every write to its byte into a first-chance handler that sees
// which watch fired and what was armed, the writing thread goes on behind the write, and a
// released watch stays silent. With `crash` a watch hit that nobody takes ends the process
// (without a core file), and no report is made.
#include <cstdint>
#include <string>

#include "host/fault_handler.h"

namespace qorn::checks {

std::string run_memory_watch_check(bool crash);

// The check's handler: counts a hit of watch 0 or 1 while the two watched bytes are the ones
// armed on the faulting thread, and lets the thread go on; anything else is passed on.
bool memory_watch_check_handler(const host::FaultContext& fault);
// Hits the handler has counted since the check last started.
std::uint32_t memory_watch_check_hits();

} // namespace qorn::checks
