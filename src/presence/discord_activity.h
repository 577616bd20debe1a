#pragma once
// The two texts of the player's Discord activity, made from the game's variables in guest
// RAM and the stage names on the game disc.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qorn {

// Little-endian variables at fixed guest addresses of the game.
struct GuestActivity {
    std::uint32_t main_mode = 0;       // 0x006C9364
    std::uint32_t scene = 0;           // 0x006C9354
    std::uint32_t sub_mode = 0;        // 0x006C9328
    std::uint32_t difficulty = 0;      // 0x006C92F4
    std::uint32_t stage_index = 0;     // 0x005550A8
    std::uint32_t challenge_flags = 0; // 0x006C92F8
    std::int16_t floor = 0;            // 0x006C7D20
    std::uint16_t world = 0;           // 0x006C7D36
    std::uint16_t level = 0;           // 0x006C7D38
    std::uint16_t menu_state = 0;      // 0x006C9288

    bool operator==(const GuestActivity&) const = default;
};

struct ActivityText {
    std::string headline;
    std::string detail;

    bool operator==(const ActivityText&) const = default;
};

inline constexpr std::size_t stage_name_limit = 1001;
inline constexpr std::uint32_t stage_name_file_limit = 65536;

// RAM from guest address 0; "Guest activity field lies outside RAM" when it is too small.
GuestActivity read_guest_activity(std::span<const std::uint8_t> ram);

// The same through `read`, which fills the bytes of one variable from its guest address; the
// variables are read one by one in the order main mode, scene, sub mode, difficulty,
// challenge flags, stage index, floor, world, level, menu state.
using GuestVariableReader = std::function<void(std::uint32_t address, std::span<std::uint8_t> bytes)>;
GuestActivity read_guest_activity(const GuestVariableReader& read);

// The names of "media/stgname/usa.str" on the disc; "Invalid stage-name file on the game
// disc" unless it is a file of at most 64 KiB. The disc reader's errors pass on.
std::vector<std::string> load_stage_names(const std::filesystem::path& disc_image);
// The same split over the file's bytes.
std::vector<std::string> split_stage_names(std::span<const std::uint8_t> bytes);

ActivityText discord_activity_state(const GuestActivity& activity, const std::vector<std::string>& stage_names);

} // namespace qorn
