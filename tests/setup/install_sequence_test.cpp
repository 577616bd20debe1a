// The installation as a silent install runs it, on a synthetic payload and the inspection
// fixture's disc image, into folders of the test's own: what a complete installation holds,
// an update over an earlier one, and the refusals that leave a folder as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/process.h"
#include "install/install_sequence.h"
#include "install/shortcuts.h"
#include "install/uninstall.h"
#include "render/hud/cache_file.h"
#include "setup_bench.h"
#include "support/error_text.h"
#include "support/hud_cache_inputs.h"
#include "support/inspection_fixture.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

// Runs the whole installer against a scratch folder and then reads the disk to judge it. Each test
// calls install_into, which builds a request from the fixture's image and a folder and gives back
// the refusal's text, with an empty string for success. The bench supplies the payload, the menu
// and desktop folders, the registration and the progress state, so a test steers a run by changing
// the bench or the image first. Refusals are mostly proved by taking a snapshot before the call
// and comparing it with one taken after. Several tests install more than once, and the later runs
// depend on what the earlier ones left.
std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Every file below the folder with its bytes, and every folder, for before-and-after tests.
std::map<std::string, std::vector<std::uint8_t>> snapshot(const fs::path& folder)
{
    // The keys are paths relative to the folder, in map order, so two snapshots compare with ==. A
    // difference shows as a missing key, an added key or other bytes. Permissions, times and the
    // targets of links are not recorded.
    std::map<std::string, std::vector<std::uint8_t>> files;
    // Folders come with a trailing "/" and get an empty value. Links get one too: reading through
    // them would bring in bytes from outside the folder, or fail where the link leads to a folder.
    for (const std::string& path : test::paths_below(folder))
        files[path] = path.ends_with('/') || fs::is_symlink(folder / path) ? std::vector<std::uint8_t>{}
                                                                          : test::read_file(folder / path);
    return files;
}

// GoogleTest builds this fixture anew for each test, so bench, image and folder start fresh.
// Within one test they carry over: a test that assigns image or changes the bench changes every
// later install_into call as well.
class InstallSequence : public ::testing::Test {
protected:
    // The defaults are the plain case: copy the disc image, register the installation, and leave
    // the desktop shortcut undecided. The text returned is the message of what install threw, so
    // "" is the sign of success that the tests compare with.
    std::string install_into(const fs::path& folder, bool copy = true, std::optional<bool> desktop = std::nullopt,
                             bool register_it = true)
    {
        InstallRequest request;
        request.game_image = image;
        request.install_folder = folder;
        request.copy_game_image = copy;
        // An unset value is a third answer beside yes and no. On a first installation it ends as
        // no shortcut, which the first test sees as DesktopShortcut "0".
        request.desktop_shortcut = desktop;
        request.register_installation = register_it;
        return test::error_of([&] { install(request, bench.context()); });
    }

    // Members are initialised in the order they are declared. The bench has to come first, because
    // the image is written by it and the folder lies in its work directory.
    test::SetupBench bench;
    fs::path image = bench.write_image();
    fs::path folder = bench.work() / "Tumblewick";
};

// Checks a first installation from all sides: payload files, files made during the installation,
// manifest, registration, menu entry and the final progress state.
TEST_F(InstallSequence, SilentInstallMakesACompleteInstallation)
{
    ASSERT_EQ(install_into(folder), "");

    for (const test::PayloadMember& member : test::sample_payload_members())
        EXPECT_EQ(test::read_file(folder / member.name), member.bytes) << member.name;
    // The uninstaller is not a payload member. It is a byte-for-byte copy of the program that the
    // bench names as the one running.
    EXPECT_EQ(test::read_file(folder / "Uninstall"), test::read_file(bench.context().program));
    struct stat info {};
    ASSERT_EQ(::stat((folder / "Uninstall").c_str(), &info), 0);
    // The mask drops the file type bits that stat puts in the same field, leaving the permissions:
    // read and execute for everyone, write for the owner.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // The executable is not in the payload either. Its bytes have to be the ones that the fixture
    // placed inside the disc image.
    EXPECT_EQ(test::read_file(folder / "data/local/default.xbe"), test::inspection_fixture_executable().bytes);
    EXPECT_EQ(test::read_file(folder / "data/local/game.iso"), test::read_file(image));
    // Both paths are relative to the installation folder, since the image was copied into it.
    // Compare the next test, where the disc line holds an absolute path.
    EXPECT_EQ(test::lines_of(folder / "data/local/settings.cfg"),
              (std::vector<std::string>{"executable=data/local/default.xbe", "disc=data/local/game.iso"}));

    // After the heading the names stand in byte order, which puts "Uninstall" before the
    // lower-case ones. The list decides what a later update or uninstall may remove, so
    // settings.cfg is left out: it has to outlive both. The manifest does not list itself.
    EXPECT_EQ(test::lines_of(folder / "install-manifest.txt"),
              (std::vector<std::string>{"QORN-INSTALL-V1", "Uninstall", "data/local/default.xbe",
                                        "data/local/game.iso", "knowledge/supported_target.json", "qorn",
                                        "qorn-tool", "resources/deep/empty.txt", "resources/qorn.png"}));
    // Nothing of the work is left: no staging folder, no lock.
    for (const std::string& path : test::paths_below(folder))
        EXPECT_FALSE(path.starts_with(".installing-") || path == ".setup-lock") << path;

    // Registration and shortcuts lie outside the installation folder, in places that the bench
    // provides, so a snapshot of the folder would not notice them.
    const std::map<std::string, std::string> registration = test::read_key_values(bench.registration());
    EXPECT_EQ(registration.at("InstallLocation"), folder.string());
    EXPECT_EQ(registration.at("DesktopShortcut"), "0");
    EXPECT_TRUE(shortcut_targets_installation(bench.menu_folder() / shortcut_name, folder));
    // The menu entry is made without being asked for, the desktop one is not.
    EXPECT_FALSE(fs::exists(bench.desktop_folder() / shortcut_name));

    // The progress state has to end on its last values and not merely near them, as an interface
    // reading it would otherwise show an unfinished run.
    SetupUiState& state = bench.state();
    EXPECT_EQ(state.stage, 4u);
    EXPECT_EQ(state.percent, 100u);
    EXPECT_EQ(state.phase, "Ready to play. Your installation is complete.");
}

// Turns off both the copying and the registration. The installation itself must still succeed,
// with the image left where it is and nothing made in the menu, on the desktop or in the
// registration.
TEST_F(InstallSequence, ReferringToTheImageWithoutRegisteringTouchesNothingElse)
{
    ASSERT_EQ(install_into(folder, false, std::nullopt, false), "");
    EXPECT_FALSE(fs::exists(folder / "data/local/game.iso"));
    // Index 1 is the second line of the settings, after "executable=". It now names the image by
    // its full path, because there is no copy that a relative path could reach.
    EXPECT_EQ(test::lines_of(folder / "data/local/settings.cfg")[1], "disc=" + image.string());
    const std::vector<std::string> manifest = test::lines_of(folder / "install-manifest.txt");
    // The manifest must not claim a file that was never written.
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), "data/local/game.iso"), 0);
    EXPECT_FALSE(fs::exists(bench.registration()));
    EXPECT_FALSE(fs::exists(bench.menu_folder()));
    EXPECT_FALSE(fs::exists(bench.desktop_folder()));
}

// Runs three installations into one folder. The first ships an extra file, the second no longer
// does, and the third refers to an image elsewhere. What the manifest of one run lists is what the
// next run may drop.
TEST_F(InstallSequence, AnUpdateReplacesItsFilesKeepsThePlayersAndDropsWhatItNoLongerShips)
{
    std::vector<test::PayloadMember> earlier = test::sample_payload_members();
    // The file gets a folder of its own, resources/old, so that the update has both a file and an
    // emptied folder to remove.
    earlier.push_back({"resources/old/legacy.txt", bytes_of("shipped once")});
    bench.use_payload(earlier);
    ASSERT_EQ(install_into(folder), "");
    // Takes the inode number of the copied image before the update, for comparison with the one
    // found afterwards.
    const struct stat copied = [&] {
        struct stat info {};
        ::stat((folder / "data/local/game.iso").c_str(), &info);
        return info;
    }();
    // Three kinds of things the player may have: a file in a folder that Setup does not know, an
    // extra line in the settings, and a file in the middle of a folder that Setup does fill.
    fs::create_directories(folder / "captures");
    test::write_file(folder / "captures/frame.png", "the player's");
    test::write_file(folder / "data/local/settings.cfg",
                     "executable=data/local/default.xbe\ndisc=data/local/game.iso\nvolume=3\n");
    test::write_file(folder / "resources/notes.txt", "the player's too");

    std::vector<test::PayloadMember> later = test::sample_payload_members();
    // Member 0 is "qorn", as the check after the update shows. Its new bytes tell a replaced file
    // from one that was left alone.
    later[0].bytes = bytes_of("#!/bin/sh\nexit 1\n");
    bench.use_payload(later);
    // The image is the installation's own copy now: it stays that file, not copied again.
    image = folder / "data/local/game.iso";
    ASSERT_EQ(install_into(folder), "");

    EXPECT_EQ(test::read_file(folder / "qorn"), later[0].bytes);
    EXPECT_FALSE(fs::exists(folder / "resources/old/legacy.txt"));
    // The folder goes once its last file has gone. The folder resources stays, as it still holds
    // shipped files and the player's notes.
    EXPECT_FALSE(fs::exists(folder / "resources/old"));
    EXPECT_EQ(test::read_file(folder / "captures/frame.png"), bytes_of("the player's"));
    EXPECT_EQ(test::read_file(folder / "resources/notes.txt"), bytes_of("the player's too"));
    EXPECT_EQ(test::lines_of(folder / "data/local/settings.cfg"),
              (std::vector<std::string>{"executable=data/local/default.xbe", "disc=data/local/game.iso", "volume=3"}));
    struct stat kept {};
    ASSERT_EQ(::stat((folder / "data/local/game.iso").c_str(), &kept), 0);
    // The same inode number means the same file. A fresh copy written beside the old one and moved
    // over it would have equal bytes but another number, so comparing the contents would not be
    // enough.
    EXPECT_EQ(kept.st_ino, copied.st_ino);
    const std::vector<std::string> manifest = test::lines_of(folder / "install-manifest.txt");
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), "resources/old/legacy.txt"), 0);

    // Referring to an image elsewhere keeps the copy the installation has, and lists it.
    image = bench.write_image("second.iso");
    // With copying off, the settings turn to the new image while the old copy stays on disk. The
    // manifest has to go on listing that copy, exactly once, or a later uninstall would not know
    // the file as its own.
    ASSERT_EQ(install_into(folder, false), "");
    EXPECT_TRUE(fs::exists(folder / "data/local/game.iso"));
    const std::vector<std::string> again = test::lines_of(folder / "install-manifest.txt");
    EXPECT_EQ(std::count(again.begin(), again.end(), "data/local/game.iso"), 1);
    EXPECT_EQ(test::lines_of(folder / "data/local/settings.cfg")[1], "disc=" + image.string());
}

// The manifest is a text file in the installation folder and may hold names that no longer fit
// what is on disk. The test edits it by hand and checks that following it never removes a folder,
// a link or anything outside the installation.
TEST_F(InstallSequence, APreviousManifestRemovesOnlyItsOwnRegularFiles)
{
    ASSERT_EQ(install_into(folder), "");
    const fs::path outside = bench.work() / "outside";
    fs::create_directories(outside);
    test::write_file(outside / "precious.txt", "not the setup's");
    // Names that an earlier manifest lists but that hold a folder or a link now.
    fs::create_directories(folder / "resources/listed-folder");
    test::write_file(folder / "resources/listed-folder/inside.txt", "inside");
    fs::create_symlink(outside / "precious.txt", folder / "resources/listed-link");
    std::vector<std::string> lines = test::lines_of(folder / "install-manifest.txt");
    lines.push_back("resources/listed-folder");
    // Written with a backslash on purpose, while the line before uses "/", so that a listed name
    // is tried with either separator.
    lines.push_back("resources\\listed-link");
    // The text is kept for the second half of the test, which adds one more line to it. The update
    // in between writes a manifest of its own over the file.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    test::write_file(folder / "install-manifest.txt", text);

    ASSERT_EQ(install_into(folder), "");
    EXPECT_EQ(test::read_file(folder / "resources/listed-folder/inside.txt"), bytes_of("inside"));
    // is_symlink looks at the link itself, whereas exists would follow it. Together with the next
    // check it shows that neither the link nor the file behind it was removed.
    EXPECT_TRUE(fs::is_symlink(folder / "resources/listed-link"));
    EXPECT_EQ(test::read_file(outside / "precious.txt"), bytes_of("not the setup's"));

    // A listed name whose folder is a link to elsewhere refuses the update before it begins.
    fs::create_directory_symlink(outside, folder / "linked");
    // The payload does not ship linked/precious.txt, so an update would drop it as a file of the
    // earlier installation. Followed through the link, that would delete outside/precious.txt.
    test::write_file(folder / "install-manifest.txt", text + "linked/precious.txt\n");
    const auto before = snapshot(folder);
    EXPECT_EQ(install_into(folder), "An application folder crosses a link or junction. This folder holds " +
                                        (folder / "linked").string() + ".");
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(test::read_file(outside / "precious.txt"), bytes_of("not the setup's"));

    // Three ways for a listed name to leave the folder: climbing with "/", an absolute path, and
    // climbing with backslashes. The wording of the refusal is left open here; what counts is that
    // one comes and that the outside file keeps its bytes.
    for (const std::string hostile : {"../outside/precious.txt", "/etc/hostname", "..\\outside\\precious.txt"}) {
        test::write_file(folder / "install-manifest.txt", "QORN-INSTALL-V1\n" + hostile + "\n");
        EXPECT_NE(install_into(folder), "") << hostile;
        EXPECT_EQ(test::read_file(outside / "precious.txt"), bytes_of("not the setup's"));
    }
}

// A folder of an earlier installation that has become a link refuses the update before it
// begins, and the refusal names the link: one that the payload writes through, one that the
// earlier manifest does, and the game-data folder.
TEST_F(InstallSequence, AFolderOfTheInstallationThatIsALinkIsNamed)
{
    ASSERT_EQ(install_into(folder), "");
    // This copy of the manifest is the source for each case, so that the lines left out for one
    // case are back for the next.
    const std::vector<std::string> manifest = test::lines_of(folder / "install-manifest.txt");
    const fs::path outside = bench.work() / "outside";
    const struct {
        const char* link;
        // Whether the manifest keeps its lines below "data/". With them, a link at data/local is
        // met while the listed files are checked, for instance data/local/game.iso. Without them
        // no listed or shipped name leads there, and the check of the game-data folder has to find
        // the link, with its own message.
        bool data_listed;
        const char* refusal;
    } cases[] = {
        {"resources", true, "An application folder crosses a link or junction."},
        {"data", true, "An application folder crosses a link or junction."},
        {"data/local", true, "An application folder crosses a link or junction."},
        {"data/local", false, "The game-data folder crosses a link or junction."},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& line : manifest)
            if (c.data_listed || !line.starts_with("data/"))
                text += line + "\n";
        test::write_file(folder / "install-manifest.txt", text);
        // The real folder moves out and a link to it takes its place. The files can still be
        // reached under their old names, so the link is the only reason for a refusal.
        fs::rename(folder / c.link, outside);
        fs::create_directory_symlink(outside, folder / c.link);
        const auto before = snapshot(folder);
        // The first snapshot records the link without bytes, so what lies behind it needs a
        // snapshot of its own. Otherwise a write through the link could go unnoticed.
        const auto outside_before = snapshot(outside);
        EXPECT_EQ(install_into(folder), std::string(c.refusal) + " This folder holds " + (folder / c.link).string() + ".")
            << c.link;
        EXPECT_EQ(snapshot(folder), before) << c.link;
        EXPECT_EQ(snapshot(outside), outside_before) << c.link;
        // Removes the link only, not the folder it leads to. It must go before the rename, because
        // a folder cannot be renamed onto a link, and the rename also frees the name "outside" for
        // the next case.
        fs::remove(folder / c.link);
        fs::rename(outside, folder / c.link);
    }
}

// Tries destinations that are wrong by their path alone: the root folder, one character too many,
// a link on the way, line breaks in the last name or in a parent, and the folder that the running
// program is in.
TEST_F(InstallSequence, FoldersThatCannotBeAnInstallationAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        fs::path folder;
        std::string message;
    };
    const std::string shorter = "Choose a shorter installation folder without links or junctions.";
    fs::create_directories(bench.work() / "real");
    fs::create_directory_symlink(bench.work() / "real", bench.work() / "link");
    // Makes the joined path exactly 160 characters long. With a work folder of 40 characters the
    // padding is 160 - 40 - 1 = 119, the 1 being the "/" between them, and the added "q" in the
    // case below gives 161. The work folder's own path has to stay below 160 characters, or the
    // unsigned subtraction would wrap.
    const std::string padding(160 - bench.work().string().size() - 1, 'p');
    const std::vector<Case> cases = {
        {"/", "Choose an installation folder other than the root folder."},
        {bench.work() / (padding + "q"), shorter},
        {bench.work() / "link/Tumblewick", shorter},
        {bench.work() / "line\nbreak", "Choose an installation folder whose path holds no line breaks."},
        {bench.work() / "carriage\rreturn", "Choose an installation folder whose path holds no line breaks."},
        {bench.work() / "line\nbreak/Tumblewick", "Choose an installation folder whose path holds no line breaks."},
        {bench.context().program.parent_path(), "Run the downloaded Setup to update this installation."},
    };
    for (const Case& c : cases) {
        // Covers the whole work folder and not just the destination, so that a destination created
        // before the refusal, or something written behind the link, would show.
        const auto before = snapshot(bench.work());
        EXPECT_EQ(install_into(c.folder), c.message) << c.folder;
        EXPECT_EQ(snapshot(bench.work()), before) << c.folder;
    }
    // 160 characters are allowed.
    EXPECT_EQ(install_into(bench.work() / padding), "");
}

// Goes through four destinations: a stranger's file, leftovers of an interrupted run, empty
// folders left by an uninstall, and an installation with an unlisted file in the way. The first
// and the last are refused, the two between are cleaned up or filled.
TEST_F(InstallSequence, ANewInstallationNeedsAnEmptyFolderOrOnlyTheSetupsLeftovers)
{
    fs::create_directories(folder);
    test::write_file(folder / "unrelated.txt", "mine");
    EXPECT_EQ(install_into(folder), "Choose an empty folder, or the folder containing an existing installation. "
                                    "This folder holds " +
                                        (folder / "unrelated.txt").string() + ".");
    // The folder holds just that one file afterwards, so neither a lock nor a staging folder stays
    // behind after a refusal.
    EXPECT_EQ(test::paths_below(folder), (std::vector<std::string>{"unrelated.txt"}));
    fs::remove(folder / "unrelated.txt");

    // A staging folder of an interrupted run, and a lock file that a crash left behind.
    fs::create_directories(folder / ".installing-99999/resources");
    // The staging folder carries a marker file with the manifest's heading in it, beside a
    // half-written payload file. Both have to be gone after the installation.
    test::write_file(folder / ".installing-99999/.qorn-staging", "QORN-INSTALL-V1");
    test::write_file(folder / ".installing-99999/resources/qorn.png", "half");
    // The file exists but no process holds it. Its presence alone must not be taken for another
    // Setup at work, or one crash would block the folder for good.
    test::write_file(folder / ".setup-lock", "");
    ASSERT_EQ(install_into(folder), "");
    EXPECT_FALSE(fs::exists(folder / ".installing-99999"));
    EXPECT_FALSE(fs::exists(folder / ".setup-lock"));

    // The folders of an installation that an uninstall killed after its manifest had gone
    // emptied and had yet to remove, and its lock.
    const fs::path emptied = bench.work() / "emptied";
    // Both are folders that the payload fills again, which is why they may stay. A folder that no
    // installation needs, such as "mods" in the test after this one, is refused even when empty.
    fs::create_directories(emptied / "resources/deep");
    fs::create_directories(emptied / "knowledge");
    test::write_file(emptied / ".setup-lock", "");
    ASSERT_EQ(install_into(emptied), "");
    EXPECT_TRUE(fs::exists(emptied / "resources/deep/empty.txt"));
    EXPECT_FALSE(fs::exists(emptied / ".setup-lock"));

    // An installation's folder that holds a payload file it never listed.
    const fs::path other = bench.work() / "other";
    fs::create_directories(other);
    // The manifest makes this an existing installation, so the rule about empty folders does not
    // apply. It lists "qorn" but not "qorn-tool", and the update would have to overwrite a file it
    // cannot claim.
    test::write_file(other / "install-manifest.txt", "QORN-INSTALL-V1\nqorn\n");
    test::write_file(other / "qorn-tool", "someone else's");
    EXPECT_EQ(install_into(other), "The destination contains an unrelated application file. Choose an empty folder.");
    EXPECT_EQ(test::read_file(other / "qorn-tool"), bytes_of("someone else's"));
}

// What an uninstall kept of an installation, the player's settings and saves and whatever else
// the runner wrote, takes a new installation into the folder, which carries them on byte for
// byte; anything more, or a link in place of any of it, is refused as in any other folder that
// holds something.
TEST_F(InstallSequence, ANewInstallationCarriesOnWhatAnUninstallKept)
{
    ASSERT_EQ(install_into(folder), "");
    const fs::path settings = folder / "data/local/settings.cfg";
    // The settings are handled as raw bytes and get one line added, so that the later comparison
    // covers line ends and order as well as the values.
    std::vector<std::uint8_t> kept_settings = test::read_file(settings);
    for (const char letter : std::string_view("volume=3\n"))
        kept_settings.push_back(static_cast<std::uint8_t>(letter));
    test::write_file(settings, kept_settings);
    fs::create_directories(folder / "data/user/saves");
    test::write_file(folder / "data/user/saves/slot1.sav", "the player's progress");
    ASSERT_EQ(test::error_of([&] { uninstall(folder, bench.context()); }), "");
    // Checks the starting point for everything below. The executable and the image were listed in
    // the manifest and are gone; the settings and the saves were not, and remain.
    ASSERT_EQ(test::paths_below(folder),
              (std::vector<std::string>{"data/", "data/local/", "data/local/settings.cfg", "data/user/", "data/user/saves/",
                                        "data/user/saves/slot1.sav"}));

    ASSERT_EQ(install_into(folder), "");
    // The bytes can stay equal because the new installation arrives at the same executable and
    // disc lines that the file already has.
    EXPECT_EQ(test::read_file(settings), kept_settings);
    EXPECT_EQ(test::read_file(folder / "data/user/saves/slot1.sav"), bytes_of("the player's progress"));
    EXPECT_TRUE(fs::exists(folder / "qorn"));

    const fs::path outside = bench.work() / "outside";
    fs::create_directories(outside / "user");
    test::write_file(outside / "settings.cfg", "volume=3\n");
    // Each with the entry that the refusal names, the first by name that stops it.
    const struct {
        const char* what;
        // The cases are lambdas, some of which capture the outside folder by reference.
        // std::function gives them one type, so that they fit into one table.
        std::function<void(const fs::path&)> add;
        const char* stranger;
    } refused[] = {
        {"another file beside the settings",
         [](const fs::path& at) { test::write_file(at / "data/local/notes.txt", "x"); }, "data/local/notes.txt"},
        {"a file in the data folder", [](const fs::path& at) { test::write_file(at / "data/readme.txt", "x"); },
         "data/readme.txt"},
        {"another folder in the data folder", [](const fs::path& at) { fs::create_directories(at / "data/cache"); },
         "data/cache"},
        {"saves that are a link",
         [&](const fs::path& at) {
             // The folder made by the loop has to go first, since a link cannot be created under a
             // name that is taken.
             fs::remove_all(at / "data/user");
             fs::create_directory_symlink(outside / "user", at / "data/user");
         },
         "data/user"},
        {"a HUD cache that is a link",
         [&](const fs::path& at) { fs::create_directory_symlink(outside / "user", at / "data/local/hud-cache"); },
         "data/local/hud-cache"},
        {"a HUD cache that is a file",
         [](const fs::path& at) { test::write_file(at / "data/local/hud-cache", "x"); }, "data/local/hud-cache"},
        {"a temporary of another file beside the settings",
         [](const fs::path& at) { test::write_file(at / "data/local/default.xbe.0123456789abcdef.tmp", "x"); },
         "data/local/default.xbe.0123456789abcdef.tmp"},
        {"a temporary of the settings in another folder",
         [](const fs::path& at) { test::write_file(at / "data/settings.cfg.0123456789abcdef.tmp", "x"); },
         "data/settings.cfg.0123456789abcdef.tmp"},
        {"a folder by the name of what a save of the settings leaves",
         [](const fs::path& at) { fs::create_directories(at / "data/local/settings.cfg.tmp"); },
         "data/local/settings.cfg.tmp"},
        {"a data folder that is a link",
         [&](const fs::path& at) {
             // The data moves out whole and stays reachable through the link. Its contents are as
             // they should be, so the refusal has to name "data" itself.
             fs::rename(at / "data", outside / "data");
             fs::create_directory_symlink(outside / "data", at / "data");
         },
         "data"},
        {"a file in a folder of the installation",
         [](const fs::path& at) {
             // The empty folders alone would be accepted, as the test before this one shows. It is
             // the file in them that stops the installation.
             fs::create_directories(at / "resources/deep");
             test::write_file(at / "resources/deep/notes.txt", "x");
         },
         "resources/deep/notes.txt"},
        {"a folder that no installation needs", [](const fs::path& at) { fs::create_directories(at / "mods"); },
         "mods"},
        {"a folder of the installation that is a link",
         [&](const fs::path& at) { fs::create_directory_symlink(outside / "user", at / "resources"); }, "resources"},
        {"a file beside the runner's captures and reports",
         [](const fs::path& at) {
             // The runner's output on its own is accepted further down. The added file has to be
             // the one named, and not the folder "build" that holds both.
             test::write_runner_output(at);
             test::write_file(at / "build/CMakeCache.txt", "x");
         },
         "build/CMakeCache.txt"},
        {"the runner's captures that are a link",
         [&](const fs::path& at) {
             fs::create_directories(at / "build");
             fs::create_directory_symlink(outside / "user", at / "build/captures");
         },
         "build/captures"},
        {"a runner's folder that is a file", [](const fs::path& at) { test::write_file(at / "build", "x"); }, "build"},
        // Of two strangers, the first by name.
        {"two files", [](const fs::path& at) {
             // The later name is written first, so that the order of creation cannot give the
             // right answer by chance.
             test::write_file(at / "b.txt", "x");
             test::write_file(at / "a.txt", "x");
         }, "a.txt"},
    };
    int number = 0;
    for (const auto& c : refused) {
        // Each case gets a folder of its own with the layout of kept data, and its function then
        // adds the one thing that is to be refused. The snapshot is taken after that addition.
        const fs::path left = bench.work() / ("Left " + std::to_string(++number));
        fs::create_directories(left / "data/local");
        fs::create_directories(left / "data/user");
        test::write_file(left / "data/local/settings.cfg", "volume=3\n");
        c.add(left);
        const auto before = snapshot(left);
        EXPECT_EQ(install_into(left), "Choose an empty folder, or the folder containing an existing installation. "
                                      "This folder holds " +
                                          (left / c.stranger).string() + ".")
            << c.what;
        EXPECT_EQ(snapshot(left), before) << c.what;
        // Only the case with the linked data folder puts something here. For the others there is
        // nothing to remove, which is no error.
        fs::remove_all(outside / "data");
    }

    // What the game wrote into the folder, and what a game killed while it wrote there left,
    // is taken beside the kept data, and stays as it is; the settings are carried on.
    const struct {
        const char* what;
        std::function<void(const fs::path&)> add;
    } taken[] = {
        {"something in each of the runner's outputs",
         [](const fs::path& at) {
             test::write_runner_output(at);
             // An empty capture folder, too, has to be accepted and kept.
             fs::create_directories(at / "build/captures/empty-1-2");
         }},
        {"a HUD cache with a file",
         [](const fs::path& at) {
             fs::create_directories(at / "data/local/hud-cache");
             test::write_file(at / "data/local/hud-cache" / hud_cache_file_name(7, 2), test::seed_hud_cache_file());
         }},
        {"an empty HUD cache", [](const fs::path& at) { fs::create_directories(at / "data/local/hud-cache"); }},
        {"a temporary of a publish of the settings",
         [](const fs::path& at) { test::write_file(at / "data/local/settings.cfg.0123456789abcdef.tmp", "vol"); }},
        {"the settings that a save published but had yet to move",
         [](const fs::path& at) { test::write_file(at / "data/local/settings.cfg.tmp", "volume=4\n"); }},
        {"a temporary of a publish of those",
         [](const fs::path& at) { test::write_file(at / "data/local/settings.cfg.tmp.fedcba9876543210.tmp", "vo"); }},
        {"temporaries in the HUD cache and in a capture",
         [](const fs::path& at) {
             fs::create_directories(at / "data/local/hud-cache");
             // The temporary is named after the file it was meant to become, followed by sixteen
             // hexadecimal digits and ".tmp". The refused cases above use the same pattern with
             // another file's name or in another folder, so name and place both count.
             test::write_file(at / "data/local/hud-cache" / (hud_cache_file_name(7, 2) + ".0123456789abcdef.tmp"), "x");
             fs::create_directories(at / "build/captures/frame-1-2");
             test::write_file(at / "build/captures/frame-1-2/window.png.0123456789abcdef.tmp", "x");
         }},
    };
    number = 0;
    for (const auto& c : taken) {
        const fs::path played = bench.work() / ("Played " + std::to_string(++number));
        fs::create_directories(played / "data/local");
        test::write_file(played / "data/local/settings.cfg", "volume=3\n");
        c.add(played);
        auto output = snapshot(played);
        // The settings are taken out because the installation does change them: it adds its two
        // lines. They are checked on their own below.
        output.erase("data/local/settings.cfg");
        ASSERT_EQ(install_into(played), "") << c.what;
        EXPECT_TRUE(fs::exists(played / "qorn")) << c.what;
        // The kept file had only "volume=3". The two lines that the installation needs are put
        // before it and the player's line follows unchanged. This also holds where a
        // settings.cfg.tmp with "volume=4" lies beside it: that file is neither used nor moved
        // into place.
        EXPECT_EQ(test::read_file(played / "data/local/settings.cfg"),
                  bytes_of("executable=data/local/default.xbe\ndisc=data/local/game.iso\nvolume=3\n"))
            << c.what;
        auto now = snapshot(played);
        // Reduces the new snapshot to the names that were there before, since the installation has
        // added many. erase returns the next position, so the loop must not advance by itself. A
        // file that disappeared is then missing from the result, and a changed one has other
        // bytes.
        for (auto kept = now.begin(); kept != now.end();)
            kept = output.contains(kept->first) ? std::next(kept) : now.erase(kept);
        EXPECT_EQ(now, output) << c.what;
    }
}

// Makes an update fail at different depths, by cancelling, by a wrong digest, by a cut cabinet and
// by a bad disc image. The installed files must come out the same each time, so each check uses
// the one snapshot from the start.
TEST_F(InstallSequence, FailuresAndCancellationLeaveAnInstallationAsItWas)
{
    ASSERT_EQ(install_into(folder), "");
    const auto before = snapshot(folder);

    bench.state().cancel_after_percent = 0;
    EXPECT_EQ(install_into(folder), "Installation cancelled. Your original game image and saves were kept.");
    EXPECT_EQ(snapshot(folder), before);
    // A percentage ends at 100, so 101 is never reached and the bench stops asking for
    // cancellation. The request flag stays set after the cancelled run and has to be cleared as
    // well, or the runs below would end as cancelled.
    bench.state().cancel_after_percent = 101;
    bench.state().cancel_requested = false;

    std::vector<test::PayloadMember> damaged = test::sample_payload_members();
    test::BuiltPayload payload = test::build_payload(damaged);
    // Flips one bit near the end of the cabinet. Unpacking still goes through and the size stays
    // right, so it is the digest that finds the damage, in resources/qorn.png.
    payload.cabinet[payload.cabinet.size() - 3] ^= 0x40;
    bench.context().resources.payload_cabinet = payload.cabinet;
    EXPECT_EQ(install_into(folder), "Installed file failed verification: resources/qorn.png");
    EXPECT_EQ(snapshot(folder), before);

    payload.cabinet.resize(payload.cabinet.size() / 2);
    bench.context().resources.payload_cabinet = payload.cabinet;
    // The error number inside the brackets is left open. rfind with position 0 can match only at
    // the very start, so a result of 0 means that the message begins with this text.
    EXPECT_EQ(install_into(folder).rfind("Cannot unpack the application (cabinet error ", 0), 0u);
    EXPECT_EQ(snapshot(folder), before);

    const fs::path broken = bench.work() / "broken.iso";
    test::write_file(broken, "not a disc image");
    // Puts the undamaged payload back, so that the image is the only thing wrong in the last run.
    bench.use_payload(test::sample_payload_members());
    image = broken;
    EXPECT_NE(install_into(folder), "");
    EXPECT_EQ(snapshot(folder), before);
}

// Uses a payload whose "qorn" can really be started. The files hold and release steer it, and
// started-qorn.txt tells the test that it is running.
TEST_F(InstallSequence, FilesInUseByARunningProgramStopTheUpdateAndTheUninstall)
{
    bench.use_payload(test::stand_in_payload_members());
    ASSERT_EQ(install_into(folder), "");
    // Written before the start, so that the program finds it there and does not finish before the
    // test has made its checks.
    test::write_file(folder / "hold", "");
    ASSERT_TRUE(host::start_detached_program(folder / "qorn", {}));
    // Starting a detached program does not wait for it. Without this the update could come before
    // the program has taken its lock, and the snapshot before its report is written.
    ASSERT_TRUE(test::wait_for_file(folder / "started-qorn.txt"));
    EXPECT_EQ(test::lines_of(folder / "started-qorn.txt")[2], "locked=1");

    const auto before = snapshot(folder);
    EXPECT_EQ(install_into(folder), "Close the game and its diagnostics, then try installing again.");
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(test::error_of([&] { uninstall(folder, bench.context()); }),
              "Close the game and its diagnostics before uninstalling. No files were removed.");
    EXPECT_EQ(snapshot(folder), before);

    test::write_file(folder / "release", "");
    // The release file only asks the program to end. The last installation must wait until it has,
    // or it would be refused like the one above.
    ASSERT_TRUE(test::wait_until_unused(folder / "qorn"));
    // The same update that was refused now succeeds, so the running program was the only obstacle.
    EXPECT_EQ(install_into(folder), "");
}

// A line break matters only where the path is written down. The settings hold one entry per line,
// and a "disc=" value with a line break would fall apart into two.
TEST_F(InstallSequence, AnImageInAFolderWithALineBreakIsCopiedButNotReferredTo)
{
    fs::create_directories(bench.work() / "odd\nname");
    image = bench.write_image("odd\nname/game.iso");
    EXPECT_EQ(install_into(folder, false), "The game-image path is too long or contains a line break.");
    EXPECT_FALSE(fs::exists(folder)) << "refused before the folder is made";
    // With copying on, the settings get the relative name data/local/game.iso, and the odd path is
    // used only for reading the image.
    ASSERT_EQ(install_into(folder, true), "");
    EXPECT_EQ(test::read_file(folder / "data/local/game.iso"), test::read_file(image));
}

} // namespace
} // namespace qorn::setup
