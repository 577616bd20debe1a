#pragma once
// The processor check (check-cpu): the supported executable loaded into a private 16 MiB
// guest workspace, and a fixed list of 25 cases that run game routines through their
// translated form, or drive the runtime's primitives directly, and compare with values
// computed natively or known in advance. A failing case is recorded with its reason and the
// next one runs; the command returns one JSON report.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "checks/processor/original_routines.h"
#include "runtime/native_transfer.h"

namespace qorn {
class Memory;
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::checks {

inline constexpr std::uint32_t cpu_workspace_size = 0x1000000;

struct CpuCaseRunner {
    std::uint32_t cases = 0;
    std::uint32_t failures = 0;
    std::string results;
};

// Runs one case and appends its result object; a standard exception fails the case with its
// message as the reason.
void run_cpu_case(CpuCaseRunner& runner, std::string_view name, std::uint32_t address,
                  const std::function<void()>& body);

// The report of the cases that ran.
std::string cpu_check_report(const CpuCaseRunner& runner, const Xbe& xbe, std::size_t compiled_functions);

// The whole list of cases over a workspace that holds the executable's image.
void run_cpu_cases(CpuCaseRunner& runner, const MemoryHolder& holder);

// The command: the gates on the executable, its translated code and the workspace's room,
// then the cases and the report.
std::string check_cpu(const Xbe& xbe, const TargetKnowledge& knowledge, std::span<const CompiledFunction> functions);

// The cases, by the number of their row in the list.
namespace cpu_cases {
void arithmetic_parity();
void string_length(const MemoryHolder& holder, std::string_view input);
void matrix_scaling(const MemoryHolder& holder, float x, float y, float z);
void vector_normalization(const MemoryHolder& holder, float x, float y, float z);
void matrix_product(const MemoryHolder& holder);
void ball_integration(const MemoryHolder& holder);
void sprite_search(const MemoryHolder& holder);
void interface_dispatch(const MemoryHolder& holder);
void actor_dispatch(const MemoryHolder& holder);
void force_integration(const MemoryHolder& holder);
void contact_drag(const MemoryHolder& holder);
void moving_platform(const MemoryHolder& holder);
void stage_clocks();
void goal_queries(const MemoryHolder& holder);
void animation_clock(const MemoryHolder& holder);
void continuous_damping();
void replay_angles(const MemoryHolder& holder);
void aliased_moves(const MemoryHolder& holder);
void address_space();

// The direct part of the aliased-move case: REP MOVSD of 16 elements between two views of
// the same bytes, forward (the guest's copy from 0x00C00000 to 0x80C00004) or backward (from
// 0xF0C00040 to 0x00C0003C, the addresses of the last elements); the 256 bytes at
// 0x00C00000 must already be visible at 0x80C00000 and 0xF0C00000. Returns the 17 words
// from 0x00C00000 afterwards.
std::array<std::uint32_t, 17> move_across_aliases(Memory& memory, bool backward);
} // namespace cpu_cases

} // namespace qorn::checks
