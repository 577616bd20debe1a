// The checks before the setup writes into or removes from a folder: path identity, the
// folder's normal form, its lock, and the recognition of the setup's own work folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/file_lock.h"
#include "install/folder_safety.h"
#include "io/paths.h"
#include "support/error_text.h"
#include "support/temp_directory.h"

namespace qorn::setup {
namespace {

namespace fs = std::filesystem;

TEST(FolderSafety, PathsAreTheSameByTheirNormalFormOrByTheObjectTheyName)
{
    const test::TempDirectory folder;
    fs::create_directories(folder / "Games/Tumblewick");
    fs::create_directory_symlink(folder / "Games", folder / "link");
    EXPECT_TRUE(same_path(folder / "Games/./Tumblewick", folder / "Games//Tumblewick"));
    EXPECT_TRUE(same_path(folder / "Games/x/../Tumblewick", folder / "Games/Tumblewick"));
    EXPECT_TRUE(same_path(folder / "link/Tumblewick", folder / "Games/Tumblewick"));
    // Letter case names another folder here, whether or not it exists.
    EXPECT_FALSE(same_path(folder / "games/tumblewick", folder / "Games/Tumblewick"));
    fs::create_directories(folder / "games/tumblewick");
    EXPECT_FALSE(same_path(folder / "games/tumblewick", folder / "Games/Tumblewick"));
    EXPECT_FALSE(same_path(folder / "Games/Other", folder / "Games/Tumblewick"));
}

TEST(FolderSafety, NormalFormIsAbsoluteWithoutTrailingSeparators)
{
    EXPECT_EQ(normalize_install_folder("/home/player/Games///"), "/home/player/Games");
    EXPECT_EQ(normalize_install_folder("/home/player/./Games/../Apps"), "/home/player/Apps");
    EXPECT_EQ(normalize_install_folder("/"), "/");
    EXPECT_EQ(normalize_install_folder("relative/x/"), fs::current_path() / "relative/x");
    const test::TempDirectory folder;
    fs::create_directories(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    EXPECT_FALSE(crosses_link(folder / "real/not-yet"));
    EXPECT_TRUE(crosses_link(folder / "link/not-yet"));
    EXPECT_TRUE(crosses_link(folder / "link"));
}

TEST(FolderSafety, ALockIsHeldByOneAtATimeAndNeverOutlivesItsProcess)
{
    const test::TempDirectory folder;
    {
        const host::FolderLock first = lock_setup_folder(folder.path());
        EXPECT_EQ(test::error_of([&] { lock_setup_folder(folder.path()); }),
                  "Another setup may be using this folder. Close it and try again.");
        EXPECT_TRUE(fs::exists(folder / ".setup-lock"));
    }
    EXPECT_FALSE(fs::exists(folder / ".setup-lock"));

    // A process that dies holding the lock leaves its file behind, but not its lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::optional<host::FolderLock> held = host::FolderLock::take(folder / ".setup-lock");
        const char signal = held ? '1' : '0';
        (void)!::write(ready[1], &signal, 1);
        ::pause();
        ::_exit(0);
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    EXPECT_EQ(signal, '1');
    EXPECT_EQ(test::error_of([&] { lock_setup_folder(folder.path()); }),
              "Another setup may be using this folder. Close it and try again.");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(fs::exists(folder / ".setup-lock"));
    EXPECT_EQ(test::error_of([&] { lock_setup_folder(folder.path()); }), "");
    EXPECT_FALSE(fs::exists(folder / ".setup-lock"));
}

TEST(FolderSafety, WorkFoldersAreRecognisedByNameAndAnExactMarker)
{
    const test::TempDirectory folder;
    auto work = [&](const std::string& name, const std::string& marker) {
        fs::create_directory(folder / name);
        test::write_file(folder / name / ".qorn-staging", marker);
        return is_setup_work_folder(folder / name, ".installing-");
    };
    EXPECT_TRUE(work(".installing-4242", "QORN-INSTALL-V1"));
    EXPECT_FALSE(work(".installing-", "QORN-INSTALL-V1"));
    EXPECT_FALSE(work(".installing-12a", "QORN-INSTALL-V1"));
    EXPECT_FALSE(work(".installing-77", "QORN-INSTALL-V1\n"));
    EXPECT_FALSE(work(".installing-78", "QORN-INSTALL-V2"));
    fs::create_directories(folder / ".installing-79/.qorn-staging");
    EXPECT_FALSE(is_setup_work_folder(folder / ".installing-79", ".installing-"));
    fs::create_directory(folder / ".installing-80");
    test::write_file(folder / "marker", "QORN-INSTALL-V1");
    fs::create_symlink(folder / "marker", folder / ".installing-80/.qorn-staging");
    EXPECT_FALSE(is_setup_work_folder(folder / ".installing-80", ".installing-"));
    fs::create_directory(folder / ".installing-81");
    EXPECT_FALSE(is_setup_work_folder(folder / ".installing-81", ".installing-"));
    write_staging_marker(folder / ".installing-81");
    EXPECT_TRUE(is_setup_work_folder(folder / ".installing-81", ".installing-"));
}

// A staging folder that an install left is known by its name and its marker, or, at the
// moments when it has no whole marker, by holding nothing more than the marker's beginnings
// under its temporary name, or nothing at all under its name. Anything else by such a name is
// no leftover to remove.
TEST(FolderSafety, LeftoverStagingFoldersAreKnownByTheirMarkerOrByHoldingNoMore)
{
    const test::TempDirectory folder;
    const struct {
        const char* name;
        std::vector<const char*> files;
        bool leftover;
    } cases[] = {
        {".installing-5", {".qorn-staging", "qorn"}, true},
        {".installing-6", {}, true},
        {".installing-7", {".qorn-staging.0123456789abcdef.tmp"}, false},
        {".installing-8", {"qorn"}, false},
        {".installing-9.tmp", {}, true},
        {".installing-10.tmp", {".qorn-staging.0123456789abcdef.tmp"}, true},
        {".installing-11.tmp", {".qorn-staging"}, true},
        {".installing-12.tmp", {".qorn-staging.0123456789abcdef.tmp", "qorn"}, false},
    };
    std::vector<fs::path> leftovers, unmarked;
    for (const auto& c : cases) {
        fs::create_directories(folder / c.name);
        for (const char* file : c.files)
            test::write_file(folder / c.name / file, file == std::string(".qorn-staging") ? "QORN-INSTALL-V1" : "half");
        (c.leftover ? leftovers : unmarked).push_back(folder / c.name);
    }
    // A link by the name, and names that are not a staging folder's.
    fs::create_directory_symlink(folder / ".installing-6", folder / ".installing-13");
    unmarked.push_back(folder / ".installing-13");
    fs::create_directories(folder / ".installing-14.tmp.tmp");
    fs::create_directories(folder / ".installing-.tmp");
    const auto sorted = [](std::vector<fs::path> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_EQ(sorted(leftover_staging_folders(folder.path())), sorted(leftovers));
    EXPECT_EQ(sorted(unmarked_staging_folders(folder.path())), sorted(unmarked));
}

// The staging folder has its name only with its marker in it, and goes whole; a name or a
// temporary name that is taken already is refused and left as it is; a staging folder replaced
// by a link leaves the link's target alone.
TEST(FolderSafety, AStagingFolderHasItsNameOnlyWithItsMarkerAndGoesWhole)
{
    const test::TempDirectory folder;
    const fs::path staging = folder / ".installing-2";
    {
        const StagingFolder guard(staging, folder.path());
        EXPECT_TRUE(is_setup_work_folder(staging, ".installing-"));
        EXPECT_EQ(test::paths_below(folder.path()), (std::vector<std::string>{".installing-2/", ".installing-2/.qorn-staging"}));
        fs::create_directories(staging / "data/local");
        test::write_file(staging / "data/local/x", "x");
        EXPECT_EQ(test::error_of([&] { const StagingFolder again(staging, folder.path()); }),
                  "An installation is already using this folder.");
    }
    EXPECT_EQ(test::paths_below(folder.path()), std::vector<std::string>{});

    fs::create_directories(folder / ".installing-3.tmp/mine");
    EXPECT_EQ(test::error_of([&] { const StagingFolder taken(folder / ".installing-3", folder.path()); }),
              "An installation is already using this folder.");
    EXPECT_EQ(test::paths_below(folder.path()), (std::vector<std::string>{".installing-3.tmp/", ".installing-3.tmp/mine/"}));

    fs::create_directories(folder / "elsewhere");
    test::write_file(folder / "elsewhere/keep.txt", "keep");
    {
        const StagingFolder guard(folder / ".installing-1", folder.path());
        fs::remove_all(folder / ".installing-1");
        fs::create_directory_symlink(folder / "elsewhere", folder / ".installing-1");
    }
    EXPECT_TRUE(fs::exists(folder / "elsewhere/keep.txt"));
}

// What the host's syncs forced to storage while the staging folder did not have its name yet:
// a file by the folder it lies in and its bytes, a folder by its name and its entries.
fs::path awaited_name;
std::vector<std::string> synced_unnamed;

void note_sync(const std::string& what)
{
    if (!fs::exists(fs::symlink_status(awaited_name)))
        synced_unnamed.push_back(what);
}

bool record_file_sync(const host::File& file)
{
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(file.descriptor()));
    const std::vector<std::uint8_t> bytes = test::read_file(path);
    note_sync("file in " + path.parent_path().filename().string() + ": " + std::string(bytes.begin(), bytes.end()));
    return ::fsync(file.descriptor()) == 0;
}

bool record_folder_sync(const fs::path& folder)
{
    std::string entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        entries += " " + entry.path().filename().string();
    note_sync("folder " + folder.filename().string() + ":" + entries);
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = opened >= 0 && ::fsync(opened) == 0;
    if (opened >= 0)
        ::close(opened);
    return synced;
}

// The marker is on storage, its bytes and its name in the folder, before the folder takes the
// name that promises it: a power loss after the move never leaves the folder under that name
// with an empty marker, or none, which install and uninstall would both refuse.
TEST(FolderSafety, AStagingFolderTakesItsNameOnlyOnceItsMarkerIsOnStorage)
{
    const test::TempDirectory folder;
    awaited_name = folder / ".installing-2";
    synced_unnamed.clear();
    host::replace_file_sync(record_file_sync);
    host::replace_directory_sync(record_folder_sync);
    {
        const StagingFolder guard(awaited_name, folder.path());
        EXPECT_TRUE(fs::exists(awaited_name / ".qorn-staging"));
    }
    host::replace_file_sync(nullptr);
    host::replace_directory_sync(nullptr);
    EXPECT_EQ(synced_unnamed, (std::vector<std::string>{"file in .installing-2.tmp: QORN-INSTALL-V1",
                                                        "folder .installing-2.tmp: .qorn-staging"}));
}

TEST(FolderSafety, UserFoldersComeFromTheEnvironment)
{
    using namespace std::string_view_literals;
    const test::TempDirectory home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(known_folder_path(KnownFolder::data), home / ".local/share");
    EXPECT_EQ(known_folder_path(KnownFolder::menu), home / ".local/share/applications");
    EXPECT_EQ(known_folder_path(KnownFolder::desktop), home / "Desktop");
    fs::create_directories(home / ".config");
    test::write_file(home / ".config/user-dirs.dirs", "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(known_folder_path(KnownFolder::desktop), home / "Schreibtisch");
    // The host would read the name only up to its NUL and write the launcher as the file Desk.
    test::write_file(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\0top\"\n"sv);
    EXPECT_EQ(known_folder_path(KnownFolder::desktop), home / "Desktop");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(known_folder_path(KnownFolder::data), home / ".local/share");
    ::setenv("HOME", "", 1);
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(test::error_of([] { known_folder_path(KnownFolder::data); }),
              "Cannot locate your user folders (the home folder is not an absolute path).");
}

} // namespace
} // namespace qorn::setup
