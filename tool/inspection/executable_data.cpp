/*
 * Reads stored executable bytes for a JSON report, or loads the whole image at its base address in
 * a RAM buffer.
 */
#include "inspection/executable_data.h"

#include <stdexcept>
#include <vector>

#include "io/text.h"
#include "io/xbe.h"
#include "recovery/decoder.h"

namespace qorn::inspection {

std::string run_data_command(const Xbe& xbe, std::uint32_t address, std::uint32_t count)
{
    const std::vector<std::uint8_t> bytes = recovery::read_executable_data(xbe, address, count);
    return "{\"format\":\"qorn-data-v1\",\"sha256\":" + json_escape(xbe.sha256) +
           ",\"address\":" + json_escape(hex32(address)) + ",\"bytes\":" + json_escape(format_hex_bytes(bytes)) +
           "}";
}

void map_xbe_into_guest_ram(const Xbe& xbe, std::span<std::uint8_t> ram, bool preload_only,
                            const TargetKnowledge& knowledge)
{
    // The base is tested first so that the subtraction cannot wrap. With 100 bytes of RAM, base 60
    // and image size 50, the 40 bytes left are too few.
    if (ram.size() < xbe.base_address || ram.size() - xbe.base_address < xbe.image_size)
        throw std::runtime_error("Executable image does not fit in guest RAM");
    load_xbe_sections(xbe, ram.subspan(xbe.base_address, xbe.image_size), preload_only, knowledge);
}

} // namespace qorn::inspection
