/*
 * Turns a handful of guest RAM variables and the disc's stage names into the two lines of an
 * activity. The variables are read into a GuestActivity through a callback; the version that takes
 * a RAM span checks its size once and then supplies such a callback. The stage names become a list
 * whose positions are the stage indices. discord_activity_state brings both together: it looks up
 * the stage, picks the text by main mode and hands main mode 2 to main_game_text. Nothing is kept
 * between calls, so the caller holds the snapshot and the names.
 */
#include "presence/discord_activity.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "io/disc_image.h"

namespace qorn {
namespace {

// The highest variable ends at 0x006C9368.
constexpr std::size_t activity_ram_needed = 0x006C9368;

struct PartyGame {
    std::uint32_t first_scene;
    std::string_view name;
};

// Each game holds two scenes.
constexpr PartyGame party_games[] = {
    {171, "Pinvale"},  {173, "Cuelix"},   {175, "Blastine"}, {185, "Zephyrun"},
    {187, "Puttrow"},  {189, "Bopple"},   {191, "Glidemark"}, {193, "Rowlick"},
    {197, "Kickfen"},  {199, "Skyjoust"}, {201, "Batwhirl"}, {203, "Lobstrel"},
};

bool in_range(std::uint32_t value, std::uint32_t first, std::uint32_t last)
{
    return value >= first && value <= last;
}

// `stage` is empty when there is no name to show; the floor and stage numbers are then left out
// too, so no bare prefix appears.
ActivityText main_game_text(const GuestActivity& a, const std::string& stage)
{
    ActivityText text;
    switch (a.sub_mode) {
    case 0: {
        std::string course;
        // The flags outrank the difficulty, bit 23 before bit 4. Without them, difficulty 1 with
        // bit 3 set gives "Advanced Extra". A difficulty above 2 leaves the course empty and the
        // headline plain, which also keeps the index inside `names`.
        if (a.challenge_flags & (1u << 23))
            course = "Master Extra";
        else if (a.challenge_flags & (1u << 4))
            course = "Master";
        else if (a.difficulty <= 2) {
            static constexpr std::string_view names[] = {"Beginner", "Advanced", "Expert"};
            course = fmt::format("{}{}", names[a.difficulty], (a.challenge_flags & (1u << 3)) ? " Extra" : "");
        }
        text.headline = course.empty() ? "Challenge Mode" : "Challenge Mode: " + course;
        if (!stage.empty())
            text.detail = a.floor < 1 ? stage : fmt::format("Floor {}: {}", a.floor, stage);
        break;
    }
    case 1:
        text = {"Competition Mode", stage};
        break;
    case 2:
        text = {"Practice Mode", stage};
        break;
    case 14:
        text.headline = "Story Mode";
        // Scenes 87 to 89 take their text from menu_state, and a state not listed below leaves the
        // detail empty. Elsewhere world and level count from 0, so world 2, level 4 reads "Stage
        // 3-5"; if either is above 9, the stage name stands alone.
        if (!in_range(a.scene, 87, 89)) {
            if (a.scene == 94)
                text.detail = "Watching a cutscene";
            else if (!stage.empty())
                text.detail = a.world <= 9 && a.level <= 9
                                  ? fmt::format("Stage {}-{}: {}", a.world + 1, a.level + 1, stage)
                                  : stage;
        } else if (a.menu_state == 6 || a.menu_state == 7 || a.menu_state == 22 || a.menu_state == 23) {
            text.detail = "Watching a cutscene";
        } else if (in_range(a.menu_state, 8, 11)) {
            text.detail = a.world > 9 ? "Choosing a stage" : fmt::format("Choosing a stage in World {}", a.world + 1);
        } else if (in_range(a.menu_state, 20, 21)) {
            text.detail = "Entering a name";
        }
        break;
    default:
        text = {"Main Game", stage};
        break;
    }
    // Comes after the switch so that it replaces the detail of whichever sub mode was chosen; the
    // headline stays.
    if (a.scene == 72 || a.scene == 73)
        text.detail = "Watching the ending";
    return text;
}

} // namespace

GuestActivity read_guest_activity(const GuestVariableReader& read)
{
    GuestActivity a;
    // The field's own size decides how many bytes are read, so changing a type in GuestActivity
    // changes the read. The bytes are copied unswapped, which needs a little-endian host.
    auto variable = [&](auto& field, std::uint32_t address) {
        std::uint8_t bytes[sizeof field];
        read(address, bytes);
        std::memcpy(&field, bytes, sizeof field);
    };
    variable(a.main_mode, 0x006C9364);
    variable(a.scene, 0x006C9354);
    variable(a.sub_mode, 0x006C9328);
    variable(a.difficulty, 0x006C92F4);
    variable(a.challenge_flags, 0x006C92F8);
    variable(a.stage_index, 0x005550A8);
    variable(a.floor, 0x006C7D20);
    variable(a.world, 0x006C7D36);
    variable(a.level, 0x006C7D38);
    variable(a.menu_state, 0x006C9288);
    return a;
}

GuestActivity read_guest_activity(std::span<const std::uint8_t> ram)
{
    // One check covers the ten reads, because the bound is the end of the highest variable; the
    // callback below relies on it and tests nothing.
    if (ram.size() < activity_ram_needed)
        throw std::runtime_error("Guest activity field lies outside RAM");
    return read_guest_activity([&](std::uint32_t address, std::span<std::uint8_t> bytes) {
        std::memcpy(bytes.data(), ram.data() + address, bytes.size());
    });
}

std::vector<std::string> split_stage_names(std::span<const std::uint8_t> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::string> names;
    std::size_t start = 0;
    // A name's position is its stage index, so empty lines are kept: "A\r\n\nB" gives "A", "",
    // "B". A final newline adds an empty name, and empty input gives one empty name.
    while (names.size() < stage_name_limit) {
        const std::size_t end = text.find('\n', start);
        std::string_view name = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (name.ends_with('\r'))
            name.remove_suffix(1);
        names.emplace_back(name);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return names;
}

std::vector<std::string> load_stage_names(const std::filesystem::path& disc_image)
{
    DiscImage image = open_xiso(disc_image);
    const DiscEntry entry = find_disc_file(image, "media/stgname/usa.str");
    // Checked before the buffer is allocated, so the size found on the disc cannot ask for more
    // than the limit.
    if (entry.is_directory() || entry.size > stage_name_file_limit)
        throw std::runtime_error("Invalid stage-name file on the game disc");
    std::vector<std::uint8_t> bytes(entry.size);
    read_disc_file(image, entry, 0, bytes);
    return split_stage_names(bytes);
}

ActivityText discord_activity_state(const GuestActivity& a, const std::vector<std::string>& stage_names)
{
    std::string stage;
    // Index 0, an index past the list and the name "-" leave `stage` empty.
    if (a.stage_index > 0 && a.stage_index < stage_names.size() && stage_names[a.stage_index] != "-")
        stage = stage_names[a.stage_index];
    // Larger modes leave here, so the default below stands for mode 7.
    if (a.main_mode > 7)
        return {"In game", ""};
    switch (a.main_mode) {
    case 0: return {"At the title screen", ""};
    case 1:
    case 3: return {"In the menus", ""};
    case 2: return main_game_text(a, stage);
    case 4: {
        if (in_range(a.scene, 169, 170))
            return {"Party Games", "Choosing a game"};
        // Scene 174 is 173 + 1 and gives "Cuelix"; a scene between entries, such as 177, ends with
        // the headline alone.
        for (const PartyGame& game : party_games)
            if (in_range(a.scene, game.first_scene, game.first_scene + 1))
                return {"Party Games", std::string(game.name)};
        return {"Party Games", ""};
    }
    case 5: return {in_range(a.scene, 229, 230) ? "Watching a replay" : "Changing options", ""};
    case 6:
        if (a.sub_mode == 14)
            return {"Story Mode", "Watching a cutscene"};
        return {"Watching story cutscenes", ""};
    default: return {"Watching a replay", ""};
    }
}

} // namespace qorn
