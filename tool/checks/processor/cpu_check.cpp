/*
 * Loads the executable into private guest memory, runs the fixed list of cases over it and returns
 * the outcome as JSON. check_cpu makes its checks first, then hands one MemoryHolder to
 * run_cpu_cases, which passes the cases through run_cpu_case. That function turns a standard
 * exception into a failed result, so later cases still run. Cases that take the holder share its
 * memory, and what one writes stays there for the next, so a case has to set up the data it reads.
 */
#include "checks/processor/cpu_check.h"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "checks/guest_ram.h"
#include "checks/processor/cpu_probe.h"
#include "io/text.h"
#include "io/xbe.h"
#include "runtime/memory.h"

namespace qorn::checks {
namespace {

// Cases such as sprite_search put their own data from this address up, so the image has to end at
// or below it.
constexpr std::uint64_t image_limit = 0xC00000;

constexpr std::uint32_t string_length_routine = 0x00308BDE;
constexpr std::uint32_t scaling_routine = 0x0032E876;
constexpr std::uint32_t normalize_routine = 0x0032EB5A;

} // namespace

void run_cpu_case(CpuCaseRunner& runner, std::string_view name, std::uint32_t address,
                  const std::function<void()>& body)
{
    if (runner.cases != 0)
        runner.results += ',';
    ++runner.cases;
    // The result object is opened before the body runs and closed by whichever branch follows, so
    // both branches have to append the final brace.
    runner.results += "{\"name\":" + json_escape(name) + ",\"address\":" + json_escape(hex32(address));
    try {
        body();
        runner.results += ",\"passed\":true}";
    } catch (const std::exception& failure) {
        ++runner.failures;
        runner.results += ",\"passed\":false,\"reason\":" + json_escape(failure.what()) + "}";
    }
}

std::string cpu_check_report(const CpuCaseRunner& runner, const Xbe& xbe, std::size_t compiled_functions)
{
    // Doubled braces print as one. The results are already JSON and go in as they stand, while the
    // hash is plain text and needs escaping.
    return fmt::format("{{\"format\":\"qorn-cpu-check-v1\",\"passed\":{},\"sha256\":{},\"compiled_functions\":{},"
                       "\"cases\":{},\"failures\":{},\"kernel_bindings\":0,\"platform_bindings\":0,\"results\":[{}]}}",
                       runner.failures == 0, json_escape(xbe.sha256), compiled_functions, runner.cases,
                       runner.failures, runner.results);
}

void run_cpu_cases(CpuCaseRunner& runner, const MemoryHolder& holder)
{
    using namespace cpu_cases;
    const MemoryHolder& h = holder;
    run_cpu_case(runner, "arithmetic parity across byte values and operand widths", 0, arithmetic_parity);
    // The lambdas here and below capture loop variables by reference, which holds because
    // run_cpu_case calls the body before it returns.
    for (const std::string_view input : {std::string_view(""), std::string_view("Tumblewick"), std::string_view("123456789")})
        run_cpu_case(runner, "original lstrlenA", string_length_routine, [&] { string_length(h, input); });
    using Vector = std::array<float, 3>;
    for (const Vector& v : {Vector{2.0f, -3.0f, 4.0f}, Vector{0.0f, 0.0f, 0.0f}, Vector{1.0f, 1.0f, 1.0f}})
        run_cpu_case(runner, "original D3DXMatrixScaling", scaling_routine, [&] { matrix_scaling(h, v[0], v[1], v[2]); });
    for (const Vector& v : {Vector{3.0f, 4.0f, 0.0f}, Vector{-2.0f, 0.0f, 0.0f}, Vector{0.0f, 0.0f, 5.0f}})
        run_cpu_case(runner, "original D3DXVec3Normalize", normalize_routine,
                     [&] { vector_normalization(h, v[0], v[1], v[2]); });
    run_cpu_case(runner, "original D3DXMatrixMultiply", 0x0032EBD6, [&] { matrix_product(h); });
    run_cpu_case(runner, "original ball integration at 30..1000 Hz", 0x0008A2C0, [&] { ball_integration(h); });
    run_cpu_case(runner, "original sprite search loop", 0x00073900, [&] { sprite_search(h); });
    run_cpu_case(runner, "original Batwhirl UI array callback publication and dispatch", 0x00077080,
                 [&] { interface_dispatch(h); });
    run_cpu_case(runner, "original Batwhirl actor dispatch for both player callbacks", 0x0009DAB0,
                 [&] { actor_dispatch(h); });
    run_cpu_case(runner, "original main-game force integration at 30..1000 Hz", 0x0008FE80, [&] { force_integration(h); });
    run_cpu_case(runner, "original force and contact drag preserve the 60 Hz trajectory", 0x0008FE80,
                 [&] { contact_drag(h); });
    run_cpu_case(runner, "original moving-platform velocity at 30..1000 Hz", 0x0007B320, [&] { moving_platform(h); });
    run_cpu_case(runner, "stage group clocks and integer rotation retain fractional time", 0x0007F520, stage_clocks);
    run_cpu_case(runner, "original primary and secondary goal query ABIs and sweeps", 0x00012F30, [&] { goal_queries(h); });
    run_cpu_case(runner, "original animation rule clock and end queries at 30..1000 Hz", 0x00097D20,
                 [&] { animation_clock(h); });
    run_cpu_case(runner, "continuous response preserves equal elapsed-time damping", 0x000B3E21, continuous_damping);
    run_cpu_case(runner, "replay ball angles follow the shorter arc between recorded frames", 0x0008CAF0,
                 [&] { replay_angles(h); });
    // The views this case maps at 0x80C00000 and 0xF0C00000 stay in the shared memory afterwards.
    // The last case is unaffected, since it builds Memory objects of its own.
    run_cpu_case(runner, "original REP MOVS across RAM aliases", 0x0030D820, [&] { aliased_moves(h); });
    run_cpu_case(runner, "host RAM bounds and address aliases", 0, address_space);
}

std::string check_cpu(const Xbe& xbe, const TargetKnowledge& knowledge, std::span<const CompiledFunction> functions)
{
    if (!is_verified_target(xbe, knowledge))
        throw std::runtime_error("CPU diagnostics require the supported executable");
    if (!table_belongs_to(functions, xbe))
        throw std::runtime_error("Compiled code belongs to another executable");
    // Added in 64 bits, because a 32-bit sum could wrap and pass: 0xFFFFF000 + 0x2000 would come
    // out as 0x1000.
    if (std::uint64_t{xbe.base_address} + xbe.image_size > image_limit)
        throw std::runtime_error("Diagnostic workspace overlaps the executable image");

    const GuestRam ram = GuestRam::allocate(cpu_workspace_size);
    // The image fills the start of the buffer and Memory places that start at the base address, so
    // guest address A lies at offset A - base_address. The buffer is declared before the Memory
    // that views it and therefore outlives it.
    load_xbe_sections(xbe, ram.span().first(xbe.image_size), false, knowledge);
    Memory memory(xbe.base_address, ram.span());
    CpuCaseRunner runner;
    run_cpu_cases(runner, MemoryHolder{&memory, functions});
    return cpu_check_report(runner, xbe, functions.size());
}

} // namespace qorn::checks
