// Frames without a logic step: the emitter's frame-timing texts read back, and a walk over
// the function's code that skips what those texts guard.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <Zydis/Zydis.h>

#include "batch/batch_state.h"
#include "io/text.h"
#include "patches/site_patches.h"
#include "recovery/commands.h"

namespace qorn::batch {
namespace {

// These are the patch constants themselves, so reading back works only while the lowering texts
// contain them verbatim.
constexpr std::string_view guard_prefix = patches::logic_frame_guard;
constexpr std::string_view guard_jump = patches::logic_frame_jump;
// The entry text of a function that a frame without a logic step leaves at once.
const std::string skipped_entry = std::string(patches::logic_frame_guard) + "{ cpu.eip=";

// The label after "goto i_": at most eight hexadecimal digits.
std::uint32_t parse_label(std::string_view digits)
{
    // stoul stops at the first character that is not a hex digit, so a slice such as "1A2B;}"
    // yields 0x1A2B.
    const std::string text(digits);
    try {
        const unsigned long value = std::stoul(text, nullptr, 16);
        // Eight hex digits cannot exceed this bound. A longer text could where unsigned long has
        // 64 bits, and the cast would then silently drop the high bits.
        if (value > 0xFFFFFFFFul)
            throw std::out_of_range("label");
        return static_cast<std::uint32_t>(value);
    } catch (const std::invalid_argument&) {
        // Reached when no digit follows the jump text. Both handlers rethrow as runtime_error, so
        // callers see one exception type.
        throw std::runtime_error("invalid stoul argument");
    } catch (const std::out_of_range&) {
        throw std::runtime_error("stoul argument out of range");
    }
}

// Guarded sites whose guard jumps over logic work: site → where a frame without a logic
// step goes on.
std::map<std::uint32_t, std::uint32_t> frame_step_sites(const EmittedFunction& emitted)
{
    std::map<std::uint32_t, std::uint32_t> sites;
    for (const TimingRecord& timing : emitted.timing_records) {
        const std::string_view text = timing.lowering;
        if (text.size() < guard_prefix.size())
            continue;
        const std::size_t start = text.find(guard_prefix);
        if (start == std::string_view::npos)
            continue;
        std::string_view line = text.substr(start);
        // The jump must be on the line where the guard begins; a goto on a later line is not taken
        // as the guard's. Without a newline the whole rest is the line.
        line = line.substr(0, line.find('\n'));
        if (line.size() < guard_jump.size())
            continue;
        const std::size_t jump = line.find(guard_jump);
        if (jump == std::string_view::npos)
            continue;
        // If an address has several matching records, the last one decides. substr clips the slice
        // when fewer than eight characters remain.
        sites.insert_or_assign(timing.address, parse_label(line.substr(jump + guard_jump.size(), 8)));
    }
    return sites;
}

} // namespace

// Appends one JSON object per timing record, made of the instruction at that address plus its
// escaped lowering text.
void record_timing_sites(const recovery::RecoveredFunction& function, const EmittedFunction& emitted,
                         FunctionRecord& record)
{
    for (const TimingRecord& timing : emitted.timing_records)
        record.timing_sites.push_back(open_object(recovery::write_instruction_json(instruction_at(function, timing.address))) +
                                      ",\"lowering\":" + json_escape(timing.lowering) + "}");
    record.timing_entry = emitted.timing_entry;
}

// Collects the code reachable in a frame without a logic step, recording call targets without
// following them. `record.update_pairs` must be filled beforehand, because the last loop filters
// it by the addresses reached.
void walk_non_logic_frames(const recovery::RecoveredFunction& function, const EmittedFunction& emitted,
                           const BatchTables& tables, FunctionRecord& record)
{
    const std::map<std::uint32_t, std::uint32_t> sites = frame_step_sites(emitted);

    std::multimap<std::uint32_t, const recovery::ControlEdge*> edges;
    for (const recovery::ControlEdge& edge : function.edges)
        edges.emplace(edge.from, &edge);

    std::vector<std::uint32_t> worklist;
    // When the entry text leaves the function at once, the worklist stays empty and nothing is
    // walked. Callees listed in the table are still added further down.
    if (emitted.timing_entry.find(skipped_entry) == std::string::npos) {
        std::uint32_t start = function.entry;
        for (const SceneWalkStart& row : tables.scene_walk_starts)
            if (row.function == function.entry) {
                // The first row for this function wins; without one the walk starts at the entry.
                start = row.start;
                break;
            }
        worklist.push_back(start);
    }

    std::set<std::uint32_t> visited;
    std::set<std::uint32_t> scene;
    while (!worklist.empty()) {
        const std::uint32_t address = worklist.back();
        worklist.pop_back();
        // Keeps loops in the guest code from being walked forever.
        if (!visited.insert(address).second)
            continue;
        const recovery::DecodedInstruction* instruction = function.find(address);
        // Addresses with no decoded instruction, such as a fall-through past the function's end,
        // are dropped.
        if (instruction == nullptr)
            continue;
        // The guarded instruction does not join `scene`, and its own edges are ignored. With a
        // site at 0x1000 whose label is 0x1040, the walk resumes at 0x1040; the code between
        // counts only if another path reaches it.
        if (const auto site = sites.find(address); site != sites.end()) {
            worklist.push_back(site->second);
            continue;
        }
        scene.insert(address);
        const auto [first, last] = edges.equal_range(address);
        for (auto edge = first; edge != last; ++edge) {
            // An edge without a known target gives nothing to follow.
            if (!edge->second->to)
                continue;
            const std::uint32_t target = *edge->second->to;
            // Call targets are recorded even if they lie inside this function; other targets are
            // walked only if they do.
            if (edge->second->kind == "call" || edge->second->kind == "tail-call")
                record.scene_calls.push_back(target);
            else if (function.find(target) != nullptr)
                worklist.push_back(target);
        }
        const ZydisInstructionCategory category = instruction->category();
        // Calls and conditional branches also go on to the next instruction: one of 5 bytes at
        // 0x2000 queues 0x2005. Returns and unconditional jumps do not.
        if (category != ZYDIS_CATEGORY_RET && category != ZYDIS_CATEGORY_UNCOND_BR)
            worklist.push_back(address + instruction->length());
    }

    for (const SceneCallees& row : tables.scene_callees)
        if (row.function == function.entry)
            record.scene_calls.insert(record.scene_calls.end(), row.callees.begin(), row.callees.end());
    // unique drops only adjacent duplicates, so the sort must come first.
    std::sort(record.scene_calls.begin(), record.scene_calls.end());
    record.scene_calls.erase(std::unique(record.scene_calls.begin(), record.scene_calls.end()), record.scene_calls.end());

    // A pair counts only if both its store and its operation were reached; one guarded half
    // excludes it.
    for (const UpdatePair& pair : record.update_pairs)
        if (scene.contains(pair.store) && scene.contains(pair.operation))
            record.scene_updates.push_back(pair.store);
}

} // namespace qorn::batch
