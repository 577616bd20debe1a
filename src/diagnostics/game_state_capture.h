#pragma once
// The game-state part of a capture request: the whole guest RAM (`guest-memory.bin`), the
// contents of every committed guest allocation (`virtual-memory.bin`) and a description of
// the guest threads, allocations, recent kernel I/O and service counters
// (`game-state.json`, "qorn-game-state-v1"), written into the frame capture's directory after
// the frame capture is armed. The processor checks of the tool read these files back.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/virtual_memory_file.h"
#include "kernel/state.h"

namespace qorn {

// Arms the frame capture into `directory` and writes the three files. Fails with "The game
// has not initialized graphics yet" before anything is armed or written; the frame capture's
// refusals pass unchanged; a failure after arming fails the frame capture with its message
// and goes on to the caller. After a success the kernel keeps its recent I/O records.
void write_game_state_capture(Xbox::State& state, const std::filesystem::path& directory);

// Fails the pending frame capture of the state's graphics, if any; never throws itself.
void fail_requested_capture(Xbox::State& state, const std::string& message);

// The description as `game-state.json` holds it, with its final line feed.
std::string format_game_state(const Xbox::State& state);

// The bytes of `virtual-memory.bin` for the state's allocations.
std::vector<std::uint8_t> virtual_memory_file_bytes(const Xbox::State& state);

} // namespace qorn
