#pragma once
// The state of one batch and the steps that work on it, one source file each.
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch.h"

namespace qorn::batch {

// One unresolved indirect call or jump site, over every function that contains it.
struct CallSite {
    std::string pattern;
    std::string instruction;
    std::vector<std::string> nearby_instructions;
    std::set<std::uint32_t> owners;
    std::uint64_t context_size = std::numeric_limits<std::uint64_t>::max();
    std::uint32_t source_slot = 0;
    bool slot_known = false;
    bool mixed = false;
};

// An instruction that tells who fills pointer slots: the value it uses or stores.
struct Evidence {
    std::uint32_t value = 0;
    std::uint32_t bytes = 0; // absolute slot writes only
    std::string instruction;
    std::set<std::uint32_t> owners;
};

struct Reachability {
    std::set<std::uint32_t> roots;
    std::set<std::uint32_t> reachable_functions;
    std::set<std::uint32_t> missing_entries;
    std::set<std::uint32_t> reachable_unresolved_sites;
    bool closed = false;
    std::map<std::uint32_t, CallSite> dormant_sites;
};

struct BatchState {
    const Xbe& executable;
    const TargetKnowledge& knowledge;

    // The decoder of the batch's passes, which share its analysis cache. What any decoder
    // decodes from here on counts toward the batch's decodes.
    recovery::InstructionDecoder decoder{};
    std::uint64_t decoded_at_start = recovery::instructions_decoded();

    std::map<std::uint32_t, FunctionRecord> functions{};
    std::set<std::uint32_t> seen{};
    std::deque<std::uint32_t> work{};
    std::set<std::uint32_t> read_slots{};
    std::map<std::uint32_t, std::set<std::uint32_t>> slot_values{};
    std::uint64_t functions_recorded = 0;
    std::uint32_t total_instructions = 0;
    std::uint64_t source_total = 0;
    std::map<std::string, std::uint64_t> unsupported_instructions{};

    std::map<std::uint32_t, CallSite> sites{};
    std::map<std::uint32_t, Evidence> address_uses{};
    std::map<std::uint32_t, Evidence> absolute_slot_writes{};
    std::map<std::uint32_t, Evidence> object_pointer_stores{};

    Reachability reachability{};

    // Finalisation.
    std::set<std::uint32_t> kernel_ordinals{};
    bool timestamp_counter = false;
    bool exception_dispatch = false;
    std::set<std::uint32_t> missing_direct_callees{};
    std::uint64_t closed_functions = 0;
    std::uint64_t compiled_instructions = 0;
};

// Discovery and translation, until the work list is empty or a limit is reached.
void enqueue_address(BatchState& state, std::uint32_t address);
void discover_functions(BatchState& state, std::uint32_t function_limit, std::uint32_t instruction_limit,
                        const BodyEmitter& emitter);

// The facts taken from the analysis before the body is emitted.
void gather_function_facts(const recovery::RecoveredFunction& function, const Xbe& executable,
                           FunctionRecord& record);

// The step after emission: the analyses of the body, the emitter's results moved into the
// record, the compiled and closed flags.
void complete_function_record(BatchState& state, const recovery::RecoveredFunction& function,
                              EmittedFunction emitted, FunctionRecord& record);

// Read-modify-write updates of memory in straight-line code.
void find_persistent_updates(const recovery::RecoveredFunction& function, FunctionRecord& record);

// The emitter's frame-timing texts as report objects, and what runs on frames without a
// logic step.
void record_timing_sites(const recovery::RecoveredFunction& function, const EmittedFunction& emitted,
                         FunctionRecord& record);
void walk_non_logic_frames(const recovery::RecoveredFunction& function, const EmittedFunction& emitted,
                           const BatchTables& tables, FunctionRecord& record);

// The diagnostic records of unresolved indirect sites and the evidence maps.
void record_call_sites(BatchState& state, const recovery::RecoveredFunction& function,
                       const FunctionRecord& record);
void record_address_evidence(BatchState& state, const recovery::RecoveredFunction& function);
// The 32-bit memory operand a register was last loaded from by straight-line moves, or none.
std::optional<ZydisDecodedOperand> trace_register_load(const recovery::RecoveredFunction& function,
                                                       std::uint32_t address, ZydisRegister reg);

// The functions the game reaches from its own roots; dormant sites.
void close_game_reachability(BatchState& state);

// Dormant sites, closure and floating-point propagation, completeness, runtime needs.
void finalise_functions(BatchState& state, BatchResult& result);

// Header, main source or shards, function table and helper assembly.
void generate_sources(BatchState& state, std::uint32_t shard_count, BatchResult& result);
std::string shard_file_suffix(std::uint32_t shard);
std::uint32_t shard_of(std::uint32_t address, std::uint32_t shard_count);

struct ReportInputs {
    std::span<const std::uint32_t> seeds;
    std::uint32_t function_limit = 0;
    std::uint32_t instruction_limit = 0;
    std::uint32_t shard_count = 0;
};
std::string write_batch_report(const BatchState& state, const BatchResult& result, const ReportInputs& inputs);

// Shared helpers.
const recovery::DecodedInstruction& instruction_at(const recovery::RecoveredFunction& function,
                                                   std::uint32_t address);
// Inside the executable's image as it is laid out in guest memory.
bool in_image(const Xbe& executable, std::uint32_t address);
ZydisRegister enclosing_register(ZydisRegister reg);
std::string register_name(ZydisRegister reg);
std::string mnemonic_name(const recovery::DecodedInstruction& instruction);
bool operand_read(const ZydisDecodedOperand& operand);
std::string quoted_address(std::uint32_t address);
// The object text without its final "}", for appending members.
std::string open_object(const std::string& object);

} // namespace qorn::batch
