/*
 * Turns a handful of guest memory cells into one piece of JSON text. The cells are loaded one
 * after another through the const Memory it is given, nothing is kept between calls, and a fault
 * raised by a load passes straight to the caller. Integers go into the text as loaded, apart from
 * the practice stage, while floats pass through their bit patterns.
 */
#include "runner/motion_sample.h"

#include <bit>
#include <cstdint>

#include <fmt/format.h>

#include "io/text.h"
#include "runtime/memory.h"

namespace qorn {
namespace {

constexpr std::uint32_t character_address = 0x00739B70;
constexpr std::uint32_t practice_category_address = 0x008B2468;
constexpr std::uint32_t practice_world_address = 0x008B246A;
constexpr std::uint32_t practice_stages_address = 0x008B2475;
constexpr std::uint32_t ball_address = 0x00738DF4;
constexpr std::uint32_t stage_time_address = 0x0072FF84;
constexpr std::uint32_t menu_address = 0x008B2680;
constexpr std::uint32_t party_selection_address = 0x008B23D1;
constexpr std::uint32_t minigame_address = 0x008B24FC;
constexpr std::uint32_t stage_id_address = 0x005550A8;
// The highest world number with a stage byte. The bytes run from 0x008B2475 to 0x008B247E, one per
// world from 0 to 9.
constexpr std::uint8_t last_practice_world = 9;

std::string float_at(const Memory& memory, std::uint32_t address)
{
    // The word is loaded as 32 raw bits and reinterpreted, not converted: 0x3F800000 becomes 1.0.
    return json_general(std::bit_cast<float>(memory.load<std::uint32_t>(address)), 9);
}

} // namespace

std::string sample_motion(const Memory& memory)
{
    const std::uint8_t world = memory.load<std::uint8_t>(practice_world_address);
    // A world above 9 has no byte to read, so its stage is -1 and the table is left alone.
    // Otherwise the byte is taken as signed: 0x05 gives 5 and 0xFF gives -1, the same text as for
    // no world.
    const int stage = world > last_practice_world
                          ? -1
                          : static_cast<int>(static_cast<std::int8_t>(memory.load<std::uint8_t>(
                                practice_stages_address + world)));
    return fmt::format(
        "{{\"mode\":{},\"ball_state\":{},\"character\":{},\"practice_category\":{},\"practice_world\":{},"
        "\"practice_stage\":{},\"ball\":[{},{},{}],\"stage_time\":{},\"menu\":{},\"party_selection\":{},"
        "\"minigame_mode\":{},\"minigame_variant\":{},\"minigame_stage\":{},\"stage_id\":{}}}",
        memory.load<std::uint32_t>(motion_mode_address), memory.load<std::uint8_t>(motion_ball_state_address),
        memory.load<std::uint32_t>(character_address), memory.load<std::uint8_t>(practice_category_address), world,
        stage, float_at(memory, ball_address), float_at(memory, ball_address + 4), float_at(memory, ball_address + 8),
        float_at(memory, stage_time_address), memory.load<std::uint8_t>(menu_address),
        memory.load<std::uint8_t>(party_selection_address), memory.load<std::uint8_t>(minigame_address),
        memory.load<std::uint8_t>(minigame_address + 1), memory.load<std::uint8_t>(minigame_address + 2),
        memory.load<std::uint32_t>(stage_id_address));
}

} // namespace qorn
