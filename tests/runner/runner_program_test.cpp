// The real runner as players and scripts start it: refusals of its command line, a start
// without a display, the player's start-up window that waits for a game and says that none
// is chosen (writing nothing outside its folders) or that the chosen one is not the supported
// release, its Game Files page worked with the keyboard and a file picker, and the settings
// capture with the window's size for each aspect and the start-up colour around the settings
// window.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "render/image.h"
#include "runner/options.h"
#include "runner_process.h"
#include "support/environment.h"
#include "support/private_display.h"
#include "support/short_files.h"
#include "support/temp_directory.h"
#include "support/terminal_names.h"
#include "support/xbe_builder.h"
#include "support/x_screen.h"
#include "support/xiso_builder.h"

namespace qorn::test {
namespace {

const std::filesystem::path runner = QORN_RUNNER_PATH;
const std::filesystem::path fixture_runner = QORN_FIXTURE_RUNNER_PATH;

bool is_start_up_colour(const RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    return p[0] == 0x10 && p[1] == 0x0C && p[2] == 0x06 && p[3] == 0xFF;
}

TEST(RunnerProgram, RefusalsOfTheCommandLineEndWithCode1)
{
    RunnerInstall install(runner);
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--frames"}, std::string(run_usage_text)},
        {{"--frames", "0"},
         "Limits must be positive (performance-at may be zero); seconds must not exceed 3600 (--frames \"0\")"},
        {{"--stop-after-input"}, "--stop-after-input requires --input"},
        {{"--capture-at", "3"}, "--capture-at requires --capture-frame"},
        {{"--settings", "settings\xC3(.cfg"}, "Argument 2 is not valid UTF-8 text"},
    };
    for (const Case& c : cases) {
        const RunnerOutcome outcome = run_runner(install, c.arguments, Display::none);
        EXPECT_EQ(outcome.exit_code, 1) << c.arguments[0];
        EXPECT_EQ(outcome.err, c.message + "\n");
        EXPECT_EQ(outcome.out, "");
        const std::vector<nlohmann::json> errors = records_of(session_log_of(install.state(), outcome.pid), "error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["message"], c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(install.application() / "data")) << "nothing is written before the checks";
}

// A settings path that is no file is refused before the run makes anything beside it (its
// HUD cache), even on a display where the run would go on to load the game.
TEST(RunnerProgram, ASettingsPathThatIsNoFileIsRefusedBeforeAnythingIsMade)
{
    RunnerInstall install(runner);
    const std::filesystem::path beside = install.scratch() / "beside";
    std::filesystem::create_directories(beside / "folder");
    ASSERT_EQ(::mkfifo((beside / "pipe").c_str(), 0600), 0);
    const bool device_folder_clean = !std::filesystem::exists("/dev/hud-cache");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {"/dev/zero", "/dev/zero is not a regular file"},
        {beside / "pipe", (beside / "pipe").string() + " is not a regular file"},
        {beside / "folder", (beside / "folder").string() + " is a folder, not a file"},
        {beside / "missing" / "settings.cfg",
         (beside / "missing" / "settings.cfg").string() + " is in a folder that does not exist"},
    };
    for (const auto& [path, reason] : cases) {
        const std::string message = reason + " (--settings \"" + path.string() + "\")";
        const RunnerOutcome outcome =
            run_runner(install, {"--hidden", "--frames", "1", "--settings", path.string()}, Display::offscreen);
        EXPECT_EQ(outcome.exit_code, 1) << path;
        EXPECT_EQ(outcome.err, message + "\n");
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(beside))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "pipe"}));
    EXPECT_TRUE(std::filesystem::is_empty(beside / "folder"));
    if (device_folder_clean) {
        EXPECT_FALSE(std::filesystem::exists("/dev/hud-cache"));
    }
}

// A path from outside (a script's glob, a file named to do harm) reaches standard error in a
// message that stays one line and leaves the terminal as it was: its control characters escaped
// as the session log writes them, while other letters stay as they are. The log keeps the
// message itself. Each name stands in the executable, the disc image and the settings file.
TEST(RunnerProgram, OutsideTextReachesTheTerminalEscaped)
{
    RunnerInstall install(runner);
    // A runner with a release of its own opens the disc image given beside its executable.
    RunnerInstall fixture(fixture_runner);
    const std::string game = QORN_FIXTURE_GAME;
    const std::string scratch = install.scratch().string();
    for (const TerminalName& name : terminal_names()) {
        const std::string settings = scratch + "/missing/" + name.name;
        // The message by the name in a path as it shows there; a value is quoted after it.
        const struct {
            const RunnerInstall& install;
            std::vector<std::string> arguments;
            std::function<std::string(const std::string&)> message;
        } cases[] = {
            {install,
             {"--xbe", scratch + "/" + name.name, "--frames", "1"},
             [&](const std::string& as_path) { return "Cannot open " + scratch + "/" + as_path; }},
            {fixture,
             {"--xbe", game, "--disc", scratch + "/" + name.name + ".iso", "--frames", "1"},
             [&](const std::string& as_path) { return "Cannot open " + scratch + "/" + as_path + ".iso"; }},
            {install,
             {"--settings", settings, "--frames", "1"},
             [&](const std::string& as_path) {
                 return scratch + "/missing/" + as_path + " is in a folder that does not exist (--settings \"" +
                        scratch + "/missing/" + name.in_quotes + "\")";
             }},
        };
        for (const auto& c : cases) {
            const std::string what = c.arguments[c.arguments.size() - 4] + " " + name.what;
            const RunnerOutcome outcome = run_runner(c.install, c.arguments);
            EXPECT_EQ(outcome.exit_code, 1) << what;
            EXPECT_EQ(terminal_hazard(outcome.err), "") << what;
            EXPECT_EQ(outcome.err, c.message(name.shown) + "\n") << what;
            const std::vector<nlohmann::json> errors =
                records_of(session_log_of(c.install.state(), outcome.pid), "error");
            ASSERT_EQ(errors.size(), 1u) << what;
            EXPECT_EQ(errors[0]["message"], c.message(name.name)) << what;
        }
    }
}

TEST(RunnerProgram, WithoutADisplayItEndsWithOneLine)
{
    RunnerInstall install(runner);
    const RunnerOutcome outcome = run_runner(install, {}, Display::none);
    EXPECT_EQ(outcome.exit_code, 1);
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.err.back(), '\n');
    EXPECT_NE(outcome.err.find("display"), std::string::npos) << outcome.err;
}

// A player's start from the desktop has no standard error: the error box names the session
// log, whose path need not be UTF-8 (it comes from XDG_STATE_HOME). Either way the run ends
// with code 1 and the error's record.
TEST(RunnerProgram, AnErrorEndsWithCode1AndItsRecordWithOrWithoutStandardError)
{
    const std::string message = "No display for the game window: neither DISPLAY nor WAYLAND_DISPLAY is set";
    for (const std::string state : {"state", "state-\xFF\xC3("})
        for (const bool standard_error : {true, false}) {
            RunnerInstall install(runner, state);
            const RunnerOutcome outcome = run_runner(install, {}, Display::none, standard_error);
            const std::string label = std::to_string(state.size()) + (standard_error ? " with" : " without");
            EXPECT_EQ(outcome.exit_code, 1) << label;
            EXPECT_EQ(outcome.err, standard_error ? message + "\n" : "") << label;
            const std::vector<nlohmann::json> errors =
                records_of(session_log_of(install.state(), outcome.pid), "error");
            ASSERT_EQ(errors.size(), 1u) << label;
            EXPECT_EQ(errors[0]["message"], message) << label;
        }
}

// A game file cut short ends the run with its path, what it holds and the end of what it
// lacks: an executable given with --xbe, and a disc image given with --disc beside the
// supported executable (for a runner with a release of its own).
TEST(RunnerProgram, AGameFileCutShortIsNamedWithWhatItHolds)
{
    const auto expect_refused = [](const RunnerInstall& install, const std::vector<std::string>& arguments,
                                   const std::string& message) {
        const RunnerOutcome outcome = run_runner(install, arguments);
        EXPECT_EQ(outcome.exit_code, 1) << message;
        EXPECT_EQ(outcome.err, message + "\n");
        EXPECT_EQ(outcome.out, "");
    };
    RunnerInstall install(runner);
    XbeBuilder builder;
    builder.sections = {xbe_section(".text", xbe_section_preload | xbe_section_executable,
                                    std::vector<std::uint8_t>(64, 0xC3))};
    for (const ShortFile& executable : short_executables(builder.build())) {
        const std::filesystem::path xbe = install.scratch() / executable.name;
        write_file(xbe, executable.bytes);
        expect_refused(install, {"--xbe", xbe.string(), "--frames", "1"},
                       too_short_message(xbe, executable_kind, executable));
    }

    RunnerInstall fixture(fixture_runner);
    const std::filesystem::path game = QORN_FIXTURE_GAME;
    for (const ShortFile& image : short_disc_images(XisoBuilder().add_file("default.xbe", read_file(game)).build())) {
        const std::filesystem::path disc = fixture.scratch() / image.name;
        write_file(disc, image.bytes);
        expect_refused(fixture, {"--xbe", game.string(), "--disc", disc.string(), "--frames", "1"},
                       too_short_message(disc, disc_image_kind, image));
    }
}

TEST(RunnerProgram, APlayersStartWaitsForAGameAndSaysNoneIsChosen)
{
    if (!ensure_x_display(1920, 1080))
        GTEST_SKIP() << no_private_display;
    RunnerInstall install(runner);
    RunnerChild child(install, {}, Display::x11);
    ASSERT_TRUE(child.wait_for_log("default.xbe", wait_limit)) << child.log();
    child.signal(SIGTERM);
    const RunnerOutcome outcome = child.finish();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");

    bool said = false;
    for (const nlohmann::json& record : records_of(child.log(), "settings_activity"))
        said |= record["message"] == "Cannot open " + (install.application() / "data/local/default.xbe").string();
    EXPECT_TRUE(said) << child.log();
    EXPECT_TRUE(records_of(child.log(), "run_end").empty()) << "no game was loaded";
    EXPECT_TRUE(records_of(child.log(), "startup_phase").empty()) << "phases only with a report";

    // Its own folders only: the application folder's settings folder and the session log.
    std::vector<std::string> written;
    for (const std::string& path : paths_below(install.application()))
        if (!path.starts_with("bin/") && !path.starts_with("knowledge/"))
            written.push_back(path);
    for (const std::string& path : written)
        EXPECT_TRUE(path.starts_with("data/")) << path;
    for (const std::string& path : paths_below(install.home()))
        EXPECT_TRUE(path.starts_with(".cache/")) << "only the GL driver's cache: " << path;
    EXPECT_FALSE(std::filesystem::exists(install.application() / "data" / "user")) << "no save storage yet";
    EXPECT_FALSE(std::filesystem::exists(install.application() / "data" / "local" / "settings.cfg"))
        << "nothing changed, nothing saved";
}

// A stop signal, the terminal's hangup among them, is a request to quit: the run ends as for a
// closed window, with exit code 0 and the session log closed by its last record.
TEST(RunnerProgram, AStopSignalEndsTheRunAsAQuit)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        RunnerInstall install(runner);
        RunnerChild child(install, {}, Display::offscreen);
        ASSERT_TRUE(child.wait_for_log("default.xbe", wait_limit)) << signal << child.log();
        child.signal(signal);
        const RunnerOutcome outcome = child.finish();
        EXPECT_EQ(outcome.exit_code, 0) << signal << ": " << outcome.err;
        const std::vector<nlohmann::json> records = log_records(child.log());
        ASSERT_FALSE(records.empty()) << signal;
        EXPECT_EQ(records.back(), nlohmann::json::parse(R"({"type":"session_end"})")) << signal << child.log();
    }
}

TEST(RunnerProgram, APlayersStartWithAnotherExecutableSaysItIsNotTheSupportedRelease)
{
    if (!ensure_x_display(1920, 1080))
        GTEST_SKIP() << no_private_display;
    RunnerInstall install(runner);
    const std::filesystem::path settings = install.scratch() / "settings.cfg";
    write_file(settings, "executable=" + std::string(QORN_FIXTURE_GAME) + "\n");
    RunnerChild child(install, {"--settings", settings.string()}, Display::x11);
    ASSERT_TRUE(child.wait_for_log("Select the supported", wait_limit)) << child.log();
    child.signal(SIGTERM);
    const RunnerOutcome outcome = child.finish();
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    bool said = false;
    for (const nlohmann::json& record : records_of(child.log(), "settings_activity"))
        said |= record["message"] == "Select the supported US Xbox release of Tumblewick";
    EXPECT_TRUE(said) << child.log();
    EXPECT_TRUE(records_of(child.log(), "run_end").empty()) << "the game is not loaded";
    EXPECT_FALSE(std::filesystem::exists(install.application() / "data" / "user")) << "no save storage";
}

// The Game Files page of a player's start worked with the keyboard, where the window waits
// for events: Tab past the list of pages, Space into the page, Enter into the executable's
// field, typed text, which is saved; Tab on to its Browse button, Space, and the picker's
// answer (a stand-in zenity on a desktop without a portal) fills the field and is saved,
// though no event comes with it.
TEST(RunnerProgram, TheGameFilesPageTakesTypedTextAndAPickersAnswer)
{
    if (!ensure_x_display(1920, 1080))
        GTEST_SKIP() << no_private_display;
    XScreen keys;
    if (!keys.usable())
        GTEST_SKIP() << "no test extension on the X display";
    RunnerInstall install(runner);
    const std::filesystem::path bin = install.scratch() / "bin";
    std::filesystem::create_directories(bin);
    write_file(bin / "zenity", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nsleep 1\n"
                               "printf '%s\\n' '/games/Picked/default.xbe'\n");
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    const ScopedVariable path("PATH", bin.string() + ":" + std::getenv("PATH"));
    const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (install.scratch() / "no-bus").string());
    RunnerChild child(install, {}, Display::x11);
    ASSERT_TRUE(child.wait_for_log("default.xbe", std::chrono::seconds(60))) << child.log();
    std::uint64_t window = 0;
    for (int i = 0; i < 600 && window == 0; ++i) {
        window = keys.window_titled("Tumblewick");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(keys.focus(window)) << child.log();
    const std::filesystem::path settings = install.application() / "data" / "local" / "settings.cfg";
    const auto saved = [&](const std::string& line) {
        for (int i = 0; i < 600; ++i) {
            std::ifstream file(settings);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (text.find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    const auto type = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            keys.press(name, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            keys.press(name, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    };
    type({"Tab", "Tab", "space", "Return", "t", "y", "p", "e", "d"});
    EXPECT_TRUE(saved("executable=typed\n")) << "the typed name";
    type({"Tab", "space"});
    EXPECT_TRUE(saved("executable=/games/Picked/default.xbe\n")) << "the picker's answer";
    child.signal(SIGTERM);
    EXPECT_EQ(child.finish().exit_code, 0);
}

// The settings capture of one start; the window's settings from `settings_text`.
nlohmann::json capture_settings(const RunnerInstall& install, const std::string& settings_text, Display display,
                                const std::filesystem::path& directory)
{
    const std::filesystem::path settings = install.scratch() / "settings.cfg";
    write_file(settings, settings_text);
    const RunnerOutcome outcome =
        run_runner(install, {"--settings", settings.string(), "--settings-capture", directory.string()}, display);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    std::ifstream report(directory / "report.json");
    return nlohmann::json::parse(report);
}

TEST(RunnerProgram, TheSettingsCapturePhotographsEveryPage)
{
    RunnerInstall install(runner);
    const std::filesystem::path directory = install.scratch() / "capture";
    const nlohmann::json report = capture_settings(install, "antialiasing=1\n", Display::offscreen, directory);
    EXPECT_EQ(report.dump(), "{\"anisotropy\":0,\"antialiasing\":1,\"format\":\"qorn-settings-capture-v1\","
                             "\"pages\":7,\"passed\":true,\"window_title\":\"Tumblewick\"}");
    EXPECT_EQ(paths_below(directory),
              (std::vector<std::string>{"closed.png", "closing.png", "opening.png", "report.json", "settings-0.png",
                                        "settings-1.png", "settings-2.png", "settings-3.png", "settings-4.png",
                                        "settings-5.png", "settings-6.png"}));
    const RgbaImage page = decode_image_rgba(directory / "settings-0.png");
    EXPECT_EQ(page.width, 1280u);
    EXPECT_EQ(page.height, 720u);
    const RgbaImage closed = decode_image_rgba(directory / "closed.png");
    EXPECT_TRUE(is_start_up_colour(closed, closed.width / 2, closed.height / 2)) << "nothing over the closed window";
    const RunnerOutcome again = run_runner(install, {"--settings-capture", directory.string()}, Display::offscreen);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "Use a fresh settings capture directory (--settings-capture \"" + directory.string() + "\")\n")
        << "refused before the window opens, with the folder named";
}

TEST(RunnerProgram, TheWindowIs720HighAndAsWideAsItsAspect)
{
    RunnerInstall install(runner);
    const std::pair<int, std::uint32_t> aspects[] = {{0, 960}, {2, 1680}};
    for (const auto& [aspect, width] : aspects) {
        const std::filesystem::path directory = install.scratch() / ("aspect-" + std::to_string(aspect));
        capture_settings(install, "aspect=" + std::to_string(aspect) + "\n", Display::offscreen, directory);
        const RgbaImage image = decode_image_rgba(directory / "settings-0.png");
        EXPECT_EQ(image.width, width) << "aspect " << aspect;
        EXPECT_EQ(image.height, 720u) << "aspect " << aspect;
    }
}

TEST(RunnerProgram, AnAntialiasingLevelTheRendererRefusesIsTurnedOffAndSaved)
{
    RunnerInstall install(runner);
    const std::filesystem::path directory = install.scratch() / "capture";
    // Eight samples at four times the resolution: more than the software renderer offers.
    const nlohmann::json report =
        capture_settings(install, "antialiasing=6\nresolution=4\n", Display::offscreen, directory);
    EXPECT_EQ(report["antialiasing"], 0) << "the run goes on without antialiasing";
    const std::vector<std::uint8_t> saved = read_file(install.scratch() / "settings.cfg");
    const std::string text(saved.begin(), saved.end());
    EXPECT_NE(text.find("\nantialiasing=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nresolution=4\n"), std::string::npos) << "the rest is kept: " << text;
}

TEST(RunnerProgram, TheStartUpWindowOnAnXServerShowsTheStartUpColour)
{
    if (!ensure_x_display(1920, 1080))
        GTEST_SKIP() << no_private_display;
    RunnerInstall install(runner);
    const std::filesystem::path directory = install.scratch() / "capture";
    capture_settings(install, "", Display::x11, directory);
    const RgbaImage image = decode_image_rgba(directory / "settings-0.png");
    ASSERT_EQ(image.width, 1280u);
    ASSERT_EQ(image.height, 720u);
    EXPECT_TRUE(is_start_up_colour(image, 2, 2));
    EXPECT_TRUE(is_start_up_colour(image, image.width - 3, image.height - 3));
}

} // namespace
} // namespace qorn::test
