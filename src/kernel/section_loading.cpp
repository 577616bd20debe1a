// XeLoadSection and XeUnloadSection: the game's on-demand executable sections, loaded from
// the executable file into guest memory that is already mapped.
#include "io/xbe_section_loading.h"
#include "kernel/service.h"
#include "kernel/services.h"

namespace qorn::Xbox {
namespace {

GuestRange guest_range(Memory& memory)
{
    return [&memory](std::uint32_t address, std::uint32_t size) {
        return std::span<std::uint8_t>(memory.access(address, size), size);
    };
}

} // namespace

void xe_load_section(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t header = service_argument(cpu, memory, 0);
    const std::uint32_t status = load_xbe_section(state.xbe, header, guest_range(memory), state.knowledge);
    return_from_service(cpu, memory, 1, status);
}

void xe_unload_section(State& state, Cpu& cpu, Memory& memory)
{
    const std::uint32_t header = service_argument(cpu, memory, 0);
    const std::uint32_t status = unload_xbe_section(state.xbe, header, guest_range(memory));
    return_from_service(cpu, memory, 1, status);
}

} // namespace qorn::Xbox
