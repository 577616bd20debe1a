// The launchers and the uninstall registration: Desktop Entry escaping, recognition of a
// launcher of this installation, the desktop's own check of the launchers that the setup
// program writes, and the registration's values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "install/shortcuts.h"
#include "setup_bench.h"
#include "support/program_run.h"
#include "support/temp_directory.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

TEST(Shortcuts, DesktopEntryValuesAreEscapedForTheirKey)
{
    EXPECT_EQ(escape_desktop_string("/home/p/My Games"), "/home/p/My Games");
    EXPECT_EQ(escape_desktop_string(" a\\b\tc "), "\\sa\\\\b\\tc\\s");
    EXPECT_EQ(desktop_exec_argument("/home/p/My Games/qorn"), "\"/home/p/My Games/qorn\"");
    EXPECT_EQ(desktop_exec_argument("/g/$HOME `id` \"q\" 100%\\x"), "\"/g/\\$HOME \\`id\\` \\\"q\\\" 100%%\\\\x\"");
    // In the file the argument's own backslashes are escaped once more as a string's.
    EXPECT_EQ(escape_desktop_string(desktop_exec_argument("/a\\b")), "\"/a\\\\\\\\b\"");
}

TEST(Shortcuts, ALauncherIsRecognisedByItsProgramThroughItsEscapes)
{
    const test::TempDirectory folder;
    for (const std::string name : {"plain", "with space", "odd $`\"\\% chars", " edge "}) {
        const fs::path installation = folder / name;
        const fs::path launcher = folder / (name + ".desktop");
        create_game_shortcut(launcher, installation);
        EXPECT_TRUE(shortcut_targets_installation(launcher, installation)) << name;
        EXPECT_FALSE(shortcut_targets_installation(launcher, folder / "other")) << name;
        struct stat info {};
        ASSERT_EQ(::stat(launcher.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0100, 0100u);
        // The launcher of an earlier setup, whose Exec key was the quoted program alone, stays
        // recognised, so that an uninstall or a reinstall replaces it.
        const fs::path earlier = folder / (name + " earlier.desktop");
        test::write_file(earlier, "[Desktop Entry]\nExec=" +
                                      escape_desktop_string(desktop_exec_argument((installation / "qorn").string())) +
                                      "\n");
        EXPECT_TRUE(shortcut_targets_installation(earlier, installation)) << name;
        EXPECT_FALSE(shortcut_targets_installation(earlier, folder / "other")) << name;
    }
    // The shell starts the program: a launcher looks the first word up as a program before it
    // undoes the doubled "%" of the path.
    const std::string shell = "sh -c \"exec \\\\\"\\\\$0\\\\\"\" ";
    const std::vector<std::string> lines = test::lines_of(folder / "with space.desktop");
    EXPECT_EQ(lines, (std::vector<std::string>{"[Desktop Entry]", "Type=Application", "Name=Tumblewick",
                                               "Comment=Play Tumblewick",
                                               "Exec=" + shell + "\"" + (folder / "with space/qorn").string() + "\"",
                                               "Path=" + (folder / "with space").string(),
                                               "Icon=" + (folder / "with space/resources/qorn.png").string(),
                                               "Terminal=false", "Categories=Game;"}));

    // The program alone or started by the shell, however the string escapes spell it, is a
    // launcher of this setup; anything else is not.
    const fs::path installation = folder / "plain";
    const std::string program = (installation / "qorn").string();
    const std::string quoted = "\"" + program + "\"";
    for (const std::string& exec : {quoted, shell + quoted, "sh\\s-c \"exec\\s\\\\\"\\\\$0\\\\\"\"\\s" + quoted}) {
        test::write_file(folder / "edited.desktop", "[Desktop Entry]\nExec=" + exec + "\n");
        EXPECT_TRUE(shortcut_targets_installation(folder / "edited.desktop", installation)) << exec;
    }
    for (const std::string& exec :
         {program, quoted + " --other", "\"" + program + "\\q\"", "\"" + program + "%f\"", "\"" + program,
          shell + program, shell + quoted + " --other", shell + quoted + " %f", shell + quoted + " " + quoted,
          "sh -c \"exec \\\\\"\\\\$0\\\\\" -x\" " + quoted, "bash -c \"exec \\\\\"\\\\$0\\\\\"\" " + quoted,
          "env " + quoted, shell})
    {
        test::write_file(folder / "edited.desktop", "[Desktop Entry]\nExec=" + exec + "\n");
        EXPECT_FALSE(shortcut_targets_installation(folder / "edited.desktop", installation)) << exec;
    }
    test::write_file(folder / "other-group.desktop",
                     "[Desktop Entry]\nName=x\n[Desktop Action run]\nExec=\"" + program + "\"\n");
    EXPECT_FALSE(shortcut_targets_installation(folder / "other-group.desktop", installation));
    EXPECT_FALSE(shortcut_targets_installation(folder / "missing.desktop", installation));
}

std::string text_of(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The variables of the programs that a test starts: nothing of the caller's desktop, no display.
std::vector<std::pair<std::string, std::string>> bench_variables(const test::SetupBench& bench)
{
    return {{"TMPDIR", bench.work().string()}, {"DISPLAY", ""}, {"SDL_VIDEO_DRIVER", "dummy"}};
}

// The silent install of `image` into `installation`; its exit status, with what it said in `err`.
int install_silently(const test::SetupBench& bench, const fs::path& image, const fs::path& installation,
                     const fs::path& err)
{
    return test::wait_for_program(
        test::start_program(QORN_SETUP_FIXTURE_PATH, {"--silent-install", image.string(), installation.string()},
                            bench_variables(bench), {"WAYLAND_DISPLAY"}, bench.work() / "stdout.txt", err));
}

TEST(Shortcuts, TheSilentInstallWritesLaunchersThatTheDesktopsCheckerPassesAsAGame)
{
    test::SetupBench bench;
    const fs::path image = bench.write_image();
    // Each character that the Exec key's quoting reserves, a field code's "%", a backslash, which
    // the quoting and then the string escape double, and a space at the end of the Path value.
    const fs::path installation = bench.work() / "Tumble Weed $HOME `id` \"q\" 100% a\\b ";
    const std::vector<std::pair<std::string, std::string>> variables = bench_variables(bench);
    const fs::path out = bench.work() / "stdout.txt";
    const fs::path err = bench.work() / "stderr.txt";
    const auto install = [&] { return install_silently(bench, image, installation, err); };
    ASSERT_EQ(install(), 0) << text_of(err);
    // A launcher on the desktop that has no more than the menu entry's program, which the next
    // install of the same folder writes anew.
    const fs::path menu_entry = bench.menu_folder() / shortcut_name;
    const fs::path desktop_launcher = bench.desktop_folder() / shortcut_name;
    const std::vector<std::string> menu_lines = test::lines_of(menu_entry);
    const auto exec = std::find_if(menu_lines.begin(), menu_lines.end(),
                                   [](const std::string& line) { return line.starts_with("Exec="); });
    ASSERT_NE(exec, menu_lines.end());
    fs::create_directories(bench.desktop_folder());
    test::write_file(desktop_launcher, "[Desktop Entry]\n" + *exec + "\n");
    ASSERT_EQ(install(), 0) << text_of(err);

    for (const fs::path& launcher : {menu_entry, desktop_launcher}) {
        EXPECT_TRUE(shortcut_targets_installation(launcher, installation)) << launcher;
        EXPECT_THAT(test::lines_of(launcher), ::testing::Contains("Categories=Game;")) << launcher;
        // The checker only warns of much that a desktop then reads differently: anything it says
        // fails.
        const int verdict = test::wait_for_program(
            test::start_program(QORN_DESKTOP_FILE_VALIDATE, {launcher.string()}, variables, {}, out, err));
        EXPECT_EQ(verdict, 0) << launcher;
        EXPECT_EQ(text_of(out) + text_of(err), "") << launcher;
    }
}

TEST(Shortcuts, TheDesktopsLauncherStartsTheInstalledGameInItsFolderWhateverTheFolderIsNamed)
{
    // What a launcher's reading of the Exec key may trip on: a "%" that is doubled there, the
    // characters that its quoting reserves or escapes, a "=" (env takes a word holding one for a
    // variable), a blank at the end, and letters beyond ASCII.
    const std::vector<std::string> names = {"100% sure", "Tumble Weed ", "\"double\" 'single'", "$HOME `id` a\\b",
                                            "a=b", "Grüße Ærø 東京",
                                            "all of it: 100% $HOME `id` \"q\" 'q' a\\b=c Ærø "};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        test::SetupBench bench;
        const fs::path image = bench.write_image();
        const fs::path installation = bench.work() / name;
        const fs::path err = bench.work() / "stderr.txt";
        // A desktop launcher as an earlier setup wrote it for the installation: one quoted program,
        // which the install takes for its own and writes anew.
        const fs::path desktop_launcher = bench.desktop_folder() / shortcut_name;
        fs::create_directories(bench.desktop_folder());
        test::write_file(desktop_launcher,
                         "[Desktop Entry]\nType=Application\nName=Tumblewick\nExec=" +
                             escape_desktop_string(desktop_exec_argument((installation / "qorn").string())) + "\n");
        ASSERT_EQ(install_silently(bench, image, installation, err), 0) << text_of(err);

        // No session bus, no display: the launcher must start the program without either.
        fs::create_directories(bench.work() / "runtime");
        fs::permissions(bench.work() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::pair<std::string, std::string>> variables = bench_variables(bench);
        variables.insert(variables.end(),
                         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bench.work() / "no-bus").string()},
                          {"XDG_RUNTIME_DIR", (bench.work() / "runtime").string()},
                          {"XDG_CACHE_HOME", (bench.home() / ".cache").string()},
                          {"XDG_DATA_DIRS", (bench.work() / "data-dirs").string()},
                          {"XDG_CONFIG_DIRS", (bench.work() / "config-dirs").string()}});
        const fs::path started = installation / "started-qorn.txt";
        for (const fs::path& launcher : {bench.menu_folder() / shortcut_name, desktop_launcher}) {
            SCOPED_TRACE(launcher.string());
            fs::remove(started);
            const int launched = test::wait_for_program(test::start_program(
                QORN_GIO, {"launch", launcher.string()}, variables,
                {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"},
                bench.work() / "stdout.txt", err));
            if (launched != 0) {
                ADD_FAILURE() << "gio ended with " << launched << ": " << text_of(err);
                continue;
            }
            // gio ends once it has started the program: what is left is the runner's first step.
            if (!test::wait_for_file(started)) {
                ADD_FAILURE() << "the program did not start";
                continue;
            }
            EXPECT_EQ(test::lines_of(started),
                      (std::vector<std::string>{"arguments=0", "cwd=" + fs::canonical(installation).string(),
                                                "locked=1"}));
        }
    }
}

TEST(Shortcuts, RegistrationNamesTheInstallationAndItsUninstaller)
{
    test::SetupBench bench;
    const fs::path installation = bench.work() / "Tumble Games";
    fs::create_directories(bench.desktop_folder());
    create_game_shortcut(bench.desktop_folder() / shortcut_name, bench.work() / "another");
    register_installation(installation, false);
    EXPECT_TRUE(shortcut_targets_installation(bench.menu_folder() / shortcut_name, installation));
    // A desktop launcher of another installation stays as it is.
    EXPECT_TRUE(shortcut_targets_installation(bench.desktop_folder() / shortcut_name, bench.work() / "another"));
    const std::map<std::string, std::string> values = test::read_key_values(bench.registration());
    const std::string location = installation.string();
    EXPECT_EQ(values, (std::map<std::string, std::string>{
                          {"DisplayName", "Tumblewick"},
                          {"DisplayVersion", "1.1.0"},
                          {"InstallLocation", location},
                          {"DisplayIcon", location + "/qorn"},
                          {"UninstallString", "\"" + location + "/Uninstall\" --uninstall \"" + location + "\""},
                          {"NoModify", "1"},
                          {"NoRepair", "1"},
                          {"DesktopShortcut", "0"},
                      }));
    EXPECT_EQ(read_registration(), values);

    // Unset, the desktop launcher stays as the desktop has it: none of this installation.
    register_installation(installation, std::nullopt);
    EXPECT_EQ(test::read_key_values(bench.registration())["DesktopShortcut"], "0");
    register_installation(installation, true);
    EXPECT_TRUE(shortcut_targets_installation(bench.desktop_folder() / shortcut_name, installation));
    EXPECT_EQ(test::read_key_values(bench.registration())["DesktopShortcut"], "1");
    register_installation(installation, std::nullopt);
    EXPECT_EQ(test::read_key_values(bench.registration())["DesktopShortcut"], "1");
    register_installation(installation, false);
    EXPECT_FALSE(fs::exists(bench.desktop_folder() / shortcut_name));
    EXPECT_EQ(test::read_key_values(bench.registration())["DesktopShortcut"], "0");
}

} // namespace
} // namespace qorn::setup
