// The installs as the real programs run them (the console tool's install-files and the setup's
// silent install, each built with the inspection fixture as its release), held by a tracer in
// the copy of the game image and then stopped by a real signal, killed, or met by a second run
// of the same folder. What a stopped run made goes; what a killed run left is cleared by the
// next install of the folder and by its uninstall; what a running install holds stays its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/held_program.h"
#include "support/inspection_fixture.h"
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
        if (c.installed_before)
            ASSERT_EQ(run(install(Program::setup, target)), 0) << c.name << ": " << err();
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

} // namespace
} // namespace qorn::test
