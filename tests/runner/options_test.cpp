// The runner's command line: every option's form, the count and address grammars, the checks
// between options in their order, and what makes a run automated or muted.
#include "runner/options.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

// The tests send lists of words through parse, which hands them to parse_run_options with this
// fixed default path, and check either the returned RunOptions or, through refusal, the text of
// the error thrown. Messages are compared whole: a fixed reason, and where a single value is at
// fault, its option and the quoted value in parentheses. Tests of path rules build real files in a
// TempDirectory, while paths under /nonexistent serve as output that has to be absent.
const std::filesystem::path default_settings = "/app/data/local/settings.cfg";

// The views borrow the characters of words, which stays alive until parsing has finished.
RunOptions parse(const std::vector<std::string>& words)
{
    std::vector<std::string_view> views(words.begin(), words.end());
    return parse_run_options(views, default_settings);
}

// Drops the parsed options and keeps the error's text, so a test can compare a refusal as a plain
// string.
std::string refusal(const std::vector<std::string>& words)
{
    return error_of([&] { parse(words); }, "accepted");
}

// The reasons that several cases share. A case adds the suffix that names the refused option and
// value, so a change of wording is made here once.
const std::string limits = "Limits must be positive (performance-at may be zero); seconds must not exceed 3600";
const std::string write_watches = "Write watches require an address and at most four slots";
const std::string motion_watches = "Motion watches require ADDRESS[:BYTES] (at most 64 KiB) and at most sixteen entries";
// Expected bare when the combination of options is wrong, and with the suffix when the tick count
// itself is too large.
const std::string benchmark = "--benchmark-ticks requires --input and --performance, at most 3600 ticks, and no other "
                              "performance limits or --stop-after-input";

TEST(RunOptions, NoArgumentsIsAPlayersRunWithEveryDefault)
{
    const RunOptions options = parse({});
    EXPECT_EQ(options.settings, default_settings);
    EXPECT_EQ(options.frames, 0u);
    EXPECT_EQ(options.capture_at, 1u);
    EXPECT_EQ(options.performance_at, 1u);
    EXPECT_EQ(options.performance_frames, 3600u);
    EXPECT_EQ(options.motion_at, 2600u);
    EXPECT_EQ(options.motion_frames, 120u);
    // Neither automated nor muted: both need an option that asks for them, as the last test of
    // this file lists.
    EXPECT_FALSE(options.automated);
    EXPECT_FALSE(options.audio_muted);
    EXPECT_TRUE(options.write_watches.empty());
}

TEST(RunOptions, ValuesAreTakenAsGivenAndRepeatsReplaceOrAppend)
{
    const RunOptions options =
        parse({"--xbe", "game/default.xbe", "--frames", "5", "--frames", "7", "--disc", "--hidden",
               "--watch-write", "0x10", "--watch-write", "4294967295", "--motion-watch", "0X20:0x10000",
               "--motion-watch", "48", "--trace-storage", "--settings", "other.cfg"});
    EXPECT_EQ(options.xbe, "game/default.xbe");
    // The second --frames replaces the first, while the watches below collect one entry for each
    // time their option is given.
    EXPECT_EQ(options.frames, 7u);
    EXPECT_EQ(options.disc, "--hidden") << "a value is the next argument, whatever it looks like";
    EXPECT_FALSE(options.hidden);
    // Addresses are read as hexadecimal after 0x and as decimal otherwise; 4294967295 is the
    // largest that fits in 32 bits.
    EXPECT_EQ(options.write_watches, (std::vector<std::uint32_t>{0x10, 0xFFFFFFFF}));
    ASSERT_EQ(options.motion_watches.size(), 2u);
    // The prefix may also be written 0X. The size after the colon, 0x10000, is 65536 bytes,
    // exactly the 64 KiB allowed.
    EXPECT_EQ(options.motion_watches[0].address, 0x20u);
    EXPECT_EQ(options.motion_watches[0].bytes, 0x10000u);
    EXPECT_EQ(options.motion_watches[1].address, 48u);
    EXPECT_EQ(options.motion_watches[1].bytes, 4u) << "an address alone watches four bytes";
    EXPECT_TRUE(options.trace_storage) << "accepted although the usage text leaves it out";
    EXPECT_EQ(options.settings, "other.cfg");
    // Follows from --frames. The --hidden above was used up as the value of --disc and plays no
    // part.
    EXPECT_TRUE(options.automated);
}

TEST(RunOptions, EachRefusalHasItsMessage)
{
    // The whole usage text is the answer when the words do not form a known option with its value:
    // an unknown name, wrong case, an equals sign, a stray word or a missing value.
    const std::string usage(run_usage_text);
    // Several cases fix which error wins. With --seconds 3601 between two good options, only
    // --seconds is named. A tick count of 3601 is refused for its value even when --input and
    // --performance are absent too. Numbers one past an edge check for overflow:
    // 18446744073709551616 is 2 to the 64th and 4294967296 is 2 to the 32nd, and neither may wrap
    // round to 0. A refused value is quoted as typed, so 04097 keeps its leading zero.
    struct Case {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"--frames"}, usage},
        {{"--unknown"}, usage},
        {{"--Frames", "1"}, usage},
        {{"--frames=1"}, usage},
        {{"game.xbe"}, usage},
        // A refused value is named after the reason with its option, quoted as JSON quotes it,
        // so that the user can tell which of several options it was, and an empty one shows.
        {{"--frames", "0"}, limits + " (--frames \"0\")"},
        {{"--frames", "12x"}, limits + " (--frames \"12x\")"},
        {{"--frames", "-1"}, limits + " (--frames \"-1\")"},
        {{"--frames", "+1"}, limits + " (--frames \"+1\")"},
        {{"--frames", ""},
         "Limits must be positive (performance-at may be zero); seconds must not exceed 3600 (--frames \"\")"},
        {{"--frames", "18446744073709551616"}, limits + " (--frames \"18446744073709551616\")"},
        {{"--frames", "5", "--seconds", "3601", "--motion-at", "9"}, limits + " (--seconds \"3601\")"},
        {{"--capture-at", "0", "--capture-frame", "x"}, limits + " (--capture-at \"0\")"},
        {{"--frames", "1\x1b[2J\"\x7f"}, limits + " (--frames \"1\\u001B[2J\\\"\\u007F\")"},
        {{"--watch-write", "0x"}, write_watches + " (--watch-write \"0x\")"},
        {{"--watch-write", "0xG1"}, write_watches + " (--watch-write \"0xG1\")"},
        {{"--watch-write", "4294967296"}, write_watches + " (--watch-write \"4294967296\")"},
        {{"--watch-write", "12a"}, write_watches + " (--watch-write \"12a\")"},
        {{"--watch-write", "1", "--watch-write", "2", "--watch-write", "3", "--watch-write", "4", "--watch-write",
          "5"},
         write_watches + " (--watch-write \"5\")"},
        {{"--motion-watch", "16:0"}, motion_watches + " (--motion-watch \"16:0\")"},
        {{"--motion-watch", "16:65537"}, motion_watches + " (--motion-watch \"16:65537\")"},
        {{"--motion-watch", "16:"}, motion_watches + " (--motion-watch \"16:\")"},
        {{"--motion-watch", ":4"}, motion_watches + " (--motion-watch \":4\")"},
        {{"--motion-frames", "4097"}, "Motion reports are limited to 4096 scene frames (--motion-frames \"4097\")"},
        {{"--motion-frames", "04097", "--motion-at", "5000"},
         "Motion reports are limited to 4096 scene frames (--motion-frames \"04097\")"},
        {{"--stop-after-input"}, "--stop-after-input requires --input"},
        {{"--benchmark-ticks", "100"}, benchmark},
        {{"--benchmark-ticks", "3601", "--input", "t.txt", "--performance", "/nonexistent/p"},
         benchmark + " (--benchmark-ticks \"3601\")"},
        {{"--benchmark-ticks", "3601"}, benchmark + " (--benchmark-ticks \"3601\")"},
        {{"--benchmark-ticks", "100", "--input", "t.txt", "--performance", "/nonexistent/p", "--performance-frames",
          "10"},
         benchmark},
        {{"--benchmark-ticks", "100", "--input", "t.txt", "--performance", "/nonexistent/p", "--stop-after-input"},
         benchmark},
        {{"--capture-at", "5"}, "--capture-at requires --capture-frame"},
        {{"--performance-at", "0"}, "Performance limits require --performance DIRECTORY"},
        {{"--performance-frames", "10"}, "Performance limits require --performance DIRECTORY"},
    };
    for (const Case& c : cases) {
        // Labels a failure with the command line, each word in brackets, such as [--frames][], so
        // that an empty word can be seen.
        std::string words;
        for (const std::string& word : c.words)
            words += "[" + word + "]";
        EXPECT_EQ(refusal(c.words), c.message) << words;
    }
    // Filled with seventeen watches, on addresses 0 to 16. The first sixteen fit, address 0 among
    // them, and the message must name the seventeenth, whose value is "16".
    std::vector<std::string> sixteen;
    for (int i = 0; i < 17; ++i) {
        sixteen.push_back("--motion-watch");
        sixteen.push_back(std::to_string(i));
    }
    EXPECT_EQ(refusal(sixteen), motion_watches + " (--motion-watch \"16\")");
}

TEST(RunOptions, NewPathsMustNotExist)
{
    TempDirectory folder;
    // An existing file is enough for the refusal, whatever it holds: a report must not overwrite
    // it.
    write_file(folder / "motion.json", "{}");
    const std::string base = folder.path().string();
    EXPECT_EQ(refusal({"--motion-report", base + "/motion.json"}),
              "Motion reports require a new file (--motion-report \"" + base + "/motion.json\")");
    // The directory exists and is refused for that alone, though here it also has a file in it.
    EXPECT_EQ(refusal({"--performance", base}), "Use a fresh performance capture directory (--performance \"" + base + "\")");
    EXPECT_EQ(refusal({"--settings-capture", base}),
              "Use a fresh settings capture directory (--settings-capture \"" + base + "\")");
    // The same options pass once the last part of the path is new.
    EXPECT_NO_THROW(parse({"--settings-capture", (folder / "captures").string()}));
    EXPECT_NO_THROW(parse({"--motion-report", (folder / "new.json").string()}));
    std::filesystem::create_symlink(folder / "nothing", folder / "dangling");
    // Neither missing nor deeper exists. An absent parent is no reason for refusal here, unlike
    // for --settings.
    EXPECT_NO_THROW(parse({"--performance", (folder / "missing" / "deeper").string()}));
    EXPECT_NO_THROW(parse({"--performance", (folder / "motion.json" / "below").string()}))
        << "a path below a file is absent";
}

// The settings file is read and saved in place, with the HUD cache beside it: a regular file
// or a new one in a folder that exists, nothing else (and a pipe is refused without waiting
// for a writer).
TEST(RunOptions, TheSettingsPathNamesARegularFileOrANewOneInAFolder)
{
    TempDirectory folder;
    write_file(folder / "settings.cfg", "volume=5\n");
    // A pipe without a writer: opening it for reading in the ordinary way would block, and the
    // test would hang instead of failing.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder");
    const std::string base = folder.path().string();
    // Each path with its expected message, where an empty message means the path is accepted. A
    // path below the regular file settings.cfg fails with the system's own reason, Not a
    // directory, and not as a missing folder.
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/null", "/dev/null is not a regular file (--settings \"/dev/null\")"},
        {"/dev/zero", "/dev/zero is not a regular file (--settings \"/dev/zero\")"},
        {base + "/pipe", base + "/pipe is not a regular file (--settings \"" + base + "/pipe\")"},
        {base + "/folder", base + "/folder is a folder, not a file (--settings \"" + base + "/folder\")"},
        {base + "/missing/settings.cfg", base + "/missing/settings.cfg is in a folder that does not exist (--settings \"" +
                                             base + "/missing/settings.cfg\")"},
        {base + "/settings.cfg/settings.cfg", "Cannot open " + base + "/settings.cfg/settings.cfg: Not a directory (--settings \"" +
                                                  base + "/settings.cfg/settings.cfg\")"},
        {base + "/folder/settings.cfg", ""},
        {base + "/settings.cfg", ""},
    };
    for (const auto& [path, message] : cases) {
        EXPECT_EQ(error_of([&] { parse({"--settings", path}); }), message) << path;
        // An accepted path is parsed once more to check that it is stored exactly as given.
        if (message.empty()) {
            EXPECT_EQ(parse({"--settings", path}).settings, path);
        }
    }
    // Nothing in this test creates /app/data/local, so the default path must pass even where that
    // folder is absent, although a path given with --settings would be refused.
    EXPECT_NO_THROW(parse({})) << "the default path is made when the settings are first saved";
}

TEST(RunOptions, APathThatIsEmptyOrNotUtf8NamesItsOption)
{
    for (const std::string option : {"--xbe", "--settings", "--storage", "--performance"}) {
        EXPECT_EQ(refusal({option, "game\xC3(.xbe"}),
                  "The path is not valid UTF-8 text (" + option + " \"game\\u00C3(.xbe\")");
        // An empty path has a message of its own and is not treated as if the option had been left
        // out.
        EXPECT_EQ(refusal({option, ""}), "The path is empty (" + option + " \"\")");
    }
}

TEST(RunOptions, LimitsAtTheirEdgesAreAccepted)
{
    // The largest or smallest value each limit takes: 3600 seconds, a performance start of 0, and
    // 2 to the 64th less 1 frames. The --performance directory must not exist, and without that
    // option --performance-at would be refused.
    const RunOptions options =
        parse({"--seconds", "3600", "--performance", "/nonexistent/perf", "--performance-at", "0", "--frames",
               "18446744073709551615"});
    EXPECT_EQ(options.seconds, 3600u);
    EXPECT_EQ(options.performance_at, 0u);
    // Set because --performance-at was given, even though its value is 0: the flag records that a
    // limit was named, which the number alone could not tell.
    EXPECT_TRUE(options.performance_limits_given);
    EXPECT_EQ(options.frames, 18446744073709551615ull);
    // The accepted form of a benchmark: exactly 3600 ticks, with both options it requires and none
    // of those it excludes.
    const RunOptions benchmark_run =
        parse({"--benchmark-ticks", "3600", "--input", "t.txt", "--performance", "/nonexistent/perf"});
    EXPECT_EQ(benchmark_run.benchmark_ticks, 3600u);
}

TEST(RunOptions, AutomatedAndMutedRunsFollowFromTheirOptions)
{
    // The two results are independent. --mute silences a run that stays a player's own; --hidden
    // and --input both automate and mute; a limit, a restart, frame captures or a performance
    // capture automate but leave the sound on; --capture and the two reports change neither.
    struct Case {
        std::vector<std::string> words;
        bool automated;
        bool muted;
    } cases[] = {
        {{"--mute"}, false, true},
        {{"--hidden"}, true, true},
        {{"--input", "t.txt"}, true, true},
        {{"--frames", "1"}, true, false},
        {{"--seconds", "1"}, true, false},
        {{"--restart-at", "1"}, true, false},
        {{"--capture-frame", "dir"}, true, false},
        {{"--performance", "/nonexistent/p"}, true, false},
        {{"--capture", "f.png", "--report", "r.json", "--motion-report", "/nonexistent/m.json"}, false, false},
    };
    for (const Case& c : cases) {
        const RunOptions options = parse(c.words);
        EXPECT_EQ(options.automated, c.automated) << c.words[0];
        EXPECT_EQ(options.audio_muted, c.muted) << c.words[0];
    }
}

} // namespace
} // namespace qorn::test
