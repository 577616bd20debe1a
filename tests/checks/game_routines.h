#pragma once
// The processor check over a synthetic executable whose guest function table holds
// hand-written routines at the game's addresses. Each computes what the case that calls it
// expects of the game's routine, under the calling convention and on the memory the case
// sets up, so that every case runs to its verdict. Beside them, routines with one fault each,
// for the case that must catch it.
#include <cstdint>
#include <memory>
#include <vector>

#include "io/xbe.h"
#include "knowledge/target_knowledge.h"
#include "runtime/native_transfer.h"
#include "support/temp_directory.h"

namespace qorn::test {

using GuestRoutine = void (*)(Cpu& cpu, Memory& memory);

struct GameRoutineFixture {
    GameRoutineFixture();

    // The table with the routine at `address` replaced by `routine`.
    std::vector<CompiledFunction> with(std::uint32_t address, GuestRoutine routine) const;

    TempDirectory folder;
    std::vector<std::uint8_t> executable;
    TargetKnowledge knowledge;
    std::unique_ptr<Xbe> xbe;
    std::vector<CompiledFunction> functions;
};

namespace faulty {
// Counts the terminating zero.
void string_length_with_terminator(Cpu& cpu, Memory& memory);
// Leaves its exception frame registered.
void string_length_keeping_its_frame(Cpu& cpu, Memory& memory);
// Leaves its argument for the caller.
void string_length_as_cdecl(Cpu& cpu, Memory& memory);
// Multiplies each identity row by the factor, which signs the zeros of a negative one.
void matrix_scaling_with_signed_zeros(Cpu& cpu, Memory& memory);
// Drops z from the length.
void vector_normalization_in_the_plane(Cpu& cpu, Memory& memory);
// Multiplies in the other order.
void matrix_product_reversed(Cpu& cpu, Memory& memory);
// Moves by the new velocity times the step only.
void ball_integration_first_order(Cpu& cpu, Memory& memory);
// Compares the tag byte zero-extended.
void sprite_search_unsigned(Cpu& cpu, Memory& memory);
// Leaves the caller's flags.
void sprite_search_without_flags(Cpu& cpu, Memory& memory);
// Allocates from the pool's first entry instead of after the last one handed out.
void interface_builder_from_the_start(Cpu& cpu, Memory& memory);
// Calls the row callback through the whole function table.
void interface_dispatch_unverified(Cpu& cpu, Memory& memory);
// Does not pass the row.
void interface_dispatch_without_row(Cpu& cpu, Memory& memory);
// Serves the first player only.
void actor_dispatch_first_player(Cpu& cpu, Memory& memory);
// Calls the actor callback through the whole function table.
void actor_dispatch_unverified(Cpu& cpu, Memory& memory);
// In flight, moves by the new velocity times the step only.
void force_integration_first_order(Cpu& cpu, Memory& memory);
// Gives the drag of one 60 Hz frame whatever the frame's length.
void contact_drag_per_frame(Cpu& cpu, Memory& memory);
// Gives the platform's movement per host frame.
void platform_velocity_per_frame(Cpu& cpu, Memory& memory);
// Turns the relative velocity with the platform before adding the platform's own.
void world_velocity_turned(Cpu& cpu, Memory& memory);
// Writes the type output as a whole word.
void primary_goal_query_word_type(Cpu& cpu, Memory& memory);
// Marks the receiver when it finds a crossing.
void primary_goal_query_marking(Cpu& cpu, Memory& memory);
// Advances the playhead by the frame's share on every frame.
void rule_clock_continuous(Cpu& cpu, Memory& memory);
// Reports completion on any frame.
void clip_completion_any_frame(Cpu& cpu, Memory& memory);
// Interpolates the recorded angles without taking the shorter arc.
void replay_ball_long_arc(Cpu& cpu, Memory& memory);
// Interpolates on the shorter arc, which the direct sampler does not.
void replay_sampler_short_arc(Cpu& cpu, Memory& memory);
// Copies the host bytes in one move.
void memory_move_host_copy(Cpu& cpu, Memory& memory);
// Returns the destination's physical address.
void memory_move_physical_result(Cpu& cpu, Memory& memory);
} // namespace faulty

} // namespace qorn::test
