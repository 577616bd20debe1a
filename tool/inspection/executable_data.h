#pragma once
// Bytes of the game executable at guest addresses: the data command, and the copy of the
// image into a guest RAM buffer for the checks that run guest code without the kernel's
// loader.
#include <cstdint>
#include <span>
#include <string>

namespace qorn {
struct Xbe;
struct TargetKnowledge;
} // namespace qorn

namespace qorn::inspection {

// "qorn-data-v1": `count` (1..65536) bytes stored for the guest range at `address`.
std::string run_data_command(const Xbe& xbe, std::uint32_t address, std::uint32_t count);

// `ram` stands for guest addresses from 0; the image goes to its base address. Only the
// supported executable is loaded.
void map_xbe_into_guest_ram(const Xbe& xbe, std::span<std::uint8_t> ram, bool preload_only,
                            const TargetKnowledge& knowledge);

} // namespace qorn::inspection
