/*
 * Checks that the executable's image fits before any RAM is allocated or sliced, then loads its
 * sections at the base address.
 */
#include "checks/guest_ram.h"

#include <stdexcept>

#include "io/xbe.h"

namespace qorn::checks {
namespace {

const Xbe& fitting_image(const Xbe& xbe)
{
    // Subtracting after the first test avoids a sum that could wrap: base 0x3FFF000 leaves room
    // for 0x1000 bytes.
    if (xbe.base_address > guest_ram_size || xbe.image_size > guest_ram_size - xbe.base_address)
        throw std::runtime_error("Executable image does not fit in guest RAM");
    return xbe;
}

} // namespace

void load_image_into_ram(const Xbe& xbe, std::span<std::uint8_t> ram, bool preload_only,
                         const TargetKnowledge& knowledge)
{
    fitting_image(xbe);
    load_xbe_sections(xbe, ram.subspan(xbe.base_address, xbe.image_size), preload_only, knowledge);
}

// The comma expression runs the fit test ahead of the allocation, and `ram` is a member before
// `memory` because the latter is built from its span.
LoadedGuestRam::LoadedGuestRam(const Xbe& xbe, bool preload_only, const TargetKnowledge& knowledge)
    : ram(GuestRam::allocate((fitting_image(xbe), guest_ram_size))), memory(0, ram.span())
{
    load_image_into_ram(xbe, ram.span(), preload_only, knowledge);
}

} // namespace qorn::checks
