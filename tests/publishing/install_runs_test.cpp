// The installs as the real programs run them (the console tool's install-files and the setup's
// silent install, each built with the inspection fixture as its release), held by a tracer in
// the copy of the game image and then stopped by a real signal, killed, or met by a second run
// of the same folder. What a stopped run made goes; what a killed run left is cleared by the
// next install of the folder and by its uninstall; what a running install holds stays its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/held_program.h"
#include "support/inspection_fixture.h"
#include "support/setup_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;

// The image copy goes in pieces of 1 MiB; the padding makes it several.
constexpr std::size_t padding_size = 3 << 20;

std::string text_of(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Whether the installation holds a whole copy of the image (compared without printing them).
bool holds_copy(const fs::path& installation, const fs::path& image)
{
    return text_of(installation / "data/local/game.iso") == text_of(image);
}

std::string error_line(const std::string& message)
{
    return "{\"error\":\"" + message + "\"}\n";
}

// Whether anything below the folder is a work file or folder of an install.
std::vector<std::string> work_left(const fs::path& folder)
{
    std::vector<std::string> left;
    for (const std::string& path : paths_below(folder))
        if (path.find(".installing") != std::string::npos || path.find(".setup-lock") != std::string::npos)
            left.push_back(path);
    return left;
}

// Every file below the folder with its size and a digest of its bytes, and every folder.
std::map<std::string, std::string> contents(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& path : paths_below(folder)) {
        const std::string bytes = path.ends_with('/') ? std::string() : text_of(folder / path);
        files[path] = std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
}

// Sets or clears the immutable attribute of a file; the host's reason when it cannot.
std::string mark_immutable(const fs::path& path, bool set)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return std::strerror(errno);
    int flags = 0;
    bool changed = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
    flags = set ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    changed = changed && ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
    const std::string reason = changed ? std::string() : std::strerror(errno);
    ::close(file);
    return reason;
}

// The staging folder that a killed install left, by the name it has with its marker.
void leave_staging_folder(const fs::path& installation)
{
    fs::create_directories(installation / ".installing-99999/data/local");
    write_file(installation / ".installing-99999/.qorn-staging", "QORN-INSTALL-V1");
    write_file(installation / ".installing-99999/qorn", "half");
}

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// Another file system (a small tmpfs) mounted on a new folder, with a file of its own, for as
// long as the object lives; `why` says why not when mounting is not allowed here.
class MountedFolder {
public:
    explicit MountedFolder(const fs::path& at) : at_(at)
    {
        fs::create_directories(at);
        if (::mount("qorn-test", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
            why = std::strerror(errno);
            return;
        }
        mounted_ = true;
        write_file(at / "theirs.txt", "another file system's");
    }
    MountedFolder(const MountedFolder&) = delete;
    MountedFolder& operator=(const MountedFolder&) = delete;
    ~MountedFolder() { unmount(); }

    void unmount()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

    std::string why;

private:
    fs::path at_;
    bool mounted_ = false;
};

enum class Program { tool, setup };

const char* name_of(Program which)
{
    return which == Program::tool ? "install-files" : "silent install";
}

class InstallRuns : public ::testing::Test {
protected:
    InstallRuns()
    {
        XisoBuilder disc = inspection_fixture_disc();
        disc.add_file("padding.bin", std::vector<std::uint8_t>(padding_size, 0x5A));
        disc.build().write(iso);
        fs::create_directories(work);
        fs::create_directories(folder / "state");
    }

    ChildProgram program(Program which, std::vector<std::string> arguments) const
    {
        const std::vector<std::pair<std::string, std::string>> variables = {
            {"HOME", (folder / "home").string()},
            {"XDG_DATA_HOME", (folder / "home/data").string()},
            {"XDG_CONFIG_HOME", (folder / "home/config").string()},
            {"XDG_STATE_HOME", (folder / "state").string()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"SDL_VIDEO_DRIVER", "dummy"}};
        return {which == Program::tool ? QORN_FIXTURE_TOOL_PATH : QORN_SETUP_FIXTURE_PATH, std::move(arguments),
                variables, folder / "out.txt", folder / "err.txt", RLIM_INFINITY, {}};
    }

    // The install of the image with a copy of it into the folder.
    ChildProgram install(Program which, const fs::path& into) const
    {
        if (which == Program::tool)
            return program(which, {"install-files", iso.string(), into.string(), "--copy-disc"});
        return program(which, {"--silent-install", iso.string(), into.string()});
    }

    ChildProgram uninstall(const fs::path& from) const
    {
        return program(Program::setup, {"--uninstall", from.string(), "--silent"});
    }

    int run(const ChildProgram& child) const
    {
        const pid_t pid = start_child(child);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return exit_code_of(status);
    }

    // An install of the setup held at the move of its finishing with this number (0 is the
    // pending manifest's); false when it ended before it.
    bool hold_at_finishing_move(HeldChild& child, int move) const
    {
        const fs::path staging = target / (".installing-" + std::to_string(child.pid()));
        if (!child.held() || !child.hold_again(HeldCall::name_moved, 1, 0, staging / "install-manifest.pending"))
            return false;
        return move == 0 || child.hold_again(HeldCall::name_moved, move);
    }

    // What a whole installation holds, installed elsewhere.
    std::map<std::string, std::string> reference_installation() const
    {
        const fs::path reference = folder / "reference/inst";
        EXPECT_EQ(run(install(Program::setup, reference)), 0) << err();
        return contents(reference);
    }

    // Runs the install of the setup into the target (over an earlier release, for an update)
    // once for each move of its finishing, held there for `at_move`; the number of moves.
    int for_each_finishing_move(bool update,
                                const std::function<void(HeldChild&, int move, const std::string& name)>& at_move)
    {
        for (int move = 0;; ++move) {
            const std::string name =
                (update ? "an update, move " : "a first installation, move ") + std::to_string(move);
            if (update) {
                EXPECT_EQ(run(install(Program::setup, target)), 0) << err();
                make_earlier_release(target);
            }
            // A registration that is the same already is not written again.
            fs::remove_all(folder / "home/data");
            HeldChild child(install(Program::setup, target), HeldCall::name_moved);
            // Past the last move the install ends traced, which the leak checker of a checked
            // build refuses to judge: its exit code tells nothing then.
            const bool held = hold_at_finishing_move(child, move);
            if (held)
                at_move(child, move, name);
            else
                child.wait();
            fs::remove_all(work / "d1");
            if (!held)
                return move;
        }
    }

    // The installed application files as an earlier release would have left them.
    void make_earlier_release(const fs::path& installation) const
    {
        std::ifstream manifest(installation / "install-manifest.txt");
        std::string entry;
        std::getline(manifest, entry);
        while (std::getline(manifest, entry))
            if (!entry.starts_with("data/"))
                write_file(installation / entry, "an earlier release\n");
    }

    bool registered(const fs::path& installation) const
    {
        return text_of(folder / "home/data/qorn/uninstall/QORNRecomp.cfg").find("InstallLocation=" + installation.string() + "\n") !=
               std::string::npos;
    }

    // The last record of the type in the log of the setup with this process id.
    std::string last_logged(pid_t pid, const std::string& type) const
    {
        std::string last;
        const std::string suffix = "-" + std::to_string(pid) + ".log";
        for (const fs::directory_entry& log : fs::directory_iterator(folder / "state/qorn/qorn-setup-logs"))
            if (log.path().filename().string().ends_with(suffix)) {
                std::ifstream lines(log.path());
                for (std::string line; std::getline(lines, line);)
                    if (line.starts_with("{\"type\":\"" + type + "\","))
                        last = line;
            }
        return last;
    }

    std::string last_progress_logged(pid_t pid) const { return last_logged(pid, "install_progress"); }

    std::string out() const { return text_of(folder / "out.txt"); }
    std::string err() const { return text_of(folder / "err.txt"); }

    TempDirectory folder;
    const fs::path iso = folder / "disc.iso";
    // Where the runs install; everything in it is theirs.
    const fs::path work = folder / "work";
    const fs::path target = work / "d1/n2/inst";
};

// A stop signal in the middle of the copy removes the copy's work file, the setup's staging
// folder and lock, and the folders that the run made on the way; the signal then ends the
// program as it would have, and the same install run again succeeds.
TEST_F(InstallRuns, AStopSignalDuringTheImageCopyLeavesNothingOfTheInstall)
{
    for (const Program which : {Program::tool, Program::setup})
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            const std::string name = std::string(name_of(which)) + ", signal " + std::to_string(signal);
            HeldChild child(install(which, target), HeldCall::installing_written, 2);
            ASSERT_TRUE(child.held()) << name << ": " << out() << err();
            EXPECT_TRUE(child.named().ends_with("/data/local/game.iso.installing")) << child.named();
            child.release(signal);
            const int status = child.wait();
            EXPECT_EQ(ending_signal_of(status), signal) << name << ": " << exit_code_of(status) << " " << out() << err();
            EXPECT_EQ(paths_below(work), std::vector<std::string>{}) << name;

            EXPECT_EQ(run(install(which, target)), 0) << name << ": the rerun failed: " << out() << err();
            EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
            EXPECT_TRUE(holds_copy(target, iso)) << name;
            fs::remove_all(work / "d1");
        }
}

// Where the first of several stop signals meets an install: in the copy of the image, so that
// the later ones come while the handler removes the run's work; while the copy's work file is
// taken, with the stops held off; or as an installation finishes, with the stops deferred until
// it is whole.
enum class FirstStop { in_the_copy, taking_the_work_file, finishing };

// Two or three stop signals in any order, each taken before the next one comes, end the run as
// the first one asked: by that signal, with nothing of the run left (or, once it finishes, with
// the installation whole). None of them leaves it waiting. The second one goes to the thread
// that took the first, which holds it back meanwhile; a third to the process as a whole. One
// that the program was started with ignored stays ignored. After a hold, the later ones come
// where the hold took the first, or in the removal that follows once the hold has gone.
TEST_F(InstallRuns, StopSignalsInAnyOrderEndTheRunAsTheFirstOne)
{
    struct Case {
        Program which;
        FirstStop at;
        std::vector<int> signals;
        int ignored = 0;
        bool later_in_the_removal = false;
    };
    std::vector<Case> cases;
    for (const Program which : {Program::setup, Program::tool})
        for (const int first : stop_signals)
            for (const int second : stop_signals)
                if (first != second)
                    cases.push_back({which, FirstStop::in_the_copy, {first, second}});
    const Case more[] = {
        {Program::setup, FirstStop::in_the_copy, {SIGTERM, SIGINT, SIGHUP}},
        {Program::setup, FirstStop::in_the_copy, {SIGHUP, SIGTERM, SIGINT}},
        {Program::setup, FirstStop::in_the_copy, {SIGTERM, SIGHUP, SIGINT}, SIGHUP},
        {Program::tool, FirstStop::in_the_copy, {SIGTERM, SIGHUP, SIGINT}},
        {Program::tool, FirstStop::in_the_copy, {SIGINT, SIGTERM, SIGHUP}, SIGTERM},
        {Program::setup, FirstStop::taking_the_work_file, {SIGTERM, SIGINT}},
        {Program::setup, FirstStop::taking_the_work_file, {SIGTERM, SIGHUP, SIGINT}},
        {Program::tool, FirstStop::taking_the_work_file, {SIGINT, SIGHUP}},
        {Program::tool, FirstStop::taking_the_work_file, {SIGTERM, SIGINT, SIGHUP}},
        {Program::setup, FirstStop::taking_the_work_file, {SIGINT, SIGTERM}, 0, true},
        {Program::tool, FirstStop::taking_the_work_file, {SIGHUP, SIGINT}, 0, true},
        {Program::setup, FirstStop::finishing, {SIGTERM, SIGINT}},
        {Program::setup, FirstStop::finishing, {SIGTERM, SIGHUP, SIGINT}},
        {Program::setup, FirstStop::finishing, {SIGHUP, SIGTERM}, 0, true},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    for (const Case& c : cases) {
        std::string name = std::string(name_of(c.which)) + (c.ignored != 0 ? ", one ignored" : "") +
                           (c.later_in_the_removal ? ", later ones in the removal" : "") + ", signals";
        for (const int signal : c.signals)
            name += " " + std::to_string(signal);
        ChildProgram started = install(c.which, target);
        if (c.ignored != 0)
            started.ignored_signals = {c.ignored};
        const HeldCall held_at = c.at == FirstStop::in_the_copy ? HeldCall::installing_written
                               : c.at == FirstStop::finishing   ? HeldCall::name_moved
                                                                : HeldCall::installing_opened;
        HeldChild child(started, held_at, c.at == FirstStop::in_the_copy ? 2 : 1);
        if (c.at == FirstStop::finishing) {
            ASSERT_TRUE(hold_at_finishing_move(child, 0)) << name << ": " << err();
        }
        ASSERT_TRUE(child.held()) << name << ": " << out() << err();
        // Held in the handler's removal, or where the hold has taken the signal.
        const HeldCall next =
            c.at == FirstStop::in_the_copy || c.later_in_the_removal ? HeldCall::name_removal : HeldCall::any_call;
        if (child.hold_again(next, 1, c.signals[0])) {
            if (c.signals.size() == 2)
                child.release(c.signals[1]);
            else if (child.hold_again(next, 1, c.signals[1])) {
                ASSERT_EQ(::kill(child.pid(), c.signals[2]), 0) << name;
            }
        }
        // Generous for a loaded machine: a run that is not waiting ends at once.
        const int status = child.wait(std::chrono::seconds(60));
        if (ending_signal_of(status) == SIGKILL)
            FAIL() << name << ": still running a minute later";
        EXPECT_EQ(ending_signal_of(status), c.signals[0])
            << name << ": " << exit_code_of(status) << " " << out() << err();
        if (c.at == FirstStop::finishing) {
            EXPECT_TRUE(holds_copy(target, iso)) << name;
            EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
        } else {
            EXPECT_EQ(paths_below(work), std::vector<std::string>{}) << name;
        }
        fs::remove_all(work / "d1");
    }
}

// A run that is killed (as by a power loss) leaves its work behind; the next install of the
// folder takes it for what it is, since no running install holds it, and clears it.
TEST_F(InstallRuns, TheWorkOfAKilledInstallIsClearedByTheNextInstall)
{
    const struct {
        Program which;
        std::vector<std::string> left;
    } cases[] = {
        {Program::tool, {"data/local/game.iso.installing"}},
        // The staging folder holds its marker, the unpacked programs and the copy begun.
        {Program::setup, {".installing-", ".setup-lock"}},
    };
    for (const auto& c : cases) {
        HeldChild child(install(c.which, target), HeldCall::installing_written, 2);
        ASSERT_TRUE(child.held()) << name_of(c.which) << ": " << out() << err();
        const std::string work_file = child.named();
        child.release(SIGKILL);
        EXPECT_EQ(ending_signal_of(child.wait()), SIGKILL);
        const std::vector<std::string> left = work_left(target);
        ASSERT_FALSE(left.empty()) << name_of(c.which);
        for (const std::string& expected : c.left) {
            EXPECT_TRUE(std::any_of(left.begin(), left.end(),
                                    [&](const std::string& path) { return path.starts_with(expected); }))
                << name_of(c.which) << ": " << expected;
        }
        EXPECT_TRUE(fs::exists(work_file)) << work_file;

        EXPECT_EQ(run(install(c.which, target)), 0) << name_of(c.which) << ": " << out() << err();
        EXPECT_EQ(work_left(target), std::vector<std::string>{}) << name_of(c.which);
        EXPECT_TRUE(holds_copy(target, iso)) << name_of(c.which);
        fs::remove_all(work / "d1");
    }
}

// The uninstall of a folder that a killed setup left its work in removes that work with the
// rest: it neither refuses the folder for want of a manifest nor leaves the staging folder
// behind while it says that the game is uninstalled.
TEST_F(InstallRuns, TheUninstallClearsTheWorkOfAKilledSetup)
{
    const struct {
        const char* name;
        bool installed_before;
        // Left below the work folder by the uninstall: the folders that the killed install made
        // on the way, which no later run can know for its own, or the player's settings.
        std::vector<std::string> left;
    } cases[] = {
        {"a new installation", false, {"d1/", "d1/n2/"}},
        {"an update", true,
         {"d1/", "d1/n2/", "d1/n2/inst/", "d1/n2/inst/data/", "d1/n2/inst/data/local/",
          "d1/n2/inst/data/local/settings.cfg"}},
    };
    for (const auto& c : cases) {
        if (c.installed_before) {
            ASSERT_EQ(run(install(Program::setup, target)), 0) << c.name << ": " << err();
        }
        HeldChild child(install(Program::setup, target), HeldCall::installing_written, 2);
        ASSERT_TRUE(child.held()) << c.name << ": " << err();
        child.release(SIGKILL);
        EXPECT_EQ(ending_signal_of(child.wait()), SIGKILL);
        ASSERT_NE(work_left(target), std::vector<std::string>{}) << c.name;

        EXPECT_EQ(run(uninstall(target)), 0) << c.name << ": " << err();
        EXPECT_EQ(err(), "") << c.name;
        EXPECT_EQ(paths_below(work), c.left) << c.name;
        fs::remove_all(work / "d1");
    }
}

// While an install runs, its work is its own: another install of the folder refuses instead of
// taking or removing it, also when it is stopped the moment it meets that work; and the running
// install then finishes.
TEST_F(InstallRuns, TheWorkOfARunningInstallIsNeitherTakenNorRemoved)
{
    const fs::path copy = target / "data/local/game.iso.installing";
    HeldChild running(install(Program::tool, target), HeldCall::installing_written, 2);
    ASSERT_TRUE(running.held()) << out();
    EXPECT_EQ(run(install(Program::tool, target)), 1);
    EXPECT_EQ(out(), "QORN_PROGRESS 0 Copying your game image\n" +
                         error_line("Another installation is writing " + copy.string() +
                                    ". Let it finish, or stop it, and try again."));
    // A second run stopped as it opens the work file that the first one holds.
    HeldChild second(install(Program::tool, target), HeldCall::installing_opened);
    ASSERT_TRUE(second.held()) << out();
    EXPECT_EQ(second.named(), copy.string());
    second.release(SIGTERM);
    EXPECT_EQ(ending_signal_of(second.wait()), SIGTERM);
    EXPECT_TRUE(fs::exists(copy));

    running.release(0);
    EXPECT_EQ(exit_code_of(running.wait()), 0) << out();
    EXPECT_TRUE(holds_copy(target, iso));
    EXPECT_EQ(work_left(target), std::vector<std::string>{});
}

// While the setup installs, the folder is its own: another install of it, or its uninstall,
// refuses and removes nothing, and the running install then finishes.
TEST_F(InstallRuns, TheFolderOfARunningSetupIsNeitherTakenNorRemoved)
{
    HeldChild running(install(Program::setup, target), HeldCall::installing_written, 2);
    ASSERT_TRUE(running.held()) << err();
    const std::string busy = "Another setup may be using this folder. Close it and try again.\n";
    EXPECT_EQ(run(install(Program::setup, target)), 1);
    EXPECT_EQ(err(), busy);
    EXPECT_EQ(run(uninstall(target)), 1);
    EXPECT_EQ(err(), busy);
    running.release(0);
    EXPECT_EQ(exit_code_of(running.wait()), 0) << err();
    EXPECT_TRUE(holds_copy(target, iso));
    EXPECT_EQ(work_left(target), std::vector<std::string>{});
}

// A stop signal at any move of an installation's finishing is taken once the installation is
// whole: the setup then ends as stopped by that signal, with its work gone and the new release
// entire in the folder, over nothing as over an earlier release.
TEST_F(InstallRuns, AStopSignalWhileAnInstallationFinishesTakesEffectOnceItIsWhole)
{
    const std::map<std::string, std::string> whole = reference_installation();
    for (const bool update : {false, true}) {
        const int moves = for_each_finishing_move(update, [&](HeldChild& child, int move, const std::string& name) {
            const int signal = stop_signals[move % std::size(stop_signals)];
            child.release(signal);
            const int status = child.wait();
            EXPECT_EQ(ending_signal_of(status), signal) << name << ": " << exit_code_of(status) << " " << err();
            EXPECT_EQ(contents(target), whole) << name;
            EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
            EXPECT_TRUE(registered(target)) << name;
            // The setup says so before it ends, where a script reads it and in its log.
            const std::string complete = "Ready to play. Your installation is complete.";
            const std::string by = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
            EXPECT_EQ(err(), complete + " Stopped by " + by + ".\n") << name;
            EXPECT_EQ(last_progress_logged(child.pid()),
                      "{\"type\":\"install_progress\",\"stage\":4,\"percent\":100,\"phase\":\"" + complete + "\"}")
                << name;
        });
        // The pending manifest, the files, the final manifest, the launcher and the registration.
        EXPECT_GE(moves, 13) << update;
    }
}

// A registration that fails once the files are in place (its folder marked immutable after the
// checks) says that the installation is complete but not registered, where a script reads it and
// in its log, also when a stop signal came meanwhile and then ends the setup; the next install
// registers it.
TEST_F(InstallRuns, ARegistrationThatFailsAfterTheFilesAreInPlaceSaysTheInstallationIsComplete)
{
    const std::map<std::string, std::string> whole = reference_installation();
    const fs::path menu = folder / "home/data/applications";
    fs::create_directories(menu);
    for (const int signal : {0, SIGTERM}) {
        HeldChild child(install(Program::setup, target), HeldCall::name_moved);
        ASSERT_TRUE(hold_at_finishing_move(child, 0)) << err();
        if (const std::string why = mark_immutable(menu, true); !why.empty())
            GTEST_SKIP() << "file-system attributes cannot be set here (" << why << ")";
        child.release(signal);
        const int status = child.wait();
        mark_immutable(menu, false);
        if (signal == 0) {
            EXPECT_EQ(exit_code_of(status), 1);
        } else {
            EXPECT_EQ(ending_signal_of(status), signal);
        }
        const std::string reason = "The installation is complete but not registered (Cannot save the game shortcut "
                                   "(Cannot create temporary output file for " +
                                   (menu / "Tumblewick.desktop").string() +
                                   " (Operation not permitted))). Install again to register it.";
        EXPECT_EQ(err(), reason + "\n") << signal;
        EXPECT_EQ(last_logged(child.pid(), "install_error"),
                  "{\"type\":\"install_error\",\"message\":\"" + reason + "\"}")
            << signal;
        EXPECT_EQ(contents(target), whole) << signal;
        EXPECT_FALSE(registered(target)) << signal;
        EXPECT_EQ(run(install(Program::setup, target)), 0) << err();
        EXPECT_TRUE(registered(target)) << signal;
        fs::remove_all(work / "d1");
        // A launcher and a registration that are the same already are not written again.
        fs::remove(menu / "Tumblewick.desktop");
        fs::remove_all(folder / "home/data/qorn");
    }
}

// A run killed at a move of its finishing (as by a power loss) leaves the pending manifest in
// the folder, which lists every file of either release there; the next install completes the
// installation from it.
TEST_F(InstallRuns, AnInstallationKilledWhileItFinishesIsCompletedByTheNextInstall)
{
    const std::map<std::string, std::string> whole = reference_installation();
    for (const bool update : {false, true}) {
        const int moves = for_each_finishing_move(update, [&](HeldChild& child, int, const std::string& name) {
            child.release(SIGKILL);
            EXPECT_EQ(ending_signal_of(child.wait()), SIGKILL) << name;
            EXPECT_EQ(run(install(Program::setup, target)), 0) << name << ": " << err();
            EXPECT_EQ(contents(target), whole) << name;
            EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
        });
        EXPECT_GE(moves, 13) << update;
    }
}

// A run killed at any step of the making or the removal of its staging folder (as by a power
// loss), the removal after a finished install or the one of a stop signal, leaves the folder
// with its marker or with nothing in it but what a marker is made of: the uninstall and the
// next install each take it for a leftover, succeed and leave nothing of the setup's.
TEST_F(InstallRuns, AStagingFolderKilledAtAnyStepOfItsMakingOrRemovalIsClearedByTheNextRun)
{
    // From the call at which the install is first held, on to the step (its `count`-th call,
    // for a series); false when the install ended before it.
    using ToStep = std::function<bool(HeldChild& child, const fs::path& staging, int count)>;
    const auto to_temporary = [](HeldChild& child, const fs::path& staging) {
        const std::string temporary = staging.string() + ".tmp";
        return child.named() == temporary || child.hold_again(HeldCall::folder_creation, 1, 0, temporary);
    };
    const struct {
        const char* name;
        HeldCall start;
        int start_count;
        ToStep to_step;
        bool series;
    } steps[] = {
        {"the making of the folder under its temporary name", HeldCall::folder_creation, 1,
         [&](HeldChild& child, const fs::path& staging, int) { return to_temporary(child, staging); }, false},
        {"the making of its marker", HeldCall::folder_creation, 1,
         [&](HeldChild& child, const fs::path& staging, int) {
             return to_temporary(child, staging) && child.hold_again(HeldCall::temporary_created);
         },
         false},
        {"its marker in place", HeldCall::folder_creation, 1,
         [&](HeldChild& child, const fs::path& staging, int) {
             return to_temporary(child, staging) && child.hold_again(HeldCall::temporary_moved);
         },
         false},
        {"its move onto its name", HeldCall::folder_creation, 1,
         [&](HeldChild& child, const fs::path& staging, int) {
             return to_temporary(child, staging) &&
                    child.hold_again(HeldCall::name_moved, 1, 0, staging.string() + ".tmp");
         },
         false},
        {"the removal after the install", HeldCall::folder_creation, 1,
         [](HeldChild& child, const fs::path& staging, int count) {
             return child.hold_again(HeldCall::name_moved, 1, 0, (staging / "install-manifest.pending").string()) &&
                    child.hold_again(HeldCall::name_removal, count);
         },
         true},
        {"the removal of a stop signal", HeldCall::installing_written, 2,
         [](HeldChild& child, const fs::path&, int count) {
             return child.hold_again(HeldCall::name_removal, count, SIGTERM);
         },
         true},
    };
    for (const bool update : {false, true})
        for (const auto& step : steps) {
            bool killed = true;
            for (int count = 1; killed && (count == 1 || step.series); ++count) {
                const std::string name = std::string(update ? "an update, " : "a first installation, ") + step.name +
                                         ", call " + std::to_string(count);
                // Killed there twice: once for the uninstall to find what it left, once for the
                // install.
                for (const bool then_install : {false, true}) {
                    if (update) {
                        ASSERT_EQ(run(install(Program::setup, target)), 0) << err();
                    }
                    HeldChild child(install(Program::setup, target), step.start, step.start_count);
                    ASSERT_TRUE(child.held()) << name << ": " << err();
                    killed = step.to_step(child, target / (".installing-" + std::to_string(child.pid())), count);
                    if (!killed) {
                        child.wait();
                        fs::remove_all(work / "d1");
                        break;
                    }
                    child.release(SIGKILL);
                    EXPECT_EQ(ending_signal_of(child.wait()), SIGKILL) << name;
                    // A stop signal's removal can come to its end but for the folders.
                    if (!then_install && work_left(work).empty() && !fs::exists(target / "install-manifest.txt")) {
                        EXPECT_EQ(run(uninstall(target)), 1) << name;
                        EXPECT_EQ(err(), "This folder is not an installed copy of the game.\n") << name;
                        fs::remove_all(work / "d1");
                        continue;
                    }
                    EXPECT_EQ(run(then_install ? install(Program::setup, target) : uninstall(target)), 0)
                        << name << (then_install ? ": the install: " : ": the uninstall: ") << err();
                    EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
                    if (then_install) {
                        EXPECT_TRUE(holds_copy(target, iso)) << name;
                        EXPECT_EQ(run(uninstall(target)), 0) << name << ": " << err();
                        EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
                    }
                    fs::remove_all(work / "d1");
                }
                EXPECT_TRUE(killed || count > 1) << name << ": the step never came";
            }
        }
}

// An uninstall stopped by a signal at any call that makes, moves or removes a name, from the
// first on, leaves the installation whole or runs to its end before it stops. One killed there
// (as by a power loss) leaves what the next uninstall finishes and the next install takes: no
// file, folder, launcher or registration of the installation stays for the player to remove by
// hand, and the registration's own folder goes with the registration; what the game wrote into
// the installation stays through all of it.
TEST_F(InstallRuns, AnUninstallStoppedOrKilledAtAnyCallIsFinishedByTheNextRun)
{
    // The game ran in each installation: what it wrote there is the player's, and stays.
    reference_installation();
    const std::vector<std::string> runner_output = test::write_runner_output(folder / "reference/inst");
    const std::map<std::string, std::string> whole = contents(folder / "reference/inst");
    const fs::path launcher = folder / "home/data/applications/Tumblewick.desktop";
    const fs::path registration_folder = folder / "home/data/qorn/uninstall";
    std::vector<std::string> kept = {"d1/", "d1/n2/", "d1/n2/inst/"};
    for (const std::string& path : runner_output)
        kept.push_back("d1/n2/inst/" + path);
    std::sort(kept.begin(), kept.end());
    const auto uninstalled = [&] {
        return paths_below(work) == kept && !fs::exists(launcher) && !fs::exists(registration_folder);
    };
    enum class Then { uninstall, install };
    const struct {
        int signal;
        Then then;
    } cases[] = {{SIGTERM, Then::uninstall}, {SIGINT, Then::install},   {SIGHUP, Then::uninstall},
                 {SIGKILL, Then::uninstall}, {SIGKILL, Then::install}};
    int call = 1;
    for (bool held = true; held; ++call)
        for (const auto& c : cases) {
            std::string name = "call " + std::to_string(call) + ", signal " + std::to_string(c.signal);
            ASSERT_EQ(run(install(Program::setup, target)), 0) << name << ": " << err();
            test::write_runner_output(target);
            HeldChild child(uninstall(target), HeldCall::name_change, call, folder.path().string());
            held = child.held();
            if (!held) {
                // Ended traced, which the leak checker of a checked build refuses to judge: its
                // exit code tells nothing then.
                child.wait();
                EXPECT_TRUE(uninstalled()) << name << ": " << err();
                break;
            }
            name += " at " + child.named();
            child.release(c.signal);
            const int status = child.wait();
            EXPECT_EQ(ending_signal_of(status), c.signal) << name << ": " << exit_code_of(status);
            const bool done = uninstalled();
            if (c.signal != SIGKILL) {
                EXPECT_TRUE(done || contents(target) == whole) << name << ": " << ::testing::PrintToString(paths_below(work));
                // One that ran to its end says so before it ends, where a script reads it and in
                // its log.
                const std::string by = c.signal == SIGTERM ? "SIGTERM" : c.signal == SIGINT ? "SIGINT" : "SIGHUP";
                const std::string finished = "Uninstalled. Your saved games and preferences were kept.";
                if (done) {
                    EXPECT_EQ(err(), finished + " Stopped by " + by + ".\n") << name;
                    EXPECT_EQ(last_progress_logged(child.pid()),
                              "{\"type\":\"install_progress\",\"stage\":1,\"percent\":100,\"phase\":\"" +
                                  finished + "\"}")
                        << name;
                }
            }
            if (c.then == Then::uninstall) {
                EXPECT_EQ(run(uninstall(target)), done ? 1 : 0) << name << ", then an uninstall: " << err();
                EXPECT_TRUE(uninstalled()) << name << ", then an uninstall: " << ::testing::PrintToString(paths_below(work));
            } else {
                EXPECT_EQ(run(install(Program::setup, target)), 0) << name << ", then an install: " << err();
                EXPECT_EQ(contents(target), whole) << name << ", then an install";
                EXPECT_TRUE(registered(target)) << name << ", then an install";
            }
            EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
            fs::remove_all(work / "d1");
        }
    // Past the log and the lock: the listed files, the manifest, the launcher, the registration
    // and its folder, the emptied folders and the lock.
    EXPECT_GE(call, 20);
}

// A leftover that the host would not let go whole stops an install before any of it goes, so
// that it keeps its marker; once it can go, the next install clears it.
TEST_F(InstallRuns, ALeftoverThatCannotGoWholeStopsTheInstallBeforeAnyOfItGoes)
{
    ASSERT_EQ(run(install(Program::setup, target)), 0) << err();
    leave_staging_folder(target);
    const fs::path stuck = target / ".installing-99999/qorn";
    if (const std::string why = mark_immutable(stuck, true); !why.empty())
        GTEST_SKIP() << "file-system attributes cannot be set here (" << why << ")";
    const int code = run(install(Program::setup, target));
    mark_immutable(stuck, false);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err(), "Cannot remove " + stuck.string() + " (it is marked immutable).\n");
    EXPECT_EQ(text_of(target / ".installing-99999/.qorn-staging"), "QORN-INSTALL-V1");
    EXPECT_EQ(run(install(Program::setup, target)), 0) << err();
    EXPECT_EQ(work_left(work), std::vector<std::string>{});
}

// A leftover that the removal would not take whole, with another file system mounted on it or
// on a folder in it, or with an entry deeper than the removal reaches, stops the install and the
// uninstall before anything goes, with the entry and the reason; once it can go, the next run
// clears it. One as deep as the removal reaches goes.
TEST_F(InstallRuns, ALeftoverThatTheRemovalWouldNotTakeWholeStopsTheRunBeforeAnythingGoes)
{
    const fs::path leftover = target / ".installing-99999";
    const auto chain = [&](int levels) {
        fs::path deepest = leftover;
        for (int level = 1; level <= levels; ++level)
            deepest /= "d" + std::to_string(level);
        return deepest;
    };
    const std::string mounted_there = " (another file system is mounted there)";
    const struct {
        const char* name;
        int levels;
        // Where another file system is mounted, before the leftover is made.
        fs::path mount;
        std::string refusal;
    } cases[] = {
        {"a file as deep as the removal reaches", 16, {}, ""},
        {"a file one level deeper", 17, {}, chain(17).string() + "/file.txt (it lies more than 17 levels deep)"},
        {"another file system in it", 1, chain(1) / "mounted", (chain(1) / "mounted").string() + mounted_there},
        // Marker and all on the other file system, which the leftover's removal would empty.
        {"another file system as the leftover itself", 0, leftover, leftover.string() + mounted_there},
    };
    for (const auto& c : cases)
        for (const bool uninstalling : {false, true}) {
            const std::string name = std::string(c.name) + (uninstalling ? ", the uninstall" : ", the install");
            ASSERT_EQ(run(install(Program::setup, target)), 0) << name << ": " << err();
            std::optional<MountedFolder> mounted;
            if (!c.mount.empty()) {
                mounted.emplace(c.mount);
                if (!mounted->why.empty())
                    GTEST_SKIP() << "no file system can be mounted here (" << mounted->why << ")";
            }
            leave_staging_folder(target);
            fs::create_directories(chain(c.levels));
            write_file(chain(c.levels) / "file.txt", "half");
            const std::vector<std::string> before = paths_below(work);
            const ChildProgram again = uninstalling ? uninstall(target) : install(Program::setup, target);
            if (!c.refusal.empty()) {
                EXPECT_EQ(run(again), 1) << name;
                EXPECT_EQ(err(), "Cannot remove " + c.refusal + "." + (uninstalling ? " No files were removed." : "") +
                                     "\n")
                    << name;
                EXPECT_EQ(paths_below(work), before) << name;
                if (mounted) {
                    EXPECT_EQ(text_of(c.mount / "theirs.txt"), "another file system's") << name;
                    mounted->unmount();
                }
                fs::remove_all(chain(c.levels));
            }
            EXPECT_EQ(run(again), 0) << name << ": " << err();
            EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
            fs::remove_all(work / "d1");
        }
}

// The removal of its staging folder that a stop signal makes never enters another file system
// mounted there meanwhile: the folder stays with its marker, and so does what is on the other
// file system; once that is unmounted, the next install clears the folder.
TEST_F(InstallRuns, AStopSignalsRemovalOfTheStagingFolderLeavesAnotherFileSystemInIt)
{
    HeldChild child(install(Program::setup, target), HeldCall::installing_written, 2);
    ASSERT_TRUE(child.held()) << err();
    const fs::path staging = target / (".installing-" + std::to_string(child.pid()));
    MountedFolder mounted(staging / "data/mounted");
    if (!mounted.why.empty())
        GTEST_SKIP() << "no file system can be mounted here (" << mounted.why << ")";
    child.release(SIGTERM);
    EXPECT_EQ(ending_signal_of(child.wait()), SIGTERM) << err();
    EXPECT_EQ(text_of(staging / "data/mounted/theirs.txt"), "another file system's");
    EXPECT_EQ(text_of(staging / ".qorn-staging"), "QORN-INSTALL-V1");
    mounted.unmount();
    EXPECT_EQ(run(install(Program::setup, target)), 0) << err();
    EXPECT_EQ(work_left(work), std::vector<std::string>{});
    EXPECT_TRUE(holds_copy(target, iso));
}

// A removal that fails after every check has passed (its file marked against removal
// meanwhile) ends the uninstall with its reason instead of its success, where a script reads it
// and in its log, also when a stop signal came meanwhile and then ends the setup; a leftover
// staging folder keeps its marker, so that the next uninstall clears it.
TEST_F(InstallRuns, ARemovalThatFailsAfterTheChecksEndsTheUninstallWithItsReason)
{
    const fs::path launcher = folder / "home/data/applications/Tumblewick.desktop";
    const fs::path registration = folder / "home/data/qorn/uninstall/QORNRecomp.cfg";
    const fs::path leftover_file = target / ".installing-99999/qorn";
    const struct {
        fs::path marked;
        fs::path named;
    } cases[] = {
        {launcher, launcher},
        {registration, registration},
        {leftover_file, target / ".installing-99999"},
    };
    for (const auto& c : cases)
        for (const int signal : {0, SIGTERM}) {
            const std::string name = c.marked.string() + ", signal " + std::to_string(signal);
            ASSERT_EQ(run(install(Program::setup, target)), 0) << err();
            leave_staging_folder(target);
            // Held as it removes the first listed file, after the checks.
            HeldChild child(uninstall(target), HeldCall::name_removal, 1,
                            (target / "THIRD_PARTY_NOTICES.txt").string());
            ASSERT_TRUE(child.held()) << name << ": " << err();
            if (const std::string why = mark_immutable(c.marked, true); !why.empty())
                GTEST_SKIP() << "file-system attributes cannot be set here (" << why << ")";
            child.release(signal);
            const int status = child.wait();
            mark_immutable(c.marked, false);
            if (signal == 0) {
                EXPECT_EQ(exit_code_of(status), 1) << name;
            } else {
                EXPECT_EQ(ending_signal_of(status), signal) << name << ": " << exit_code_of(status);
            }
            const std::string reason = "Cannot remove " + c.named.string() + " (Operation not permitted).";
            EXPECT_EQ(err(), reason + "\n") << name;
            EXPECT_EQ(last_logged(child.pid(), "install_error"),
                      "{\"type\":\"install_error\",\"message\":\"" + reason + "\"}")
                << name;
            if (c.marked == leftover_file) {
                EXPECT_EQ(text_of(target / ".installing-99999/.qorn-staging"), "QORN-INSTALL-V1") << name;
                EXPECT_EQ(run(uninstall(target)), 0) << name << ": " << err();
                EXPECT_EQ(work_left(work), std::vector<std::string>{}) << name;
            }
            fs::remove_all(work / "d1");
        }
}

// The lock file that a killed setup left is an empty file, which the next setup takes over. One
// that someone writes text into in the moment between the setup's look at it and its open is
// seen once the setup holds it: the install and the uninstall then refuse the folder as they
// do for such a file found there, and the file stays with its text.
TEST_F(InstallRuns, TextWrittenIntoALeftLockAsTheSetupTakesItStays)
{
    ASSERT_EQ(run(install(Program::setup, target)), 0) << err();
    const fs::path lock = target / ".setup-lock";
    for (const bool installing : {true, false}) {
        const std::map<std::string, std::string> before = contents(target);
        write_file(lock, "");
        // Held at the open that takes the lock, the first call that may make a name in the folder.
        HeldChild child(installing ? install(Program::setup, target) : uninstall(target), HeldCall::name_change, 1,
                        target.string());
        ASSERT_TRUE(child.held()) << err();
        ASSERT_EQ(child.named(), lock.string());
        write_file(lock, "my notes\n");
        child.release(0);
        EXPECT_EQ(exit_code_of(child.wait()), 1) << installing;
        EXPECT_EQ(err(), lock.string() +
                             " is not the setup's lock file (it is not empty). Rename or remove it, and try again.\n");
        EXPECT_EQ(text_of(lock), "my notes\n") << installing;
        fs::remove(lock);
        EXPECT_EQ(contents(target), before) << installing;
    }
}

} // namespace
} // namespace qorn::test
