// The launchers and the uninstall registration: Desktop Entry escaping, recognition of a
// launcher of this installation, and the registration's values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "install/shortcuts.h"
#include "setup_bench.h"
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
    }
    const std::vector<std::string> lines = test::lines_of(folder / "with space.desktop");
    EXPECT_EQ(lines, (std::vector<std::string>{"[Desktop Entry]", "Type=Application", "Name=Tumblewick",
                                               "Comment=Play Tumblewick",
                                               "Exec=\"" + (folder / "with space/qorn").string() + "\"",
                                               "Path=" + (folder / "with space").string(),
                                               "Icon=" + (folder / "with space/resources/qorn.png").string(),
                                               "Terminal=false"}));

    // Anything but one quoted program is not a launcher of this setup.
    const fs::path installation = folder / "plain";
    const std::string program = (installation / "qorn").string();
    for (const std::string exec : {program, "\"" + program + "\" --other", "\"" + program + "\\q\"",
                                   "\"" + program + "%f\"", "\"" + program})
    {
        test::write_file(folder / "edited.desktop", "[Desktop Entry]\nExec=" + exec + "\n");
        EXPECT_FALSE(shortcut_targets_installation(folder / "edited.desktop", installation)) << exec;
    }
    test::write_file(folder / "other-group.desktop",
                     "[Desktop Entry]\nName=x\n[Desktop Action run]\nExec=\"" + program + "\"\n");
    EXPECT_FALSE(shortcut_targets_installation(folder / "other-group.desktop", installation));
    EXPECT_FALSE(shortcut_targets_installation(folder / "missing.desktop", installation));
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
