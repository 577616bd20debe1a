// The presence inspection as scripts see it: captures of guest memory read at the game's
// addresses, the stage names from the disc, and the two activity texts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/inspection_fixture.h"
#include "support/temp_directory.h"
#include "tool_process.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::error_line;

// A capture folder whose guest-memory.bin is `size` bytes, zero but for the given values
// (little-endian, 2 or 4 bytes each).
fs::path write_capture(const fs::path& folder, std::uint64_t size,
                       const std::map<std::uint32_t, std::pair<std::uint32_t, int>>& values)
{
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "guest-memory.bin", std::ios::binary);
        // Writing one byte at the last position sets the file's length, and the skipped part reads
        // as zeros. The size must be at least 1, or the subtraction wraps.
        out.seekp(static_cast<std::streamoff>(size - 1));
        out.put(0);
        // These writes go back into the file made above. An address near the end must leave room
        // for its value, or the file would grow beyond `size`.
        for (const auto& [address, value] : values) {
            out.seekp(address);
            // The lowest byte goes first: 0x80000001 is stored as 01 00 00 80.
            for (int i = 0; i < value.second; ++i)
                out.put(static_cast<char>(value.first >> (8 * i)));
        }
    }
    return folder;
}

// Just enough for the four-byte value at 0x006C9364, the highest address these captures set.
constexpr std::uint64_t memory_size = 0x006C9368;

TEST(PresenceInspection, ReadsEachCaptureAtTheGameAddressesInArgumentOrder)
{
    test::TempDirectory folder;
    test::XisoBuilder disc = test::inspection_fixture_disc();
    // Names are looked up by line, counting from 0: stage id 2 gives "Second", and the carriage
    // return before its newline must not appear in the name.
    disc.add_file("media/stgname/usa.str", "-\nFirst\nSecond\r\n");
    const std::string iso = disc.build().write(folder / "game.iso").string();

    // The two-byte values are read as signed: 0xFFFF at 0x006C7D20 becomes floor -1, and 0xFFFE at
    // 0x006C7D38 becomes stage -2. The flags at 0x006C92F8 stay an unsigned pattern and are
    // printed in hexadecimal.
    const fs::path challenge = write_capture(folder / "challenge", memory_size,
                                             {{0x006C9364, {2, 4}},
                                              {0x006C9328, {0, 4}},
                                              {0x006C92F4, {1, 4}},
                                              {0x006C92F8, {0x80000001, 4}},
                                              {0x005550A8, {2, 4}},
                                              {0x006C7D20, {0xFFFF, 2}},
                                              {0x006C7D36, {3, 2}},
                                              {0x006C7D38, {0xFFFE, 2}},
                                              {0x006C9288, {21, 2}}});
    // Only the main mode 4 and the sub mode 173 are set. They alone select both texts, while the
    // remaining fields read as zero.
    const fs::path party = write_capture(folder / "party", memory_size, {{0x006C9364, {4, 4}}, {0x006C9354, {173, 4}}});
    // A capture longer than needed is accepted, and one of nothing but zeros reads as the title
    // screen with no state text.
    const fs::path title = write_capture(folder / "title", memory_size + 100, {});

    const test::ToolOutcome outcome =
        test::run_fixture_tool({"inspect-presence", iso, challenge.string(), party.string(), title.string()},
                               folder.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out;
    auto capture = [](const fs::path& path, int main_mode, int sub_mode, int game_type, int difficulty,
                      const char* flags, int floor, int world, int stage, int scene, int stage_id, const char* details,
                      const char* state) {
        return ordered_json{{"capture", path.string()}, {"main_mode", main_mode}, {"sub_mode", sub_mode},
                            {"game_type", game_type},   {"difficulty", difficulty}, {"course_flags", flags},
                            {"floor", floor},           {"world", world},         {"stage", stage},
                            {"scene", scene},           {"stage_id", stage_id},   {"details", details},
                            {"state", state}};
    };
    const ordered_json expected = {
        {"format", "qorn-presence-v1"},
        {"captures",
         {capture(challenge, 2, 0, 0, 1, "0x80000001", -1, 3, -2, 21, 2, "Challenge Mode: Advanced", "Second"),
          capture(party, 4, 173, 0, 0, "0x00000000", 0, 0, 0, 0, 0, "Party Games", "Cuelix"),
          capture(title, 0, 0, 0, 0, "0x00000000", 0, 0, 0, 0, 0, "At the title screen", "")}}};
    // The captures array is compared in order, so the entries must follow the arguments:
    // challenge, party, title.
    EXPECT_EQ(test::report_of(outcome), expected);

    // The highest variable ends at 0x006C9368: one byte less and the whole command fails.
    const fs::path short_capture = write_capture(folder / "short", memory_size - 1, {});
    // The offset in the message, 7115620, is 0x006C9364, whose four bytes no longer fit. The valid
    // capture comes first, yet its result is not printed: the output is the error alone.
    EXPECT_EQ(test::run_fixture_tool({"inspect-presence", iso, challenge.string(), short_capture.string()},
                                     folder.path())
                  .out,
              error_line("Read outside file: offset 7115620, size 4"));
    // A missing folder is reported through the file expected inside it, so the message names
    // guest-memory.bin.
    EXPECT_EQ(test::run_fixture_tool({"inspect-presence", iso, (folder / "none").string()}, folder.path()).out,
              error_line("Cannot open " + (folder / "none/guest-memory.bin").string()));
    // The release build turns the fixture disc down, although the capture given with it is
    // readable.
    EXPECT_EQ(test::run_tool({"inspect-presence", iso, challenge.string()}, folder.path()).out,
              error_line("Select the supported US Xbox release of Tumblewick."));
    // Without the added names file the disc still passes as the supported release, so the failure
    // comes later, when the stage names are looked up.
    const std::string plain = test::inspection_fixture_disc().build().write(folder / "plain.iso").string();
    EXPECT_EQ(test::run_fixture_tool({"inspect-presence", plain, challenge.string()}, folder.path()).out,
              error_line("Disc file not found: media/stgname/usa.str"));
}

} // namespace
} // namespace qorn
