// Goal sampling and the goal query fast path: the host runs the game's two goal query routines
// once per sampled frame for every ball and hands the answers to the game's own queries.
#include <cstdint>

#include "hooks/guest_frames.h"
#include "hooks/host_provider.h"
#include "kernel/guest_thread.h"
#include "runtime/exceptions.h"
#include "runtime/game_hooks.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t ball_records = 0x00738DF0;
constexpr std::uint32_t ball_record_size = 0x1B0;
constexpr std::uint32_t first_query = 0x00012F30;
constexpr std::uint32_t second_query = 0x00013180;
constexpr std::uint32_t query_routines[2] = {first_query, second_query};
// Equals the depth of the frame that `sample_ball` builds, whose lowest word is at e - 256.
constexpr std::uint32_t query_headroom = 256;

bool goal_kind(std::uint8_t kind) { return kind == 4 || kind == 8 || kind == 10 || kind == 32; }

// Holds the flag for one sampling run and clears it even when a query throws; left set, it would
// make `native_goal_query` decline each later query.
class SamplingScope {
public:
    explicit SamplingScope(bool& active) : active_(active) { active_ = true; }
    SamplingScope(const SamplingScope&) = delete;
    SamplingScope& operator=(const SamplingScope&) = delete;
    ~SamplingScope() { active_ = false; }

private:
    bool& active_;
};

// Runs the queries for one ball on a frame below the caller's stack: the sentinel return address
// at e - 256, then pointers to three result words at e - 236, e - 232 and e - 228.
void sample_ball(Xbox::State& state, Cpu& cpu, const GuestRegisters& saved, std::uint32_t e, std::uint32_t ball)
{
    Memory& memory = state.memory;
    const std::uint32_t record = ball_records + ball_record_size * ball;
    GoalAnswerSlot* slots = &state.hooks.goal_slots[2 * ball];
    const std::uint8_t kind = memory.load<std::uint8_t>(record + 3);
    // The mask ignores bit 2, so a first byte of 0 or 4 clears both answers.
    if ((memory.load<std::uint8_t>(record) & 0xFB) == 0 || !goal_kind(kind)) {
        slots[0] = {};
        slots[1] = {};
        return;
    }
    for (unsigned j = 0; j < 2; ++j) {
        // An answer not yet taken by the game is kept and its query is not run again.
        if (slots[j].ready)
            continue;
        // Kinds 8 and 10 both reduce to 8 and pass without the flag test; for kinds 4 and 32 a set
        // bit 0 skips the first query.
        if (j == 0 && (kind & ~0x02) != 8
            && (memory.load<std::uint8_t>(memory.load<std::uint32_t>(record + 0x98) + 1) & 0x01) != 0)
            continue;
        memory.store<std::uint32_t>(e - 256, guest_return_sentinel);
        memory.store<std::uint32_t>(e - 252, e - 236);
        memory.store<std::uint32_t>(e - 248, e - 232);
        memory.store<std::uint32_t>(e - 244, e - 228);
        // Each query starts from the registers of the hook site, so nothing left by the first
        // reaches the second.
        cpu.registers = saved;
        cpu.registers[esp] = e - 256;
        cpu.registers[ecx] = record;
        Xbox::invoke_guest_function(state, cpu, query_routines[j]);
        // A plain return pops just the return address, from e - 256 to e - 252; the three
        // arguments stay for the caller to drop.
        if (cpu.eip != guest_return_sentinel || cpu.registers[esp] != e - 252)
            throw NativeBoundary(query_routines[j], "original goal query has an unexpected ABI");
        if (cpu.registers[eax] == 0)
            continue;
        GoalAnswerSlot& slot = slots[j];
        slot = {};
        slot.ready = 1;
        slot.word1 = memory.load<std::uint32_t>(e - 236);
        if (j == 0) {
            slot.word2 = memory.load<std::uint32_t>(e - 232);
            slot.byte3 = memory.load<std::uint8_t>(e - 228);
        }
    }
}

} // namespace

void native_sample_goals(Cpu& cpu, Memory& memory)
{
    Xbox::State& state = require_host_provider(cpu, memory, cpu.eip, "goal sampling");
    RegisterRestore restore(cpu);
    const GuestRegisters saved = cpu.registers;
    const std::uint32_t e = cpu.registers[esp];
    // Checked before the first write below the stack pointer.
    if (!guest_stack_has_room(state, e, query_headroom))
        throw NativeBoundary(second_query, "goal query exhausted its guest stack");
    SamplingScope sampling(state.hooks.goal_sampling_active);
    for (std::uint32_t ball = 0; ball < goal_balls; ++ball)
        sample_ball(state, cpu, saved, e, ball);
}

bool native_goal_query(Cpu& cpu, Memory& memory, std::uint32_t site)
{
    Xbox::State* state = bound_state(cpu);
    if (state == nullptr)
        return false;
    if (&state->memory != &memory)
        throw NativeBoundary(cpu.eip, "goal query received another guest memory");
    GameHookState& hooks = state->hooks;
    // Sampling runs these same routines and needs them computed, not answered from a slot.
    if (hooks.goal_sampling_active)
        return false;
    const std::uint32_t ball = cpu.registers[ecx];
    // Unsigned, so an address below the table wraps to a huge offset and fails the same bound as
    // one past its end. An offset of 864 is ball 2, with slots 4 and 5.
    const std::uint32_t offset = ball - ball_records;
    if (offset >= goal_balls * ball_record_size || offset % ball_record_size != 0)
        return false;
    GoalAnswerSlot& slot = hooks.goal_slots[2 * (offset / ball_record_size) + (site == first_query ? 0 : 1)];
    if (slot.ready != 1)
        return false;
    // The ball has changed kind since it was sampled, so its answer no longer applies.
    if (!goal_kind(memory.load<std::uint8_t>(ball + 3))) {
        slot = {};
        return false;
    }
    const std::uint32_t stack = cpu.registers[esp];
    memory.store<std::uint32_t>(memory.load<std::uint32_t>(stack + 4), slot.word1);
    if (site == first_query) {
        memory.store<std::uint32_t>(memory.load<std::uint32_t>(stack + 8), slot.word2);
        memory.store<std::uint8_t>(memory.load<std::uint32_t>(stack + 12), slot.byte3);
    }
    // Each answer serves one query. The lines below then stand in for the routine's return: 1 in
    // eax, the return address popped and the arguments left on the stack.
    slot.ready = 0;
    cpu.registers[eax] = 1;
    cpu.eip = memory.load<std::uint32_t>(stack);
    cpu.registers[esp] = stack + 4;
    return true;
}

} // namespace qorn
