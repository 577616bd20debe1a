#pragma once
// The guest's IN and OUT instructions and the checks of its far jump.
#include <cstdint>

#include "runtime/processor.h"

namespace qorn {

class Memory;

// bits is 8, 16 or 32; translated code has set eip to the instruction before the call.
std::uint32_t read_port(Cpu& cpu, std::uint16_t port, std::uint32_t bits);
void write_port(Cpu& cpu, std::uint16_t port, std::uint32_t bits, std::uint32_t value);

// A far JMP to selector:offset; only flat 32-bit code segments are supported. Sets
// `cs_selector` when every check passes.
void load_code_selector(Cpu& cpu, Memory& memory, std::uint16_t selector, std::uint32_t offset);

} // namespace qorn
