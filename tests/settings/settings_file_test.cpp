// The settings file: defaults, the reader's grammar, bounds and clamps, the writer's exact
// text, and a failed read that tells the player what the next save will do.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/file.h"
#include "support/error_text.h"
#include "support/session_log_capture.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

// Exercises the settings file from both ends: text is read over a set of defaults, and settings
// are formatted and saved to disk. Most reader tests go through one helper that writes the text to
// a temporary file, reads it and hands back both the settings and the error text. Comparing
// formatted text stands in for comparing settings field by field. The save tests also replace the
// folder sync with failing versions, which share two globals that must be set before each save.
Settings defaults(const std::filesystem::path& folder = "/app")
{
    Settings settings;
    default_settings(settings, folder);
    return settings;
}

// Returns the raw bytes as a string, so comparisons also cover line endings and zero bytes.
std::string file_text(const std::filesystem::path& path)
{
    std::vector<std::uint8_t> bytes = test::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Reads `text` as the settings file over the defaults.
Settings read_text(std::string_view text, std::string* error = nullptr)
{
    test::TempDirectory folder;
    test::write_file(folder / "settings.cfg", text);
    Settings settings = defaults();
    // The failure is caught rather than passed on, so a caller can still look at the settings that
    // were applied before the fault.
    std::string failure = test::error_of([&] { read_settings(settings, folder / "settings.cfg"); });
    // A caller that passes no error pointer expects the read to succeed, so any message then fails
    // the test.
    if (error)
        *error = failure;
    else
        EXPECT_EQ(failure, "");
    return settings;
}

TEST(SettingsFile, DefaultsAreTheDocumentedOnes)
{
    Settings s = defaults("/games/qorn");
    EXPECT_STREQ(s.executable, "data/local/default.xbe");
    EXPECT_STREQ(s.disc, "Tumblewick/Tumblewick (USA).xiso.iso");
    EXPECT_FALSE(s.show_fps || s.muted || s.vsync || s.fullscreen || s.unlimited_render_distance ||
                 s.upscaled_movies || s.upscaled_hud || s.classic_rolling_sound || s.discord_presence);
    EXPECT_TRUE(s.mute_on_focus_loss && s.corrected_subtitles);
    EXPECT_EQ(s.volume, 100);
    EXPECT_EQ(s.aspect, 1);
    EXPECT_EQ(s.resolution, 1);
    EXPECT_EQ(s.refresh_rate, 60);
    EXPECT_EQ(s.antialiasing, 0);
    EXPECT_EQ(s.anisotropy, 0);
    EXPECT_EQ(s.bindings[0].key, 82);
    EXPECT_EQ(s.bindings[0].pad, 12);
    EXPECT_EQ(s.bindings[23].key, 0);
    EXPECT_EQ(s.bindings[23].pad, -7);
    // The stored path stays relative; the folder given to default_settings is joined on only when
    // the path is asked for.
    EXPECT_EQ(settings_executable_path(s), "/games/qorn/data/local/default.xbe");
    store_settings_path(s.disc, "/discs/game.iso");
    EXPECT_EQ(settings_disc_image_path(s), "/discs/game.iso") << "an absolute path replaces the folder";
}

TEST(SettingsFile, AMissingFileChangesNothing)
{
    test::TempDirectory folder;
    Settings s = defaults();
    // A missing file, or even a missing folder, must not throw: an exception here would end the
    // test as a failure.
    read_settings(s, folder / "absent.cfg");
    read_settings(s, folder / "absent-folder/settings.cfg");
    EXPECT_EQ(format_settings_text(s), format_settings_text(defaults()));
}

TEST(SettingsFile, NumbersFollowTheStrictGrammarAndTheirClampsOrAcceptLists)
{
    struct Case {
        const char* line;
        // A pointer to member lets one table cover fields that follow different rules. Volume,
        // resolution and aspect are clamped, so resolution=9 becomes 4. Refresh rate, antialiasing
        // and anisotropy keep the default when the value is not accepted, so refresh_rate=1001
        // gives 60 and not 1000. Malformed numbers such as 5x also leave the default, rather than
        // using the leading digits.
        std::int32_t Settings::*field;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"volume=250", &Settings::volume, 100},
        {"volume=-5", &Settings::volume, 0},
        {"volume=37", &Settings::volume, 37},
        {"volume=+5", &Settings::volume, 100},
        {"volume= 5", &Settings::volume, 100},
        {"volume=", &Settings::volume, 100},
        {"volume=-", &Settings::volume, 100},
        {"volume=99999999999", &Settings::volume, 100},
        {"volume=5x", &Settings::volume, 100},
        {"resolution=0", &Settings::resolution, 1},
        {"resolution=9", &Settings::resolution, 4},
        {"resolution=-2147483648", &Settings::resolution, 1},
        {"aspect=7", &Settings::aspect, 2},
        {"aspect=0", &Settings::aspect, 0},
        {"refresh_rate=29", &Settings::refresh_rate, 60},
        {"refresh_rate=1001", &Settings::refresh_rate, 60},
        {"refresh_rate=0", &Settings::refresh_rate, 0},
        {"refresh_rate=1000", &Settings::refresh_rate, 1000},
        {"antialiasing=7", &Settings::antialiasing, 0},
        {"antialiasing=6", &Settings::antialiasing, 6},
        {"anisotropy=3", &Settings::anisotropy, 0},
        {"anisotropy=16", &Settings::anisotropy, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_text(std::string(c.line) + "\n").*c.field, c.expected) << c.line;
}

TEST(SettingsFile, LinesCommentsNamesAndRepeats)
{
    // Lines that are malformed, unknown or out of range are skipped without stopping the read, so
    // the lines after them still count. Every action has a key line and a pad line, and a refused
    // code leaves that half of the binding at its default.
    Settings s = read_text("# show_fps=1\r\n"
                           "muted=1\r\n"
                           " vsync=1\n"
                           "Fullscreen=1\n"
                           "no equals sign\n"
                           "\r\n"
                           "disc=a=b\n"
                           "upscaled_hud=7\n"
                           "corrected_subtitles=0\n"
                           "volume=10\n"
                           "volume=20\n"
                           "unknown=\n"
                           "key_up=41\n"
                           "pad_up=-9\n"
                           "key_down=511\n"
                           "pad_down=26\n"
                           "pad_left=-12\n"
                           "key_a=0\n"
                           "executable=C:\\game\\default.xbe");
    EXPECT_FALSE(s.show_fps);
    EXPECT_TRUE(s.muted) << "a line feed after a carriage return reads like a line feed";
    EXPECT_FALSE(s.vsync) << "a leading space is part of the name";
    EXPECT_FALSE(s.fullscreen) << "names are case-sensitive";
    // The line is split at its first equals sign, so later ones belong to the value.
    EXPECT_STREQ(s.disc, "a=b");
    // Any nonzero number turns a switch on, as the 7 does here.
    EXPECT_TRUE(s.upscaled_hud);
    EXPECT_FALSE(s.corrected_subtitles);
    // When a name is repeated, the last line wins.
    EXPECT_EQ(s.volume, 20);
    EXPECT_EQ(s.bindings[0].key, 82) << "Escape cannot be bound";
    EXPECT_EQ(s.bindings[0].pad, 12) << "a trigger has no negative half";
    EXPECT_EQ(s.bindings[1].key, 511);
    EXPECT_EQ(s.bindings[1].pad, 26);
    EXPECT_EQ(s.bindings[2].pad, -12);
    // Zero is an accepted key code, so a player can remove a default key.
    EXPECT_EQ(s.bindings[8].key, 0);
    EXPECT_STREQ(s.executable, "C:\\game\\default.xbe") << "the last line needs no line feed";
}

TEST(SettingsFile, TheSizeBoundIsSixteenKibibytes)
{
    const std::string line = "volume=50\n";
    // Fills the file with one long comment line that leaves room for exactly the ten bytes of the
    // volume line. The setting therefore ends on the last byte allowed, and reading 50 proves that
    // nothing is cut off at the limit.
    std::string text(settings_file_limit - line.size(), '#');
    text[text.size() - 1] = '\n';
    text += line;
    ASSERT_EQ(text.size(), settings_file_limit);
    EXPECT_EQ(read_text(text).volume, 50);

    std::string error;
    // The extra nine bytes go in front, so a reader that applied lines before checking the size
    // would leave volume at 5.
    Settings s = read_text("volume=5\n" + text, &error);
    EXPECT_EQ(error, "Settings file exceeds 16 KiB");
    EXPECT_EQ(s.volume, 100) << "nothing of a refused file is applied";
}

TEST(SettingsFile, FaultsStopTheReadAndKeepWhatCameBefore)
{
    std::string error;
    // The explicit length of 40 is needed because a string built from a plain literal would end at
    // the zero byte. It must be kept in step with the text: 9 + 11 + 12 + 8.
    Settings s = read_text(std::string("volume=5\nshow_fps=1\nunknown=a\0b\nmuted=1\n", 40), &error);
    EXPECT_EQ(error, "Settings contain an embedded zero byte") << "also for a name that matches nothing";
    EXPECT_EQ(s.volume, 5);
    EXPECT_TRUE(s.show_fps);
    EXPECT_FALSE(s.muted);

    // 2047 bytes is the longest path that fits. One byte more is an error that leaves the old path
    // in place, and the text is not shortened to fit.
    s = read_text("disc=" + std::string(2048, 'd') + "\n", &error);
    EXPECT_EQ(error, "Text exceeds destination capacity");
    EXPECT_STREQ(s.disc, defaults().disc);
    EXPECT_STREQ(read_text("disc=" + std::string(2047, 'd') + "\n").disc, std::string(2047, 'd').c_str());
    // The zero byte matters only in a value. Here it stands before the equals sign, so the line
    // counts as an unknown name and is skipped.
    EXPECT_EQ(read_text(std::string("na\0me=1\n", 8)).volume, 100) << "a zero byte in a name is not a fault";
}

TEST(SettingsFile, AFailedReadTellsWhatTheNextSaveWillDo)
{
    // The flag says whether any line was read before the fault, and it chooses the ending of the
    // notice. The player needs the difference because the next save replaces the whole file either
    // way.
    const std::string partly = settings_read_notice(SettingsReadError("Settings contain an embedded zero byte", true));
    EXPECT_EQ(partly, "Settings contain an embedded zero byte. The settings file was read only in part; settings "
                      "after the faulty line keep their defaults, and the next change saves over the whole file.");
    EXPECT_EQ(settings_read_notice(SettingsReadError("Settings file exceeds 16 KiB", false)),
              "Settings file exceeds 16 KiB. No setting was read from the file; the next change saves the "
              "defaults over it.");
    // Other exception types carry no such flag, so their message is passed through unchanged.
    EXPECT_EQ(settings_read_notice(std::runtime_error("other")), "other");

    test::TempDirectory folder;
    // The length of 12 again keeps the zero byte inside the string. One good line comes before the
    // faulty one, which makes this a partial read.
    test::write_file(folder / "settings.cfg", std::string("muted=1\nx=\0\n", 12));
    Settings s = defaults();
    try {
        read_settings(s, folder / "settings.cfg");
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and also fails the test.
        ADD_FAILURE() << "a zero byte must fail the read";
    } catch (const SettingsReadError& error) {
        EXPECT_TRUE(error.partly_read);
    }
    test::write_file(folder / "settings.cfg", std::string("x=\0\nmuted=1\n", 12));
    try {
        read_settings(s, folder / "settings.cfg");
        ADD_FAILURE() << "a zero byte must fail the read";
    } catch (const SettingsReadError& error) {
        EXPECT_FALSE(error.partly_read) << "the fault is on the first line";
    }
}

TEST(SettingsFile, AnUnreadableFileIsACleanError)
{
    // Permission bits do not stop the superuser from opening a file, so the expected error could
    // not occur.
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser reads every file";
    test::TempDirectory folder;
    test::write_file(folder / "settings.cfg", "volume=5\n");
    chmod((folder / "settings.cfg").c_str(), 0);
    Settings s = defaults();
    // Unlike a missing file, which is accepted silently, a file that exists but cannot be opened
    // is reported.
    EXPECT_EQ(test::error_of([&] { read_settings(s, folder / "settings.cfg"); }), "Cannot read settings");
}

TEST(SettingsFile, TheWriterEmitsEveryKeyInItsOrder)
{
    Settings s = defaults();
    s.show_fps = true;
    s.volume = 42;
    // The pair is key, then pad, which is also the order of the two lines written for each action.
    s.bindings[15] = {6, -12};
    const std::string text = format_settings_text(s);
    // The order of the lines is part of the expected text, so adding or moving a setting means
    // changing this block too.
    EXPECT_TRUE(text.starts_with("executable=data/local/default.xbe\n"
                                 "disc=Tumblewick/Tumblewick (USA).xiso.iso\n"
                                 "show_fps=1\n"
                                 "volume=42\n"
                                 "muted=0\n"
                                 "mute_on_focus_loss=1\n"
                                 "aspect=1\n"
                                 "vsync=0\n"
                                 "fullscreen=0\n"
                                 "resolution=1\n"
                                 "refresh_rate=60\n"
                                 "antialiasing=0\n"
                                 "anisotropy=0\n"
                                 "unlimited_render_distance=0\n"
                                 "upscaled_movies=0\n"
                                 "upscaled_hud=0\n"
                                 "corrected_subtitles=1\n"
                                 "classic_rolling_sound=0\n"
                                 "discord_presence=0\n"
                                 "key_up=82\n"
                                 "pad_up=12\n"
                                 "key_down=81\n"))
        << text;
    // The leading line feed ties the match to the start of a line, so a longer name ending in the
    // same words cannot satisfy it.
    EXPECT_NE(text.find("\nkey_right_trigger=6\npad_right_trigger=-12\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("key_right_stick_up=0\npad_right_stick_up=-7\n")) << text;
}

TEST(SettingsFile, WritingThenReadingGivesBackEveryField)
{
    test::TempDirectory folder;
    Settings s = defaults(folder.path());
    // This is the longest path that can be stored, so the reader must cope with a line longer than
    // 2047 bytes.
    store_settings_path(s.executable, std::string(2047, 'x'));
    // Covers a space, an equals sign and a letter outside ASCII, which must all come back
    // unchanged.
    store_settings_path(s.disc, "discs/Über = disc.iso");
    s.muted = s.vsync = s.fullscreen = s.unlimited_render_distance = s.upscaled_movies = s.upscaled_hud =
        s.classic_rolling_sound = s.discord_presence = s.show_fps = true;
    // These two are on by default and the switches above are off, so every switch now differs from
    // its default. A field missing from the reader would show up as a difference.
    s.mute_on_focus_loss = s.corrected_subtitles = false;
    s.volume = 0;
    s.aspect = 2;
    s.resolution = 4;
    s.refresh_rate = 0;
    s.antialiasing = 6;
    s.anisotropy = 16;
    // Gives each action its own key, from 100 upwards, and alternates the pad code: action 2 gets
    // button 2 and action 3 gets -10. The repeated -10 also shows that the reader accepts one pad
    // code for several actions.
    for (std::size_t i = 0; i < action_count; ++i)
        s.bindings[i] = {static_cast<std::int32_t>(100 + i), i % 2 ? -10 : static_cast<std::int32_t>(i)};
    // Nothing in this test creates data/local, so the save has to make the missing folders itself.
    const std::filesystem::path file = folder / "data/local/settings.cfg";
    write_settings(s, file);
    // The text is first written to a neighbouring .tmp file, which must be gone after a successful
    // save.
    EXPECT_FALSE(std::filesystem::exists(folder / "data/local/settings.cfg.tmp"));

    // Starts again from the defaults, so any value that matches afterwards must have come from the
    // file.
    Settings back = defaults(folder.path());
    read_settings(back, file);
    EXPECT_EQ(format_settings_text(back), format_settings_text(s));
    EXPECT_EQ(file_text(file), format_settings_text(s));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
}

TEST(SettingsFile, GamePathsWithLineBreaksAreNotSaved)
{
    test::TempDirectory folder;
    const std::filesystem::path file = folder / "settings.cfg";
    Settings s = defaults();
    write_settings(s, file);
    const std::string before = file_text(file);
    // A line break would end the value early and turn the rest into a line of its own: the first
    // path would be read back as disc=disc followed by volume=0. A lone carriage return is refused
    // as well.
    for (const char* path : {"disc\nvolume=0", "disc\rname"}) {
        Settings edited = s;
        store_settings_path(edited.disc, path);
        EXPECT_EQ(test::error_of([&] { write_settings(edited, file); }), "Game paths cannot contain line breaks");
        // The refusal must come before the file is touched, so the previous save survives byte for
        // byte.
        EXPECT_EQ(file_text(file), before);
    }
    Settings edited = s;
    store_settings_path(edited.executable, "a\nb");
    EXPECT_EQ(test::error_of([&] { write_settings(edited, file); }), "Game paths cannot contain line breaks");
}

TEST(SettingsFile, AFolderInTheWayFailsTheSave)
{
    test::TempDirectory folder;
    // A regular file cannot be moved over a directory, so the save fails at its last step. The
    // inner folder lets the test see that the obstacle was not cleared away.
    std::filesystem::create_directories(folder / "settings.cfg" / "inside");
    EXPECT_EQ(test::error_of([&] { write_settings(defaults(), folder / "settings.cfg"); }), "Cannot save settings");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "settings.cfg" / "inside"));
}

// The file keeps the bytes it holds; a game path that is not UTF-8 is named when it is used.
TEST(SettingsFile, AGamePathThatIsNotUtf8NamesItsSetting)
{
    // The byte C3 must be followed by a continuation byte, which the bracket is not, and FF never
    // occurs in UTF-8. The second literal is split because the d of disc is a hex digit and would
    // otherwise be taken into the escape.
    const Settings s = read_text("executable=game\xC3(.xbe\ndisc=\xFF" "disc.iso\n");
    EXPECT_STREQ(s.executable, "game\xC3(.xbe");
    // Only resolving the path checks the encoding; reading the file has already succeeded with the
    // same bytes.
    EXPECT_EQ(test::error_of([&] { settings_executable_path(s); }), "The setting executable is not valid UTF-8 text");
    EXPECT_EQ(test::error_of([&] { settings_disc_image_path(s); }), "The setting disc is not valid UTF-8 text");
}

// A folder sync that fails once the settings file holds the text being saved, or always.
std::filesystem::path synced_settings_file;
// The replacement sync is a plain function that receives only a path, so the file and text it
// compares against are kept in globals.
std::string synced_settings_text;

// Reports success until the target holds the new text, then fails. Checking that the file exists
// would not be enough, because the previous save is already at that path before the move.
bool sync_fails_once_saved(const std::filesystem::path&)
{
    // The error code form keeps a failed lookup from throwing inside the save.
    std::error_code error;
    if (!std::filesystem::is_regular_file(synced_settings_file, error))
        return true;
    const std::vector<std::uint8_t> bytes = test::read_file(synced_settings_file);
    if (std::string(bytes.begin(), bytes.end()) != synced_settings_text)
        return true;
    // The reason shown in the log and in the error message comes from errno, so it has to be set
    // before returning false.
    errno = EIO;
    return false;
}

// Fails from the first call on, while the old text is still in place, so the save never reaches
// the move.
bool sync_always_fails(const std::filesystem::path&)
{
    errno = EIO;
    return false;
}

// Once the new file is in place the save has happened: a failed sync of its folder goes to
// the session log, not to the player. A failure before that still fails the save.
TEST(SettingsFile, AFailedFolderSyncAfterTheMoveIsLoggedNotReported)
{
    const test::SessionLogCapture log;
    // The exact log text can be compared only if this capture is the one receiving the log.
    if (!log.usable())
        GTEST_SKIP() << "another test of this process opened the log first";
    const std::string logged =
        "{\"type\":\"settings_activity\",\"message\":\"Settings saved, but their folder could not be synced to "
        "storage: Input/output error\"}\n";
    struct Case {
        const char* name;
        // A null pointer selects the host's own sync.
        host::DirectorySync sync;
        bool saved;
    } cases[] = {
        {"host sync", nullptr, true},
        {"fails after the move", sync_fails_once_saved, true},
        {"fails before the move", sync_always_fails, false},
    };
    for (const Case& c : cases) {
        test::TempDirectory folder;
        const std::filesystem::path file = folder / "settings.cfg";
        Settings before = defaults();
        write_settings(before, file);
        Settings after = before;
        // The new text has to differ from the old one. Otherwise neither the sync function nor the
        // file comparison below could tell whether the move had happened.
        after.volume = 37;
        synced_settings_file = file;
        synced_settings_text = format_settings_text(after);
        // Created after the first save, so the text it returns belongs to the save under test.
        const test::SessionLogCapture capture;
        host::replace_directory_sync(c.sync);
        const std::string error = test::error_of([&] { write_settings(after, file); });
        // Put back before the checks so that later saves use the host's sync again. The line is
        // reached even when the save fails, because error_of turns the exception into text.
        host::replace_directory_sync(nullptr);
        // When the save fails, the message names the temporary file, since the target itself was
        // never replaced.
        EXPECT_EQ(error, c.saved ? "" : "Cannot write " + (folder / "settings.cfg.tmp").string() + " (Input/output error).")
            << c.name;
        EXPECT_EQ(file_text(file), c.saved ? synced_settings_text : format_settings_text(before)) << c.name;
        // Only a failure after the move is logged. One before it already reaches the player as an
        // error, so the log stays empty.
        EXPECT_EQ(capture.text(), c.sync == sync_fails_once_saved ? logged : "") << c.name;
    }
}

TEST(SettingsFile, VolumeAndAspectHelpers)
{
    Settings s = defaults();
    s.volume = 40;
    EXPECT_FLOAT_EQ(effective_volume(s, true), 0.4f);
    // Without focus the result is silence, not a lower level, and the stored volume of 40 is left
    // alone.
    EXPECT_FLOAT_EQ(effective_volume(s, false), 0.0f);
    s.mute_on_focus_loss = false;
    EXPECT_FLOAT_EQ(effective_volume(s, false), 0.4f);
    // Mute wins over focus: the volume is zero even with focus and with muting on focus loss
    // turned off.
    s.muted = true;
    EXPECT_FLOAT_EQ(effective_volume(s, true), 0.0f);

    // The last entry is outside the valid range and falls back to 4:3, the same as aspect 0.
    const std::pair<int, float> ratios[] = {{0, 4.0f / 3.0f}, {1, 16.0f / 9.0f}, {2, 7.0f / 3.0f}, {9, 4.0f / 3.0f}};
    for (auto [aspect, ratio] : ratios) {
        s.aspect = aspect;
        EXPECT_EQ(settings_aspect_ratio(s), ratio) << aspect;
    }
    s.aspect = 1;
    // The cast drops the fraction, so a ratio rounded slightly too low would give a width of 1279
    // for a height of 720.
    EXPECT_EQ(static_cast<int>(settings_aspect_ratio(s) * 720), 1280);
}

} // namespace
} // namespace qorn
