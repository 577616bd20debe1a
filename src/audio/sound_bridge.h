#pragma once
// The game's sound library answered natively: sixteen of its routines run here instead of as
// translated code. The bridge reads their stdcall arguments from the guest stack, works on
// native voices, writes results and the mirror fields that the library's own code reads into
// guest memory, and returns to the guest caller.
#include <cstddef>
#include <cstdint>

#include "audio/audio_engine.h"

namespace qorn {

struct Cpu;

namespace Xbox {
class State;
}

// One guest sound buffer, keyed in the kernel state by the interface address the game holds.
struct SoundBufferRecord {
    // The buffer's 4096-byte guest object N, its inner object N + 64 and status block N + 320.
    std::uint32_t object = 0;
    std::uint32_t inner_object = 0;
    std::uint32_t status_block = 0;
    std::uint32_t voice = 0;
    std::uint32_t references = 1;
    std::uint32_t data_address = 0;
    std::uint32_t data_bytes = 0;
    // Guest data memory that the bridge allocated itself; 0 when the game gave its own.
    std::uint32_t owned_allocation = 0;
    AudioFormat format;
};

// Runs the sound library routine `name` (exactly `length` characters) for the guest call
// whose return address is at esp; returns the stdcall way with the result code in eax.
// Refusals are NativeBoundary exceptions at the caller's eip.
void dsound_call(Xbox::State& state, Cpu& cpu, const char* name, std::size_t length);

} // namespace qorn
