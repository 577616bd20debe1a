#pragma once
// The processor check over a synthetic executable whose guest function table holds
// hand-written routines at the game's addresses. Each computes what the case that calls it
// expects of the game's routine, under the calling convention and on the memory the case
// sets up, and takes only the inputs that the case is defined to hand it, so that every case
// runs to its verdict. Beside them, routines with one fault each, for the case that must
// catch it.
#include <cstdint>
#include <memory>
#include <span>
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

// A routine with one fault, at the address of the game's routine that it stands for.
struct FaultyRoutine {
    const char* fault;
    std::uint32_t address;
    GuestRoutine routine;
};
std::span<const FaultyRoutine> faulty_routines();

} // namespace qorn::test
