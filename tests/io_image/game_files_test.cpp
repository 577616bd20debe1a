#include "io/game_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/file_lock.h"
#include "support/error_text.h"
#include "support/mutation.h"
#include "support/inspection_inputs.h"
#include "support/synthetic_target.h"
#include "support/temp_directory.h"
#include "support/xbe_builder.h"
#include "support/xiso_builder.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// A file in folders that may not exist yet.
void put(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    test::write_file(path, text);
}

const std::string cancelled = "Installation cancelled. Your original game image and saves were kept.";

TEST(InstalledSettings, TheGameLinesComeFirstAndEveryOtherLineStaysInOrder)
{
    const struct {
        const char* existing;
        const char* merged;
    } cases[] = {
        {"", "executable=data/local/default.xbe\ndisc=D\n"},
        {"volume=5", "executable=data/local/default.xbe\ndisc=D\nvolume=5\n"},
        {"a\n\nb\r\n", "executable=data/local/default.xbe\ndisc=D\na\n\nb\r\n"},
        {"disc=old\nexecutable=old\nexecutable=\ndisc", "executable=data/local/default.xbe\ndisc=D\ndisc\n"},
        // Only lines that begin with the keys go; a line shorter than either stays.
        {" disc=x\nDISC=y\nexec\ndisc\n", "executable=data/local/default.xbe\ndisc=D\n disc=x\nDISC=y\nexec\ndisc\n"},
    };
    const fs::path file = "/inst/data/local/settings.cfg";
    for (const auto& c : cases)
        EXPECT_EQ(merge_installed_settings("D", bytes_of(c.existing), file), c.merged) << c.existing;

    // Each refusal names the file and says what to do; a zero byte is shown where it is, escaped
    // as the text around it would be.
    const std::string head = "executable=data/local/default.xbe\ndisc=D\n";
    const std::string fits(16384 - head.size() - 1, 'k');
    EXPECT_EQ(merge_installed_settings("D", bytes_of(fits), file).size(), 16384u);
    const auto zero_byte = [](int line, const std::string& quoted) {
        return "Settings contain an embedded zero byte. Line " + std::to_string(line) +
               " of /inst/data/local/settings.cfg reads \"" + quoted +
               "\": remove the zero byte, or the file, and try again.";
    };
    const struct {
        std::string existing;
        std::string message;
    } refusals[] = {
        {std::string("a\nb\0c\n", 6), zero_byte(2, "b\\x00c")},
        // A zero byte in a line that is dropped is still refused.
        {std::string("disc=\0", 6), zero_byte(1, "disc=\\x00")},
        // A long line is quoted around its first zero byte only.
        {"x\n" + std::string(40, 'a') + std::string("\0\xff\0", 3) + std::string(40, 'b'),
         zero_byte(2, "..." + std::string(32, 'a') + "\\x00\\xFF\\x00" + std::string(30, 'b') + "...")},
        {fits + "k",
         "Updated settings would exceed 16 KiB. Shorten /inst/data/local/settings.cfg, or remove it, and try again."},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(test::error_of([&] { merge_installed_settings("D", bytes_of(c.existing), file); }), c.message);
}

TEST(InstalledSettings, MutantsAreMergedOrRefusedWithTheMergesOwnMessages)
{
    const std::vector<std::uint8_t> seed = test::seed_installed_settings();
    ASSERT_EQ(test::check_installed_settings_input(seed), "");
    const std::map<std::string, int> outcomes = test::run_mutants(
        seed, {0, 9, 24, 37, 38}, 3000, 0x5EED0601,
        [](std::span<const std::uint8_t> bytes, const std::filesystem::path&) {
            return test::check_installed_settings_input(bytes);
        });
    EXPECT_GT(outcomes.count(""), 0u) << test::describe(outcomes);
    EXPECT_GT(outcomes.count("Settings contain an embedded zero byte."), 0u) << test::describe(outcomes);
}

class GameFiles : public ::testing::Test {
protected:
    GameFiles()
    {
        executable = test::XbeBuilder().build().bytes;
        knowledge = test::knowledge_for_executable(executable);
    }

    std::string write_image(std::size_t padding = 0, const fs::path& where = {})
    {
        test::XisoBuilder disc;
        disc.add_file("default.xbe", executable);
        if (padding != 0)
            disc.add_file("padding.bin", std::vector<std::uint8_t>(padding, 0x5A));
        return disc.build().write(where.empty() ? folder / "game.iso" : where).string();
    }

    std::string install(const fs::path& iso, const fs::path& target, bool copy, const ProgressCallback& progress = {},
                        const std::atomic<bool>* cancel = nullptr)
    {
        return test::error_of([&] { run_install_files_command(iso, target, copy, progress, cancel, knowledge); });
    }

    test::TempDirectory folder;
    std::vector<std::uint8_t> executable;
    TargetKnowledge knowledge;
};

TEST_F(GameFiles, VerifyDiscReportsItsTwoSteps)
{
    const std::string iso = write_image();
    std::vector<std::string> progress;
    const std::string result = run_verify_disc_command(
        iso, [&](std::uint32_t percent, std::string_view text) { progress.push_back(std::to_string(percent) + " " + std::string(text)); },
        knowledge);
    EXPECT_EQ(result, "{\"format\":\"qorn-install-disc-v1\",\"passed\":true,\"source_sha256\":\"" +
                          knowledge.identity.file_sha256 + "\",\"disc_bytes\":" + std::to_string(fs::file_size(iso)) +
                          "}");
    EXPECT_EQ(progress, (std::vector<std::string>{"0 Checking your game image", "100 Game image verified"}));
    progress.clear();
    EXPECT_EQ(test::error_of([&] {
                  run_verify_disc_command(
                      iso, [&](std::uint32_t percent, std::string_view) { progress.push_back(std::to_string(percent)); },
                      builtin_target_knowledge());
              }),
              "Select the supported US Xbox release of Tumblewick.");
    EXPECT_EQ(progress, std::vector<std::string>{"0"});
}

TEST_F(GameFiles, TheImageCopyReportsEveryChangedPercentAndReplacesAnOlderCopy)
{
    const std::string iso = write_image(3 << 20);
    const fs::path target = folder / "install";
    put(target / "data/local/game.iso", "an older copy");
    std::vector<std::uint32_t> percents;
    ASSERT_EQ(install(iso, target, true,
                      [&](std::uint32_t percent, std::string_view text) {
                          if (text == "Copying your game image")
                              percents.push_back(percent);
                      }),
              "");
    const std::uint64_t size = fs::file_size(iso);
    std::vector<std::uint32_t> expected{0};
    for (std::uint64_t copied = 1 << 20;; copied += 1 << 20) {
        const auto percent = static_cast<std::uint32_t>(std::min(copied, size) * 100 / size);
        if (expected.size() == 1 || expected.back() != percent)
            expected.push_back(percent);
        if (copied >= size)
            break;
    }
    EXPECT_EQ(percents, expected);
    EXPECT_EQ(test::read_file(target / "data/local/game.iso"), test::read_file(iso));
    EXPECT_EQ(test::paths_below(target / "data/local"), (std::vector<std::string>{"default.xbe", "game.iso", "settings.cfg"}));
}

TEST_F(GameFiles, CancellationRemovesEveryUnfinishedFileAndTheFoldersMadeForThem)
{
    const std::string iso = write_image(3 << 20);
    using Moment = std::function<bool(std::uint32_t percent, std::string_view text)>;
    auto report = [](std::uint32_t percent, std::string_view text) {
        return [=](std::uint32_t p, std::string_view t) { return p == percent && t == text; };
    };
    struct Case {
        const char* name;
        bool copy;
        // Cancel when this report comes; none cancels before the call.
        Moment at;
        // Folders of the installation there before.
        std::vector<std::string> existing;
        std::vector<std::string> left;
    };
    const std::vector<std::string> data_folder{"data/", "data/local/"};
    const Case cases[] = {
        {"before", true, nullptr, {}, {}},
        {"copy start", true, report(0, "Copying your game image"), {}, {}},
        {"copy middle", true, [](std::uint32_t p, std::string_view) { return p > 0 && p < 100; }, {}, {}},
        {"copy end", true, report(100, "Copying your game image"), {}, {}},
        {"files", false, report(0, "Preparing game files"), {}, {}},
        {"copy middle, into folders that were there", true,
         [](std::uint32_t p, std::string_view) { return p > 0 && p < 100; }, {"data/local"}, data_folder},
        {"files, into a folder that was there", false, report(0, "Preparing game files"), {"data"}, {"data/"}},
    };
    for (const Case& c : cases) {
        const fs::path target = folder / c.name;
        for (const std::string& existing : c.existing)
            fs::create_directories(target / existing);
        std::atomic<bool> cancel{!c.at};
        const ProgressCallback progress = [&](std::uint32_t percent, std::string_view text) {
            if (c.at && c.at(percent, text))
                cancel = true;
        };
        EXPECT_EQ(install(iso, target, c.copy, progress, &cancel), cancelled) << c.name;
        EXPECT_EQ(test::paths_below(target), c.left) << c.name;
        EXPECT_EQ(fs::exists(target), !c.existing.empty()) << c.name;
    }
}

// A work file that a running install holds (here through a lock of its own in this process)
// stops another install of the folder before anything is written, and stays as it is: the
// message says that it is live, not a leftover that the user might delete.
TEST_F(GameFiles, ARunningInstallsWorkFileStopsTheInstallBeforeAnythingIsWritten)
{
    const std::string iso = write_image();
    for (const char* name : {"game.iso.installing", "default.xbe.installing", "settings.cfg.installing"}) {
        const fs::path target = folder / name;
        const fs::path held = target / "data/local" / name;
        put(held, "another run's");
        put(target / "data/local/settings.cfg", "volume=5\n");
        const std::optional<host::LockedFile> running = host::LockedFile::take(held);
        ASSERT_TRUE(running) << name;
        EXPECT_EQ(install(iso, target, true),
                  "Another installation is writing " + held.string() + ". Let it finish, or stop it, and try again.")
            << name;
        std::vector<std::string> kept{"settings.cfg", name};
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(test::paths_below(target / "data/local"), kept) << name;
        EXPECT_EQ(test::read_file(held), bytes_of("another run's")) << name;
        EXPECT_EQ(test::read_file(target / "data/local/settings.cfg"), bytes_of("volume=5\n")) << name;
    }
}

// The work files of a run that is gone (killed, or the power lost) hold no lock: the next
// install takes them over and leaves none of them behind.
TEST_F(GameFiles, TheWorkFilesOfARunThatIsGoneAreTakenOver)
{
    const std::string iso = write_image();
    const fs::path target = folder / "install";
    for (const char* name : {"game.iso.installing", "default.xbe.installing", "settings.cfg.installing"})
        put(target / "data/local" / name, "from a run that died");
    ASSERT_EQ(install(iso, target, true), "");
    EXPECT_EQ(test::paths_below(target / "data/local"),
              (std::vector<std::string>{"default.xbe", "game.iso", "settings.cfg"}));
    EXPECT_EQ(test::read_file(target / "data/local/default.xbe"), executable);
    EXPECT_EQ(test::read_file(target / "data/local/game.iso"), test::read_file(iso));
}

TEST_F(GameFiles, TheSettingsNameTheImageByItsAbsolutePathWithinLimits)
{
    std::string deep = folder.path().string();
    while (deep.size() < 2048)
        deep += "/" + std::string(200, 'd');
    fs::create_directories(deep);
    const std::string long_iso = write_image(0, fs::path(deep) / "game.iso");
    const std::string refusal = "The game-image path is too long or contains a line break.";
    EXPECT_EQ(install(long_iso, folder / "long", false), refusal);
    EXPECT_EQ(install(long_iso, folder / "long-copy", true), "") << "a copy is named inside the folder";
    EXPECT_EQ(install(write_image(0, folder / "line\nbreak.iso"), folder / "line", false), refusal);

    // A relative image path is made absolute and normal.
    const std::string iso = write_image();
    fs::create_directory(folder / "sub");
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    const std::string result = install("./sub/../game.iso", "install/./", false);
    fs::current_path(previous);
    ASSERT_EQ(result, "");
    EXPECT_EQ(test::read_file(folder / "install/data/local/settings.cfg"),
              bytes_of("executable=data/local/default.xbe\ndisc=" + iso + "\n"));
}

TEST_F(GameFiles, TheExistingSettingsMayBeAtMost16KiB)
{
    const std::string iso = write_image();
    const std::string old_lines = "executable=" + std::string(200, 'x') + "\n";
    const std::string kept(16384 - old_lines.size(), 'k');
    put(folder / "full/data/local/settings.cfg", old_lines + kept);
    EXPECT_EQ(install(iso, folder / "full", true), "");
    put(folder / "over/data/local/settings.cfg", old_lines + kept + "k");
    EXPECT_EQ(install(iso, folder / "over", true),
              "Existing settings file exceeds 16 KiB. " + (folder / "over/data/local/settings.cfg").string() +
                  " holds 16385 bytes: shorten it, or remove it, and try again.");
    EXPECT_EQ(test::paths_below(folder / "over/data/local"), std::vector<std::string>{"settings.cfg"});
}

// The files that reached storage through the host's sync, by the name they were written under up
// to ".installing" (the temporary of a staged write adds a tag after it); a sync fails from the
// sync numbered `failing_sync` on (counted from 1, 0 for none).
std::vector<std::string> synced_files;
std::size_t failing_sync = 0;

bool record_sync(const host::File& file)
{
    const fs::path written = fs::read_symlink("/proc/self/fd/" + std::to_string(file.descriptor()));
    const std::string name = written.filename().string();
    synced_files.push_back(name.substr(0, name.find(".installing")));
    if (failing_sync != 0 && synced_files.size() >= failing_sync) {
        errno = EIO;
        return false;
    }
    return ::fsync(file.descriptor()) == 0;
}

// Each game file is renamed over the installed one: its bytes must be on storage first, or a
// crash right after the rename could leave a short image, executable or settings file there.
// A sync that fails stops the installation with the installed files as they were, naming the
// file that it was to be and the reason.
TEST_F(GameFiles, EveryInstalledFileReachesStorageBeforeItTakesItsName)
{
    const std::string iso = write_image();
    struct Case {
        const char* name;
        bool copy;
        std::size_t failing;
        std::vector<std::string> synced;
        std::vector<std::string> left;
        const char* failed = ""; // the file named by the failure
    } cases[] = {
        {"copy", true, 0, {"game.iso", "default.xbe", "settings.cfg"}, {"default.xbe", "game.iso", "settings.cfg"}},
        {"reference", false, 0, {"default.xbe", "settings.cfg"}, {"default.xbe", "settings.cfg"}},
        {"image fails", true, 1, {"game.iso"}, {"settings.cfg"}, "game.iso"},
        // The verified copy stays; the old executable and settings are not replaced.
        {"executable fails", true, 2, {"game.iso", "default.xbe"}, {"game.iso", "settings.cfg"}, "default.xbe"},
        {"settings fail", false, 2, {"default.xbe", "settings.cfg"}, {"settings.cfg"}, "settings.cfg"},
    };
    for (const Case& c : cases) {
        const fs::path target = folder / c.name;
        put(target / "data/local/settings.cfg", "volume=5\n");
        synced_files.clear();
        failing_sync = c.failing;
        host::replace_file_sync(record_sync);
        const std::string error = install(iso, target, c.copy);
        host::replace_file_sync(nullptr);
        EXPECT_EQ(error, c.failing == 0 ? ""
                                        : "Cannot write " + (target / "data/local" / c.failed).string() +
                                              " (Input/output error).")
            << c.name;
        EXPECT_EQ(synced_files, c.synced) << c.name;
        EXPECT_EQ(test::paths_below(target / "data/local"), c.left) << c.name;
        if (c.failing != 0) {
            EXPECT_EQ(test::read_file(target / "data/local/settings.cfg"), bytes_of("volume=5\n")) << c.name;
        }
    }
}

// The image is a file that the user chose: a pipe or a device there is refused at once, not
// waited on or read without end, by the tool's commands and the setup's steps alike.
TEST_F(GameFiles, TheImageMustBeARegularFile)
{
    const fs::path pipe = folder / "pipe.iso";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& image : {pipe, fs::path("/dev/zero")}) {
        const std::string refusal = image.string() + " is not a regular file";
        EXPECT_EQ(test::error_of([&] { run_verify_disc_command(image, {}, knowledge); }), refusal);
        EXPECT_EQ(install(image, folder / "install", true), refusal);
        EXPECT_FALSE(fs::exists(folder / "install")) << image;
    }
}

// A work file is its run's while the guard lives: it goes with the guard unless it was moved
// into place; a leftover that nobody holds is taken over empty; one that another holder has
// locked is refused as another installation's, anything but a file at the name as a leftover,
// and either is kept. A move that fails says where.
TEST(InstalledFiles, AWorkFileIsItsRunsWhileItsGuardLives)
{
    test::TempDirectory folder;
    {
        const TemporaryInstallFile dropped = reserve_installing_path(folder / "dropped");
        TemporaryInstallFile kept = reserve_installing_path(folder / "kept");
        EXPECT_TRUE(fs::exists(folder / "dropped"));
        ASSERT_TRUE(host::write_all(kept.file(), bytes_of("finished")));
        kept.install_as(folder / "final");
    }
    EXPECT_EQ(test::paths_below(folder.path()), std::vector<std::string>{"final"});
    EXPECT_EQ(test::read_file(folder / "final"), bytes_of("finished"));

    test::write_file(folder / "leftover", "from a run that died");
    {
        const TemporaryInstallFile taken = reserve_installing_path(folder / "leftover");
        EXPECT_EQ(fs::file_size(folder / "leftover"), 0u);
    }
    EXPECT_FALSE(fs::exists(folder / "leftover"));

    test::write_file(folder / "held", "another run's");
    const std::optional<host::LockedFile> holder = host::LockedFile::take(folder / "held");
    ASSERT_TRUE(holder);
    EXPECT_EQ(test::error_of([&] { reserve_installing_path(folder / "held"); }),
              "Another installation is writing " + (folder / "held").string() +
                  ". Let it finish, or stop it, and try again.");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    fs::create_directory(folder / "folder");
    for (const char* name : {"dangling", "folder"})
        EXPECT_EQ(test::error_of([&] { reserve_installing_path(folder / name); }),
                  "An unfinished installation file already exists: " + (folder / name).string());
    EXPECT_EQ(test::read_file(folder / "held"), bytes_of("another run's"));
    EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
    EXPECT_TRUE(fs::is_directory(folder / "folder"));

    EXPECT_EQ(test::error_of([&] { replace_installed_file(folder / "absent", folder / "final2"); }),
              "Cannot save " + (folder / "final2").string() + " (No such file or directory).");
}

} // namespace
} // namespace qorn
