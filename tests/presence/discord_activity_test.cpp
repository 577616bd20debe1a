// The activity texts: the game's variables read from guest RAM, the stage names from the disc
// and the mode tables that turn them into a headline and a detail.
#include "presence/discord_activity.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/error_text.h"
#include "support/temp_directory.h"
#include "support/xiso_builder.h"

namespace qorn {
namespace {

// The texts in the mode test depend on these positions: index 1 is the name that game() selects,
// index 2 is a lone dash that must count as no name, and index 4 is already past the end.
const std::vector<std::string> stages = {"zero", "Tiny Steps", "-", "Big Bounce"};

// Starts from stage index 1, so an expected "Tiny Steps" shows that the stage name was looked up.
// The fields not set here keep the defaults of GuestActivity.
GuestActivity game(std::uint32_t main_mode, std::uint32_t sub_mode = 0, std::uint32_t scene = 0)
{
    GuestActivity a;
    a.main_mode = main_mode;
    a.sub_mode = sub_mode;
    a.scene = scene;
    a.stage_index = 1;
    return a;
}

// The type argument fixes how many bytes are written, so it must match the width of the game
// variable. Nothing checks the range: address plus size must stay within the vector.
template <class T> void put(std::vector<std::uint8_t>& ram, std::uint32_t address, T value)
{
    std::memcpy(ram.data() + address, &value, sizeof value);
}

TEST(DiscordActivity, VariablesComeFromTheirGuestAddresses)
{
    // The size ends exactly behind the highest variable: the word at 0x006C9364 takes four bytes,
    // up to 0x006C9368. The last step of the test relies on this.
    std::vector<std::uint8_t> ram(0x006C9368);
    put<std::uint32_t>(ram, 0x006C9364, 2);
    put<std::uint32_t>(ram, 0x006C9354, 88);
    put<std::uint32_t>(ram, 0x006C9328, 14);
    put<std::uint32_t>(ram, 0x006C92F4, 1);
    put<std::uint32_t>(ram, 0x005550A8, 3);
    put<std::uint32_t>(ram, 0x006C92F8, 0x800008);
    // A negative floor proves that the field is read as a signed 16-bit value; an unsigned read
    // would give 65534.
    put<std::int16_t>(ram, 0x006C7D20, -2);
    put<std::uint16_t>(ram, 0x006C7D36, 4);
    put<std::uint16_t>(ram, 0x006C7D38, 5);
    put<std::uint16_t>(ram, 0x006C9288, 9);
    const GuestActivity a = read_guest_activity(ram);
    EXPECT_EQ(a.main_mode, 2u);
    EXPECT_EQ(a.scene, 88u);
    EXPECT_EQ(a.sub_mode, 14u);
    EXPECT_EQ(a.difficulty, 1u);
    EXPECT_EQ(a.stage_index, 3u);
    EXPECT_EQ(a.challenge_flags, 0x800008u);
    EXPECT_EQ(a.floor, -2);
    EXPECT_EQ(a.world, 4);
    EXPECT_EQ(a.level, 5);
    EXPECT_EQ(a.menu_state, 9);

    // One byte less cuts into the word at 0x006C9364, so the read must fail with an error instead
    // of reading past the buffer.
    ram.pop_back();
    EXPECT_EQ(test::error_of([&] { read_guest_activity(ram); }), "Guest activity field lies outside RAM");
}

TEST(DiscordActivity, ModesGiveTheirTexts)
{
    // Main mode 2 with sub mode 0. Floor 0 leaves out the "Floor" prefix, and other floors appear
    // unchanged.
    auto challenge = [](std::uint32_t difficulty, std::uint32_t flags, std::int16_t floor) {
        GuestActivity a = game(2, 0);
        a.difficulty = difficulty;
        a.challenge_flags = flags;
        a.floor = floor;
        return a;
    };
    // Main mode 2 with sub mode 14. World and level count from zero, so world 1 and level 2 are
    // expected as "Stage 2-3".
    auto story = [](std::uint32_t scene, std::uint16_t menu, std::uint16_t world, std::uint16_t level) {
        GuestActivity a = game(2, 14, scene);
        a.menu_state = menu;
        a.world = world;
        a.level = level;
        return a;
    };
    // Index 0 must give an empty detail although the list has an entry there, "zero".
    GuestActivity no_stage = game(2, 1);
    no_stage.stage_index = 0;
    GuestActivity dash_stage = game(2, 2);
    dash_stage.stage_index = 2;
    // The list has four names, so index 4 is the first one outside it; the lookup must yield no
    // name rather than read beyond the list.
    GuestActivity past_list = game(2, 2);
    past_list.stage_index = 4;

    // Neighbouring rows mark the borders of a rule. Difficulty 2 with only bit 4 stays "Master",
    // and bit 23 makes it "Master Extra". World 10 loses its number both in the stage text and in
    // the stage choice. Scene 72 or 73 replaces the stage name with the ending.
    const std::pair<GuestActivity, ActivityText> cases[] = {
        {game(8), {"In game", ""}},
        {game(0), {"At the title screen", ""}},
        {game(1), {"In the menus", ""}},
        {game(3), {"In the menus", ""}},
        {challenge(1, 1u << 3, 3), {"Challenge Mode: Advanced Extra", "Floor 3: Tiny Steps"}},
        {challenge(0, 0, 0), {"Challenge Mode: Beginner", "Tiny Steps"}},
        {challenge(2, 1u << 4, 0), {"Challenge Mode: Master", "Tiny Steps"}},
        {challenge(2, (1u << 23) | (1u << 4), 1), {"Challenge Mode: Master Extra", "Floor 1: Tiny Steps"}},
        {challenge(3, 0, 2), {"Challenge Mode", "Floor 2: Tiny Steps"}},
        {game(2, 1), {"Competition Mode", "Tiny Steps"}},
        {no_stage, {"Competition Mode", ""}},
        {dash_stage, {"Practice Mode", ""}},
        {past_list, {"Practice Mode", ""}},
        {game(2, 2, 72), {"Practice Mode", "Watching the ending"}},
        {game(2, 9, 73), {"Main Game", "Watching the ending"}},
        {game(2, 9), {"Main Game", "Tiny Steps"}},
        {story(10, 0, 1, 2), {"Story Mode", "Stage 2-3: Tiny Steps"}},
        {story(10, 0, 10, 2), {"Story Mode", "Tiny Steps"}},
        {story(94, 0, 1, 2), {"Story Mode", "Watching a cutscene"}},
        {story(87, 7, 1, 2), {"Story Mode", "Watching a cutscene"}},
        {story(88, 9, 1, 2), {"Story Mode", "Choosing a stage in World 2"}},
        {story(89, 11, 10, 2), {"Story Mode", "Choosing a stage"}},
        {story(88, 20, 0, 0), {"Story Mode", "Entering a name"}},
        {story(88, 12, 0, 0), {"Story Mode", ""}},
        {game(4, 0, 169), {"Party Games", "Choosing a game"}},
        {game(4, 0, 172), {"Party Games", "Pinvale"}},
        {game(4, 0, 204), {"Party Games", "Lobstrel"}},
        {game(4, 0, 177), {"Party Games", ""}},
        {game(5, 0, 229), {"Watching a replay", ""}},
        {game(5, 0, 100), {"Changing options", ""}},
        {game(6, 14), {"Story Mode", "Watching a cutscene"}},
        {game(6, 1), {"Watching story cutscenes", ""}},
        {game(7), {"Watching a replay", ""}},
    };
    // Both expected texts are printed with a failure, because the line number is the same for
    // every row.
    for (const auto& [activity, text] : cases) {
        const ActivityText made = discord_activity_state(activity, stages);
        EXPECT_EQ(made.headline, text.headline) << text.headline << " / " << text.detail;
        EXPECT_EQ(made.detail, text.detail) << text.headline << " / " << text.detail;
    }
}

TEST(DiscordActivity, StageNamesAreSplitAtLineFeeds)
{
    // The function under test takes bytes, so the characters are viewed as such without a copy;
    // the text must outlive the call.
    auto split = [](std::string_view text) {
        return split_stage_names({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    // A carriage return before the line feed is dropped, but an empty line keeps its place. Stages
    // are found by index, so skipping it would shift all later names.
    EXPECT_EQ(split("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(split("a\n"), (std::vector<std::string>{"a", ""}));
    // The lines run from "0" to "1099". The last name kept is "1000", so the limit is 1001 names,
    // counting index 0.
    std::string many;
    for (int i = 0; i < 1100; ++i)
        many += std::to_string(i) + "\n";
    const std::vector<std::string> names = split(many);
    ASSERT_EQ(names.size(), stage_name_limit);
    EXPECT_EQ(names.back(), "1000");
}

TEST(DiscordActivity, StageNamesAreReadFromTheDisc)
{
    test::TempDirectory folder;
    // Each call writes to the same path, so a result must be used before the next disc is made.
    // The size has no effect when a directory is asked for.
    const auto disc = [&](std::uint32_t size, bool directory = false) {
        test::XisoBuilder builder;
        if (directory)
            builder.add_directory("media/stgname/usa.str");
        else
            builder.add_file("media/stgname/usa.str", std::vector<std::uint8_t>(size, 'n'));
        return builder.build().write(folder / "disc.iso");
    };
    // 65536 bytes is the largest accepted file. Without a line feed in it, the whole content is
    // one name.
    EXPECT_EQ(load_stage_names(disc(65536)).size(), 1u);
    EXPECT_EQ(load_stage_names(disc(65536)).front().size(), 65536u);
    EXPECT_EQ(test::error_of([&] { load_stage_names(disc(65537)); }), "Invalid stage-name file on the game disc");
    // A directory under the expected name gets the same error as a file that is too large.
    EXPECT_EQ(test::error_of([&] { load_stage_names(disc(0, true)); }), "Invalid stage-name file on the game disc");

    test::XisoBuilder other;
    other.add_file("default.xbe", "x");
    const std::filesystem::path without = other.build().write(folder / "other.iso");
    // Only the presence of an error is checked, since its wording belongs to the disc reader.
    EXPECT_NE(test::error_of([&] { load_stage_names(without); }), "") << "the disc reader's own error";
}

} // namespace
} // namespace qorn
