/*
 * Checks a fixed-function key field by field and throws at the first skin mode, fog source or
 * texgen word it does not accept, leaving the key unchanged.
 */
#include "nv2a/fixed_function_key.h"

#include <stdexcept>

namespace qorn {

void validate_fixed_function_key(const FixedFunctionKey& key)
{
    if (key.skin_mode > 6)
        throw std::runtime_error("Reserved NV097 skin mode");
    // The source is checked only with fog on, so a leftover value does no harm while fog is off.
    if (key.fog_enable && !(key.fog_source <= 3 || key.fog_source == 6))
        throw std::runtime_error("Unsupported NV097 fixed fog source");
    constexpr std::uint32_t sphere = 0x2402, normal = 0x8511, reflection = 0x8512;
    for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint32_t mode = key.texgen[i];
        if (mode != 0 && mode != 0x2400 && mode != 0x2401 && mode != sphere && mode != normal && mode != reflection)
            throw std::runtime_error("Unsupported NV097 texgen mode");
        // Index 7 is component 3 of stage 1. Sphere mapping is accepted for components 0 and 1,
        // normal and reflection mapping for 0 to 2.
        std::uint32_t component = i % 4;
        if ((component == 2 && mode == sphere) || (component == 3 && (mode == sphere || mode == normal || mode == reflection)))
            throw std::runtime_error("Invalid NV097 texgen component");
    }
}

} // namespace qorn
