#pragma once
// The batch recompiler: discovers every guest function reachable from a list of seeds,
// has each one written as host source by the body emitter, and generates the header, the
// main source or shards, the function table, the helper assembly and the report, all in
// memory. The command line publishes what it returns.
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emitter/emitter.h"
#include "knowledge/target_knowledge.h"
#include "recovery/analysis.h"

namespace qorn::batch {

// An instruction that the body emitter could not lower.
struct EmitterIssue {
    std::uint32_t address = 0;
    std::string bytes;       // upper-case hexadecimal, no separators
    std::string instruction; // the formatted instruction text
    std::string reason;      // what the report and the single-function refusal print
    std::string error;       // the text of the failure behind it
};

// The frame-timing text that the emitter inserted at one guest instruction.
struct TimingRecord {
    std::uint32_t address = 0;
    std::string lowering;
};

// What the body emitter returns for one function.
struct EmittedFunction {
    std::string body; // the definition of guest_XXXXXXXX
    // What the body calls, one declaration a line, which each file of the batch declares once.
    std::string declarations;
    std::vector<EmitterIssue> issues;
    // The assembly helper procedures the body calls: name to the whole procedure text.
    std::map<std::string, std::string> helper_procedures;
    std::vector<TimingRecord> timing_records;
    std::string timing_entry; // inserted at the function's entry; empty when none
    bool floating_point = false;
    std::string native_platform_api; // empty for a translated function
};

// The seam to the body emitter: the text of one function, given what is known of the functions
// it calls, and what its own callers may know of it. A failure of the whole function is an
// exception. An emitter made from a plain function of the recovered function knows nothing of
// callees, and its callers know nothing of it.
class BodyEmitter {
public:
    using Emit = std::function<EmittedFunction(const recovery::RecoveredFunction&, const emitter::CalleeLookup&)>;
    using Facts =
        std::function<emitter::CalleeFacts(const recovery::RecoveredFunction&, const emitter::CalleeLookup&)>;
    using Takes = std::function<std::set<std::uint32_t>(const recovery::RecoveredFunction&,
                                                        const emitter::CalleeLookup&, std::uint32_t)>;

    BodyEmitter(Emit emit, Facts facts, Takes takes = {})
        : emit_(std::move(emit)), facts_(std::move(facts)), takes_(std::move(takes))
    {
    }
    template <class Function>
        requires std::invocable<const Function&, const recovery::RecoveredFunction&>
    BodyEmitter(Function function)
        : emit_([function](const recovery::RecoveredFunction& recovered, const emitter::CalleeLookup&) {
              return function(recovered);
          })
    {
    }

    EmittedFunction operator()(const recovery::RecoveredFunction& function,
                               const emitter::CalleeLookup& callees = {}) const
    {
        return emit_(function, callees);
    }
    // None when the emitter tells nothing of its functions to their callers.
    std::optional<emitter::CalleeFacts> facts(const recovery::RecoveredFunction& function,
                                              const emitter::CalleeLookup& callees) const
    {
        if (!facts_) {
            return std::nullopt;
        }
        return facts_(function, callees);
    }
    // The callees whose direct entries the function's calls take, in its entry whose returns
    // leave the flags of `returned`.
    std::set<std::uint32_t> takes(const recovery::RecoveredFunction& function, const emitter::CalleeLookup& callees,
                                  std::uint32_t returned) const
    {
        return takes_ ? takes_(function, callees, returned) : std::set<std::uint32_t>{};
    }

private:
    Emit emit_;
    Facts facts_;
    Takes takes_;
};

// The emitter of the tool.
BodyEmitter tool_body_emitter(const TargetKnowledge& knowledge);

struct CallEdge {
    std::uint32_t site = 0;
    std::uint32_t target = 0;
};

struct CallbackInstallation {
    std::uint32_t slot = 0;
    std::uint32_t target = 0;
};

struct UpdatePair {
    std::uint32_t store = 0;
    std::uint32_t operation = 0;
};

// The batch's record of one discovered function; the report keys carry the field names.
struct FunctionRecord {
    std::vector<std::uint32_t> calls; // ascending, unique
    std::vector<std::uint32_t> kernel_ordinals;
    std::vector<EmitterIssue> issues;
    std::string body;
    std::string declarations;
    // The direct entry that callers take, as it refuses where the function is not compiled;
    // empty where no call takes one.
    std::string direct_refusal;
    std::string error;
    std::string native_platform_api;
    std::map<std::string, std::string> helper_procedures;
    std::uint64_t instruction_count = 0;
    bool budget_exhausted = false;
    bool unresolved_control_flow = false;
    bool closed = false;
    bool compiled = false;
    std::vector<std::uint32_t> unresolved_indirect_sites;
    std::vector<std::uint32_t> fixed_zero_fault_sites;
    std::vector<std::uint32_t> diagnostic_only_indirect_sites;
    std::vector<std::string> unresolved_instructions;
    std::vector<std::string> resolved_indirect_instructions;
    std::vector<std::string> indexed_writes;
    std::vector<std::string> field_writes;
    std::vector<std::string> timing_sites;
    std::vector<std::string> persistent_updates;
    std::string timing_entry;
    std::vector<CallEdge> call_edges;
    std::vector<std::uint32_t> scene_calls;
    std::vector<std::uint32_t> scene_updates;
    std::vector<std::uint32_t> static_callback_targets;
    std::vector<std::uint32_t> indirect_pointer_slots;
    std::vector<CallbackInstallation> callback_installations;
    bool floating_point = false;
    bool timestamp_counter = false;
    bool exception_dispatch = false;
    std::vector<UpdatePair> update_pairs; // for the frame-timing walk only
    // A transfer without a proven target that is not an indirect call or jump site (a
    // conditional, tail-call or table jump); it keeps the control flow unresolved.
    bool other_unresolved_transfers = false;
};

struct BatchResult {
    std::string source;
    std::string assembly;
    std::string report;
    std::string header;
    std::vector<std::string> shards;
    bool complete = false;
    std::uint64_t functions_discovered = 0;
    std::uint64_t functions_compiled = 0;
    std::uint64_t instructions_discovered = 0;
    // By every decoder of the process, from the start of the batch to its end.
    std::uint64_t instructions_decoded = 0;
};

inline constexpr std::uint32_t total_instruction_limit = 2097152;
inline constexpr std::uint64_t generated_source_limit = 268435456;
inline constexpr std::uint32_t largest_shard_count = 512;

// Everything of one batch. Refuses, in this order: an executable other than the supported
// one of `knowledge`, a seed count outside 1..65536, a function limit outside 1..65536, an
// instruction limit outside 1..8192, a shard count above 512 or sharding without a header
// name.
BatchResult run_batch_command(const Xbe& executable, std::span<const std::uint32_t> seeds,
                              std::uint32_t function_limit, std::uint32_t instruction_limit,
                              std::uint32_t shard_count, std::string_view header_name,
                              const TargetKnowledge& knowledge, const BodyEmitter& emitter);

// One leaf function as a self-contained source file with its table entry.
std::string run_recompile_command(const Xbe& executable, std::uint32_t address, std::uint32_t limit,
                                  const TargetKnowledge& knowledge, const BodyEmitter& emitter);

} // namespace qorn::batch
