/*
 * Runs the two generation commands and holds their order of steps and their refusals. The batch
 * command checks its arguments, then passes one BatchState through discovery, reachability,
 * finalising, source generation and the report, filling a BatchResult on the way. The recompile
 * command needs no such state: it analyses and emits a single function and returns its source
 * text. Both report a refusal by throwing std::runtime_error.
 */
#include "batch/batch.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "batch/batch_state.h"
#include "host/process.h"
#include "io/text.h"
#include "io/xbe.h"

namespace qorn::batch {
namespace {

// The refusal messages below spell these limits out as text, so a changed limit needs its message
// changed too.
constexpr std::size_t largest_seed_count = 65536;
constexpr std::uint32_t largest_function_limit = 65536;
constexpr std::uint32_t largest_instruction_limit = 8192;

[[noreturn]] void refuse(const char* message)
{
    throw std::runtime_error(message);
}

} // namespace

BatchResult run_batch_command(const Xbe& executable, std::span<const std::uint32_t> seeds,
                              std::uint32_t function_limit, std::uint32_t instruction_limit,
                              std::uint32_t shard_count, std::string_view header_name,
                              const TargetKnowledge& knowledge, const BodyEmitter& emitter)
{
    if (!is_verified_target(executable, knowledge))
        refuse("Batch generation requires the verified target executable");
    if (seeds.empty() || seeds.size() > largest_seed_count)
        refuse("A batch needs 1..65536 seed addresses");
    if (function_limit < 1 || function_limit > largest_function_limit)
        refuse("Function limit must be 1..65536");
    if (instruction_limit < 1 || instruction_limit > largest_instruction_limit)
        refuse("Instruction limit must be 1..8192 per function");
    // A shard count of 0 means no sharding, and an empty header name is accepted in that case
    // alone.
    if (shard_count > largest_shard_count || (shard_count != 0 && header_name.empty()))
        refuse("Sharding needs 1..512 files and a header name");

    BatchState state{executable, knowledge};
    for (const std::uint32_t seed : seeds)
        enqueue_address(state, seed);
    discover_functions(state, function_limit, instruction_limit, emitter);
    // Discovery has released every analysis; what the sources are built of is far less.
    host::return_freed_memory();
    close_game_reachability(state);

    BatchResult result;
    finalise_functions(state, result);
    // With nothing compiled there are no sources to generate, but the report is still written.
    if (result.functions_compiled != 0)
        generate_sources(state, shard_count, result);
    // The counter covers the whole process, so the batch's share is a difference. It is stored
    // before the report is written, because that call receives `result`.
    result.instructions_decoded = recovery::instructions_decoded() - state.decoded_at_start;
    result.report = write_batch_report(state, result, {seeds, function_limit, instruction_limit, shard_count});
    return result;
}

std::string run_recompile_command(const Xbe& executable, std::uint32_t address, std::uint32_t limit,
                                  const TargetKnowledge& knowledge, const BodyEmitter& emitter)
{
    if (!is_verified_target(executable, knowledge))
        refuse("Native generation requires the verified target executable");
    recovery::InstructionDecoder decoder;
    const recovery::RecoveredFunction function =
        recovery::analyse_function(executable, address, limit, decoder, knowledge);
    // Checked before emitting: with part of the function undiscovered, the search for call edges
    // below could miss one.
    if (function.budget_exhausted || function.unresolved_control_flow)
        refuse("Function discovery is incomplete; inspect the analysis report");
    const EmittedFunction emitted = emitter(function);
    // Just the first issue is reported, though the emitter may have returned several.
    if (!emitted.issues.empty()) {
        const EmitterIssue& issue = emitted.issues.front();
        throw std::runtime_error(hex32(issue.address) + " [" + issue.bytes + "]: " + issue.instruction + ": " +
                                 issue.reason);
    }
    // The returned text defines one function, so a call or tail call would refer to a function
    // that it does not define.
    if (std::any_of(function.edges.begin(), function.edges.end(), [](const recovery::ControlEdge& edge) {
            return edge.kind == "call" || edge.kind == "tail-call";
        }))
        refuse("This function calls other functions; use batch recompilation to recover its dependencies");
    if (emitted.floating_point)
        refuse("Floating-point functions require batch generation of their native helpers");
    const std::string& digest = executable.sha256;
    // Declarations go before the body that uses them. The table entry writes the address in three
    // forms: 0x12340 gives compiled_0x12340, 0x00012340U and guest_00012340, the last of which
    // must match the name that the emitter gave the body.
    return "// Generated from XBE SHA256 " + digest + "\n#include \"cpu.h\"\nnamespace qorn {\n" + emitted.declarations + emitted.body +
           fmt::format("extern const CompiledFunction compiled_{:#x}{{0x{:08X}U, \"{}\", guest_{:08X}}};\n}}\n", address,
                       address, digest, address);
}

} // namespace qorn::batch
