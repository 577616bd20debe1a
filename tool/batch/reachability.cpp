// The functions that the game itself can reach from its real entry points, and whether
// that program is wholly translated; the indirect sites outside it become dormant.
#include <algorithm>

#include "batch/batch_state.h"

namespace qorn::batch {

// Breadth-first walk over direct calls and static callback targets from the roots. It must run
// before the report is written, because a closed result moves sites out of state.sites, which the
// report counts.
void close_game_reachability(BatchState& state)
{
    Reachability& reach = state.reachability;
    reach.roots.insert(state.executable.entry_point);
    reach.roots.insert(state.knowledge.batch.native_roots.begin(), state.knowledge.batch.native_roots.end());
    if (state.executable.tls)
        reach.roots.insert(state.executable.tls->callbacks.begin(), state.executable.tls->callbacks.end());
    for (const auto& [entry, record] : state.functions) {
        reach.roots.insert(record.static_callback_targets.begin(), record.static_callback_targets.end());
        if (!record.native_platform_api.empty())
            reach.roots.insert(entry);
    }

    std::deque<std::uint32_t> queue(reach.roots.begin(), reach.roots.end());
    while (!queue.empty()) {
        const std::uint32_t address = queue.front();
        queue.pop_front();
        // Marking an address before its lookup ends call cycles and skips duplicates; an address
        // with no record thus stands in both reachable_functions and missing_entries.
        if (!reach.reachable_functions.insert(address).second)
            continue;
        const auto found = state.functions.find(address);
        if (found == state.functions.end()) {
            reach.missing_entries.insert(address);
            continue;
        }
        const FunctionRecord& record = found->second;
        reach.reachable_unresolved_sites.insert(record.unresolved_indirect_sites.begin(),
                                                record.unresolved_indirect_sites.end());
        queue.insert(queue.end(), record.calls.begin(), record.calls.end());
        queue.insert(queue.end(), record.static_callback_targets.begin(), record.static_callback_targets.end());
    }

    // Being compiled is demanded of each discovered function, reachable or not, while unresolved
    // sites and missing entries count only when reached.
    reach.closed = state.work.empty() && state.executable.non_kernel_imports == 0 && reach.missing_entries.empty() &&
                   reach.reachable_unresolved_sites.empty() &&
                   std::all_of(state.functions.begin(), state.functions.end(),
                               [](const auto& entry) { return entry.second.compiled; });
    // While the program is open, an unreached site might still be needed, so none is set aside.
    if (!reach.closed)
        return;
    for (auto site = state.sites.begin(); site != state.sites.end();) {
        // One reachable owner keeps a site active: with owners 0x100 and 0x200 and only 0x200
        // reached, it stays. A site without owners becomes dormant.
        const bool reachable = std::any_of(site->second.owners.begin(), site->second.owners.end(),
                                           [&](std::uint32_t owner) { return reach.reachable_functions.contains(owner); });
        if (reachable) {
            ++site;
            continue;
        }
        reach.dormant_sites.insert_or_assign(site->first, site->second);
        site = state.sites.erase(site);
    }
}

} // namespace qorn::batch
