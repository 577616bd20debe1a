// The last passes over the function map before any text is generated.
#include <algorithm>

#include "batch/batch_state.h"

namespace qorn::batch {
namespace {

// Has to run before closure is worked out: it recomputes `closed` for the functions it touches,
// and the closure pass in finalise_functions can only clear that flag.
void move_dormant_sites(BatchState& state)
{
    const std::map<std::uint32_t, CallSite>& dormant = state.reachability.dormant_sites;
    for (auto& [entry, record] : state.functions) {
        for (const std::uint32_t site : record.unresolved_indirect_sites) {
            const auto found = dormant.find(site);
            if (found == dormant.end())
                continue;
            // The site is only noted here. Erasing it from the list being iterated would
            // invalidate the loop, so the removal waits until the loop is done.
            record.diagnostic_only_indirect_sites.push_back(site);
            const std::string& instruction = found->second.instruction;
            // `instruction` refers into the dormant map, not into this vector, so it stays valid
            // for the append below.
            std::erase(record.unresolved_instructions, instruction);
            record.resolved_indirect_instructions.push_back(
                open_object(instruction) + ",\"game_unreachable\":true,\"diagnostic_dispatch\":true}");
        }
        // Functions without a dormant site keep the flags they arrived with.
        if (record.diagnostic_only_indirect_sites.empty())
            continue;
        std::erase_if(record.unresolved_indirect_sites, [&](std::uint32_t site) { return dormant.contains(site); });
        // The dormant sites were the only recorded cause when recovery's mark came from
        // them; a transfer without a target that is not among the sites (a conditional or
        // tail-call without a proven target) keeps the function unresolved.
        record.unresolved_control_flow = !record.unresolved_indirect_sites.empty() || record.other_unresolved_transfers;
        // With sites A and B and only A dormant, B remains and the function stays open. With both
        // dormant and no other unresolved transfer, `closed` follows `compiled`.
        record.closed = !record.unresolved_control_flow && record.compiled;
    }
}

// `change` must return true only when it altered the record, and may move a record in one
// direction only; otherwise the loop would not end.
template <typename Change>
void until_stable(BatchState& state, Change change)
{
    bool changed = true;
    while (changed) {
        changed = false;
        // `change` stands left of the `||`, so it runs for every record even after an earlier one
        // has changed.
        for (auto& [entry, record] : state.functions)
            changed = change(record) || changed;
    }
}

} // namespace

void finalise_functions(BatchState& state, BatchResult& result)
{
    move_dormant_sites(state);

    auto& functions = state.functions;
    // Closure starts optimistic and is withdrawn from callee to caller. If A calls B and B calls
    // an address not in the map, B is cleared first and A in the same or the next pass. Functions
    // that only call each other stay closed.
    until_stable(state, [&](FunctionRecord& record) {
        if (!record.closed)
            return false;
        const bool open = std::any_of(record.calls.begin(), record.calls.end(), [&](std::uint32_t callee) {
            const auto found = functions.find(callee);
            return found == functions.end() || !found->second.closed;
        });
        if (open)
            record.closed = false;
        return open;
    });
    // Spreads the opposite way: the flag is set, never cleared, on callers of compiled
    // floating-point functions. Unknown callees contribute nothing.
    until_stable(state, [&](FunctionRecord& record) {
        if (!record.compiled || record.floating_point)
            return false;
        const bool floating = std::any_of(record.calls.begin(), record.calls.end(), [&](std::uint32_t callee) {
            const auto found = functions.find(callee);
            return found != functions.end() && found->second.compiled && found->second.floating_point;
        });
        record.floating_point = floating;
        return floating;
    });

    // Meaningful only after closure has settled. An empty map with no work left counts as
    // complete.
    result.complete = state.work.empty() && std::all_of(functions.begin(), functions.end(),
                                                        [](const auto& entry) { return entry.second.closed; });
    for (const auto& [entry, record] : functions) {
        if (record.closed)
            ++state.closed_functions;
        if (!record.compiled)
            continue;
        // generate_sources later uses this count as the size of the function table.
        ++result.functions_compiled;
        state.kernel_ordinals.insert(record.kernel_ordinals.begin(), record.kernel_ordinals.end());
        state.timestamp_counter = state.timestamp_counter || record.timestamp_counter;
        state.exception_dispatch = state.exception_dispatch || record.exception_dispatch;
        for (const std::uint32_t callee : record.calls) {
            const auto found = functions.find(callee);
            // Covers callees absent from the map as well as those recorded but not compiled;
            // generate_sources writes a throwing stub for each.
            if (found == functions.end() || !found->second.compiled)
                state.missing_direct_callees.insert(callee);
        }
    }
    result.functions_discovered = state.functions_recorded;
    result.instructions_discovered = state.total_instructions;
}

} // namespace qorn::batch
