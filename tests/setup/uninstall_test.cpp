// The removal of an installation: exactly what its manifest lists among the setup's own
// names, its launchers and registration where they name it, and the folders left empty;
// every refusal comes before the first removal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "install/install_sequence.h"
#include "install/shortcuts.h"
#include "install/uninstall.h"
#include "setup_bench.h"
#include "support/error_text.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

// Each test starts from a finished installation in `folder`, made by the constructor through the
// real install(), and then alters files on disk before it calls remove(). Install and uninstall
// run with the context of one bench, so the paths it hands out and the state it reports belong to
// the same setup in both.
class Uninstall : public ::testing::Test {
protected:
    // The desktop launcher is asked for explicitly, so that the tests which expect it gone after
    // an uninstall have one to lose.
    Uninstall()
    {
        InstallRequest request;
        request.game_image = bench.write_image();
        request.install_folder = folder;
        request.desktop_shortcut = true;
        install(request, bench.context());
    }

    // Turns the outcome into text that a test can compare: the message of the refusal, or an empty
    // string when the uninstall went through.
    std::string remove(const fs::path& target)
    {
        return test::error_of([&] { uninstall(target, bench.context()); });
    }

    // Replaces the manifest that the install wrote, while the installed files stay as they are.
    // The magic line is added here, so `entries` holds paths alone; an empty entry becomes a blank
    // line, which one of the refused manifests relies on.
    void write_manifest(const std::vector<std::string>& entries)
    {
        std::string text = "QORN-INSTALL-V1\n";
        for (const std::string& entry : entries)
            text += entry + "\n";
        test::write_file(folder / "install-manifest.txt", text);
    }

    // Must stay declared before `folder`, whose initializer calls bench.work(): members are built
    // in the order of their declaration, and both are ready when the constructor's body installs.
    test::SetupBench bench;
    fs::path folder = bench.work() / "Tumblewick";
};

// The captures folder is made after the install, so no manifest entry names it, and it has to
// survive together with the settings.
TEST_F(Uninstall, RemovesWhatTheSetupInstalledAndKeepsThePlayersFiles)
{
    fs::create_directories(folder / "captures");
    test::write_file(folder / "captures/frame.png", "the player's");
    ASSERT_EQ(remove(folder), "");
    // Only the settings (and the player's captures) stay, in the folders they need.
    EXPECT_EQ(test::paths_below(folder), (std::vector<std::string>{"captures/", "captures/frame.png", "data/",
                                                                  "data/local/", "data/local/settings.cfg"}));
    EXPECT_FALSE(fs::exists(bench.registration()));
    EXPECT_FALSE(fs::exists(bench.menu_folder() / shortcut_name));
    EXPECT_FALSE(fs::exists(bench.desktop_folder() / shortcut_name));
    EXPECT_EQ(bench.state().phase, "Uninstalled. Your saved games and preferences were kept.");
    EXPECT_EQ(bench.state().percent, 100u);
    // The manifest went with the first removal, so a second one is refused instead of reporting
    // success again.
    EXPECT_EQ(remove(folder), "This folder is not an installed copy of the game.");
}

// The settings file is what otherwise holds data/local, data and the installation folder in place.
// With it deleted beforehand, each of them ends up empty and goes, the top folder included.
TEST_F(Uninstall, AnEmptiedInstallationFolderIsRemoved)
{
    fs::remove(folder / "data/local/settings.cfg");
    ASSERT_EQ(remove(folder), "");
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Uninstall, OnlyListedFilesGoAndMissingOnesCountAsRemoved)
{
    // A shorter list than the install wrote. Both files under resources are on it, one of them a
    // level deeper, so resources/deep has to go before resources can be found empty.
    write_manifest({"qorn", "qorn-tool", "resources/qorn.png", "resources/deep/empty.txt", "data/local/default.xbe"});
    // Listed but already gone when the uninstall runs: this must not count as an error, or an
    // interrupted removal could not be repeated.
    fs::remove(folder / "qorn-tool");
    ASSERT_EQ(remove(folder), "");
    EXPECT_FALSE(fs::exists(folder / "qorn"));
    EXPECT_FALSE(fs::exists(folder / "resources"));
    EXPECT_FALSE(fs::exists(folder / "data/local/default.xbe"));
    // Not listed, so kept.
    EXPECT_TRUE(fs::exists(folder / "Uninstall"));
    EXPECT_TRUE(fs::exists(folder / "knowledge/supported_target.json"));
}

// The cases share one installation, which works only because each refusal leaves it whole. Each
// manifest begins with the valid entry "qorn", so an uninstall that removed files while still
// checking later entries would be caught by the missing runner.
TEST_F(Uninstall, ManifestsThatNameAnythingElseRemoveNothing)
{
    // A real file lies where the escaping entries lead: from `folder`, "../outside/qorn.png" is
    // this qorn.png. Its twin outside-copy.png has the same content and serves for the comparison
    // at the end.
    const fs::path outside = bench.work() / "outside";
    fs::create_directories(outside);
    test::write_file(outside / "qorn.png", "not the setup's");
    test::write_file(bench.work() / "outside-copy.png", "not the setup's");
    struct Case {
        std::vector<std::string> entries;
        std::string message;
    };
    // Built ahead of the table because it contains the full path of the link, and because the loop
    // recognises the case that needs the link by this text.
    const std::string linked =
        "An uninstall path crosses a link or junction. This folder holds " + (folder / "resources").string() + ".";
    // The order matters: the linked case changes the installation itself and so comes last.
    // "Qorn-tool" differs from a known name only in the case of one letter, and settings.cfg is a
    // file the setup does create, yet neither may be listed.
    const std::vector<Case> cases = {
        {{"qorn", "notes.txt"}, "Uninstall manifest contains an unknown file. No files were removed."},
        {{"qorn", "Qorn-tool"}, "Uninstall manifest contains an unknown file. No files were removed."},
        {{"qorn", "../outside/qorn.png"}, "Invalid installation path."},
        {{"qorn", "..\\outside\\qorn.png"}, "Invalid installation path."},
        {{"qorn", "/etc/hostname"}, "Invalid path in installation manifest."},
        {{"qorn", "data/local/settings.cfg"}, "The installation manifest includes private user data."},
        {{"qorn", "", "qorn-tool"}, "Invalid path in installation manifest."},
        {{"qorn", "resources/qorn.png"}, linked},
    };
    for (const Case& c : cases) {
        if (c.message == linked) {
            // The real folder is moved aside to free its name for the link. The listed
            // resources/qorn.png then resolves to the file in `outside`, which an uninstall that
            // followed links would delete.
            fs::rename(folder / "resources", bench.work() / "moved-resources");
            fs::create_directory_symlink(outside, folder / "resources");
        }
        write_manifest(c.entries);
        EXPECT_EQ(remove(folder), c.message) << c.entries.back();
        EXPECT_TRUE(fs::exists(folder / "qorn"));
    }
    EXPECT_EQ(test::read_file(outside / "qorn.png"), test::read_file(bench.work() / "outside-copy.png"));
}

// A listed name may hold something else than the file the setup wrote there. A link goes as a
// link, whatever it leads to; a folder stops the uninstall before anything is removed, with
// what it is, and once it is gone the installation can still be removed.
TEST_F(Uninstall, ListedNamesThatHoldNoFile)
{
    const fs::path outside = bench.work() / "outside";
    fs::create_directories(outside / "folder");
    test::write_file(outside / "file.txt", "the player's");
    test::write_file(outside / "folder/inside.txt", "the player's");
    struct Case {
        const char* kind;
        std::function<void(const fs::path&)> make;
        bool refused;
    };
    // `make` puts something else at the path of a listed file, and `refused` tells whether that
    // stops the uninstall. The link to itself is given its own bare file name as target, which is
    // resolved in the link's folder and so leads back to the link.
    const std::vector<Case> cases = {
        {"link to a file", [&](const fs::path& at) { fs::create_symlink(outside / "file.txt", at); }, false},
        {"link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(outside / "folder", at); }, false},
        {"link to nothing", [&](const fs::path& at) { fs::create_symlink(outside / "absent", at); }, false},
        {"link to itself", [&](const fs::path& at) { fs::create_symlink(at.filename(), at); }, false},
        {"folder with a file",
         [&](const fs::path& at) {
             fs::create_directory(at);
             test::write_file(at / "inside.txt", "inside");
         },
         true},
        {"empty folder", [&](const fs::path& at) { fs::create_directory(at); }, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        // A fresh installation for each case, "Installation 1" to "Installation 6", so that what
        // one case leaves behind cannot affect the next.
        const fs::path installation = bench.work() / ("Installation " + std::to_string(++number));
        InstallRequest request;
        request.game_image = bench.write_image();
        request.install_folder = installation;
        install(request, bench.context());
        const fs::path at = installation / "qorn-tool";
        fs::remove(at);
        c.make(at);

        const std::string refusal =
            "Cannot remove " + at.string() + " (it is a folder, not a file). No files were removed.";
        EXPECT_EQ(test::error_of([&] { uninstall(installation, bench.context()); }), c.refused ? refusal : "")
            << c.kind;
        if (!c.refused) {
            // symlink_status looks at the link itself. A plain fs::exists(at) follows it, and
            // would call the link to nothing absent even if it were still there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << c.kind;
            EXPECT_EQ(test::paths_below(installation),
                      (std::vector<std::string>{"data/", "data/local/", "data/local/settings.cfg"}))
                << c.kind;
        } else {
            EXPECT_TRUE(fs::exists(installation / "qorn")) << c.kind;
            EXPECT_TRUE(fs::exists(installation / "install-manifest.txt")) << c.kind;
            EXPECT_NE(bench.state().phase, "Uninstalled. Your saved games and preferences were kept.") << c.kind;
            // With the folder out of the way the listed name is merely missing, which counts as
            // removed, so the same uninstall now succeeds. This also shows that the refusal left
            // the manifest usable.
            fs::remove_all(at);
            EXPECT_EQ(test::error_of([&] { uninstall(installation, bench.context()); }), "") << c.kind;
            EXPECT_FALSE(fs::exists(installation / "install-manifest.txt")) << c.kind;
        }
    }
    // The links led here, so content that is still intact shows that the links were removed and
    // not what they pointed to.
    const std::vector<std::uint8_t> players = test::read_file(outside / "file.txt");
    EXPECT_EQ(std::string(players.begin(), players.end()), "the player's");
    EXPECT_TRUE(fs::exists(outside / "folder/inside.txt"));
}

// The staging folders that stopped installs left (killed, or the power lost) and their lock
// file go with the installation, or alone from a folder that holds nothing else. Without a
// manifest, anything more, or a folder that only looks like a staging folder, is no
// installation, and all of it stays; with one, such a folder, which would stay, refuses the
// uninstall before anything goes.
TEST_F(Uninstall, TheWorkOfStoppedInstallsGoesWithTheInstallation)
{
    // Leaves a staging folder with its marker file, two half-written files at different depths,
    // and the lock file beside it. The marker is what separates this folder from the bare
    // .installing-4 and .installing-5 below.
    const auto leave_work = [](const fs::path& at) {
        fs::create_directories(at / ".installing-99999/data/local");
        test::write_file(at / ".installing-99999/.qorn-staging", "QORN-INSTALL-V1");
        test::write_file(at / ".installing-99999/qorn", "half");
        test::write_file(at / ".installing-99999/data/local/game.iso.installing", "half");
        test::write_file(at / ".setup-lock", "");
    };
    const fs::path stopped = bench.work() / "Stopped";
    const fs::path mixed = bench.work() / "Mixed";
    const fs::path unmarked = bench.work() / "Unmarked";
    const fs::path empty = bench.work() / "Empty";
    const fs::path installed_unmarked = bench.work() / "Installed unmarked";
    InstallRequest request;
    request.game_image = bench.write_image();
    request.install_folder = installed_unmarked;
    install(request, bench.context());
    fs::create_directories(installed_unmarked / ".installing-5/data");
    leave_work(folder);
    leave_work(stopped);
    leave_work(mixed);
    test::write_file(mixed / "notes.txt", "the player's");
    fs::create_directories(unmarked / ".installing-4/data");
    fs::create_directories(empty);
    // The paths_below calls in the table run while it is built, before the first uninstall, so
    // `left` is a snapshot of the untouched folder for the cases that must lose nothing.
    const struct {
        fs::path folder;
        std::string message;
        std::vector<std::string> left;
    } cases[] = {
        {folder, "", {"data/", "data/local/", "data/local/settings.cfg"}},
        {stopped, "", {}},
        {mixed, "This folder is not an installed copy of the game.", test::paths_below(mixed)},
        {unmarked, "This folder is not an installed copy of the game.", test::paths_below(unmarked)},
        {empty, "This folder is not an installed copy of the game.", {}},
        {installed_unmarked,
         "Cannot remove " + (installed_unmarked / ".installing-5").string() +
             " (it does not carry the setup's marker). No files were removed.",
         test::paths_below(installed_unmarked)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remove(c.folder), c.message) << c.folder;
        EXPECT_EQ(test::paths_below(c.folder), c.left) << c.folder;
        // An empty list of paths fits both `stopped` and `empty`, so existence is checked
        // separately: the folder that held nothing but stopped work goes itself, while one that
        // was empty from the start is refused and stays.
        EXPECT_EQ(fs::exists(c.folder), c.folder != stopped) << c.folder;
    }
    // Four refusals come after the last successful removal, so this also requires that a refusal
    // leaves the reported phase alone.
    EXPECT_EQ(bench.state().phase, "Uninstalled. Your saved games and preferences were kept.");
}

// An uninstall killed after its manifest had gone leaves the installation's folders emptied,
// its lock, and perhaps the launchers and the registration that name the folder: the next
// uninstall finishes the job. A folder of the installation that holds anything, one that no
// installation needs, or one that is a link is no such leftover, and all of it stays.
TEST_F(Uninstall, WhatAKilledUninstallLeftIsFinishedByTheNextOne)
{
    // Imitates the kill by installing and then deleting the listed files and the manifest by hand.
    // The manifest's first line is the magic and no path, so it is skipped. Folders, settings,
    // launchers and registration are not touched, which leaves them for the next uninstall.
    const auto leave_killed_uninstall = [&](const fs::path& at) {
        InstallRequest request;
        request.game_image = bench.write_image();
        request.install_folder = at;
        install(request, bench.context());
        for (const std::string& entry : test::lines_of(at / "install-manifest.txt"))
            if (entry != "QORN-INSTALL-V1")
                fs::remove(at / entry);
        fs::remove(at / "install-manifest.txt");
        test::write_file(at / ".setup-lock", "");
    };
    const fs::path outside = bench.work() / "outside";
    fs::create_directories(outside);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> add;
    } refused[] = {
        {"a file in a folder of the installation",
         [](const fs::path& at) { test::write_file(at / "resources/deep/notes.txt", "the player's"); }},
        {"a folder that no installation needs", [](const fs::path& at) { fs::create_directories(at / "mods"); }},
        {"a folder of the installation that is a link",
         [&](const fs::path& at) {
             // The link leads to an empty folder on purpose: a check that followed it would see
             // just another emptied folder of the installation and take the whole for a leftover.
             fs::remove_all(at / "knowledge");
             fs::create_directory_symlink(outside, at / "knowledge");
         }},
    };
    int number = 0;
    for (const auto& c : refused) {
        const fs::path at = bench.work() / ("Refused " + std::to_string(++number));
        leave_killed_uninstall(at);
        c.add(at);
        // Taken after the addition and before the attempt, so the comparison covers the emptied
        // folders and the lock file as well as the added item.
        const std::vector<std::string> before = test::paths_below(at);
        EXPECT_EQ(remove(at), "This folder is not an installed copy of the game.") << c.name;
        EXPECT_EQ(test::paths_below(at), before) << c.name;
    }

    // Installs into `folder` once more before emptying it. The refused cases ran installs of their
    // own in the meantime, and the registration has to name this folder for the uninstall to
    // remove it.
    leave_killed_uninstall(folder);
    // Confirms that the emptied folder and the registration are there beforehand; otherwise their
    // absence afterwards would prove nothing.
    ASSERT_TRUE(fs::exists(folder / "resources/deep"));
    ASSERT_TRUE(fs::exists(bench.registration()));
    ASSERT_EQ(remove(folder), "");
    EXPECT_EQ(test::paths_below(folder), (std::vector<std::string>{"data/", "data/local/", "data/local/settings.cfg"}));
    EXPECT_FALSE(fs::exists(bench.menu_folder() / shortcut_name));
    EXPECT_FALSE(fs::exists(bench.desktop_folder() / shortcut_name));
    EXPECT_FALSE(fs::exists(bench.registration().parent_path()));
    EXPECT_EQ(bench.state().phase, "Uninstalled. Your saved games and preferences were kept.");
}

// The registration's own folder goes once the registration in it has, and only while nothing
// else is in it; the folder above it stays.
TEST_F(Uninstall, TheRegistrationsFolderGoesOnlyOnceEmpty)
{
    const fs::path other = bench.registration().parent_path() / "notes.txt";
    test::write_file(other, "someone else's");
    ASSERT_EQ(remove(folder), "");
    EXPECT_FALSE(fs::exists(bench.registration()));
    EXPECT_TRUE(fs::exists(other));

    // Second round with the foreign file gone. The reinstall goes into the folder that still holds
    // the kept settings and writes the registration anew, so this time its folder is left empty.
    fs::remove(other);
    InstallRequest request;
    request.game_image = bench.write_image();
    request.install_folder = folder;
    install(request, bench.context());
    ASSERT_EQ(remove(folder), "");
    EXPECT_FALSE(fs::exists(bench.registration().parent_path()));
    EXPECT_TRUE(fs::exists(bench.registration().parent_path().parent_path()));
}

TEST_F(Uninstall, ManifestBoundsAndMagicAreChecked)
{
    // The two lines take 17 and 6 bytes, so 262121 newlines fill the text up to 262144 bytes.
    std::string text = "QORN-INSTALL-V1\r\nqorn\r\n";
    text += std::string(262144 - text.size(), '\n');
    // Exactly 262144 bytes, the last newline having given way to "q". The size is accepted, and
    // the refusal comes from the blank lines that stand between entries.
    test::write_file(folder / "install-manifest.txt", text.substr(0, text.size() - 1) + "q");
    EXPECT_EQ(remove(folder), "Invalid path in installation manifest.");
    // One byte more, 262145, and the message changes: the manifest is now refused for its size,
    // not for an entry.
    test::write_file(folder / "install-manifest.txt", text + "q");
    EXPECT_EQ(remove(folder), "Invalid uninstall manifest.");
    // A single space after the magic is enough to refuse the manifest, whereas the carriage
    // returns of the last manifest below are accepted as part of the line ending.
    test::write_file(folder / "install-manifest.txt", "QORN-INSTALL-V1 \nqorn\n");
    EXPECT_EQ(remove(folder), "This folder is not a Tumblewick installation.");
    EXPECT_TRUE(fs::exists(folder / "qorn"));
    test::write_file(folder / "install-manifest.txt", "QORN-INSTALL-V1\r\nqorn\r\n");
    EXPECT_EQ(remove(folder), "");
    EXPECT_FALSE(fs::exists(folder / "qorn"));
}

TEST_F(Uninstall, OtherInstallationsLaunchersAndRegistrationStay)
{
    const fs::path other = bench.work() / "Other";
    // Registers the other folder without installing anything there, which points the launchers and
    // the registration at it. The uninstall of `folder` still succeeds, but must leave them
    // because they no longer name it.
    register_installation(other, true);
    ASSERT_EQ(remove(folder), "");
    EXPECT_TRUE(shortcut_targets_installation(bench.menu_folder() / shortcut_name, other));
    EXPECT_TRUE(shortcut_targets_installation(bench.desktop_folder() / shortcut_name, other));
    EXPECT_EQ(test::read_key_values(bench.registration()).at("InstallLocation"), other.string());
}

// The refusals come first and the valid removal last, so its success also shows that none of them
// harmed the installation.
TEST_F(Uninstall, FoldersThatAreNoInstallationAreRefused)
{
    EXPECT_EQ(remove("/"), "Invalid installation folder.");
    fs::create_directory_symlink(folder, bench.work() / "link");
    // The link leads to a valid installation and is refused all the same, with the message for an
    // unusable folder and not the one for a folder without an installation.
    EXPECT_EQ(remove(bench.work() / "link"), "Invalid installation folder.");
    // The parent folder contains an installation but is none itself; the uninstall does not search
    // below the folder it is given.
    EXPECT_EQ(remove(bench.work()), "This folder is not an installed copy of the game.");
    // A registration that names the folder through "." and a trailing separator is its.
    EXPECT_EQ(remove(bench.work() / "./Tumblewick/"), "");
    EXPECT_FALSE(fs::exists(bench.registration()));
}

} // namespace
} // namespace qorn::setup
