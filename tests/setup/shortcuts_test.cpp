// The launchers and the uninstall registration: Desktop Entry escaping, recognition of a
// launcher of this installation, the desktop's own check of the launchers that the setup
// program writes, the class of the game's window that they name, and the registration's values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "install/shortcuts.h"
#include "setup_bench.h"
#include "support/program_run.h"
#include "support/temp_directory.h"
#include "support/x_screen.h"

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
                                               "Terminal=false", "Categories=Game;", "StartupWMClass=qorn"}));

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
        const fs::path started = installation / "started-qorn.txt";
        for (const fs::path& launcher : {bench.menu_folder() / shortcut_name, desktop_launcher}) {
            SCOPED_TRACE(launcher.string());
            fs::remove(started);
            const int launched = test::launch_as_a_desktop(bench, launcher, bench_variables(bench), err);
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

// The runner that a launcher starts, which gio leaves to the test's process: the process adopts
// what its children leave behind while this lives (prctl(2)), and a runner still running at the
// end is killed and waited for.
class AdoptedRunner {
public:
    explicit AdoptedRunner(fs::path program) : program_(std::move(program))
    {
        adopting_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
    }
    AdoptedRunner(const AdoptedRunner&) = delete;
    AdoptedRunner& operator=(const AdoptedRunner&) = delete;
    ~AdoptedRunner()
    {
        if (pid_ != 0) {
            ::kill(pid_, SIGKILL);
            end();
        }
        if (adopting_)
            ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }

    bool adopting() const { return adopting_; }

    // The process of the program among the test's children, once it has become one.
    int find(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ == 0 && std::chrono::steady_clock::now() < deadline) {
            for (const test::ChildProcess& child : test::child_processes(::getpid())) {
                std::error_code error;
                const fs::path running = fs::read_symlink("/proc/" + std::to_string(child.pid) + "/exe", error);
                if (!error && running == program_)
                    pid_ = child.pid;
            }
            if (pid_ == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return pid_;
    }

    // The exit status once the program has ended on the signal.
    int stop(int signal)
    {
        ::kill(pid_, signal);
        return end();
    }

private:
    int end()
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path program_;
    bool adopting_ = false;
    int pid_ = 0;
};

// A dock or a task switcher shows the running game under its entry's name and icon when the
// game's window carries the class that the entry names: the real runner, started from the menu
// entry as a desktop starts it.
TEST(Shortcuts, TheGamesWindowCarriesTheClassThatItsLauncherNames)
{
    std::string why;
    if (!test::x_screen_usable(why))
        GTEST_SKIP() << why;
    test::SetupBench bench;
    const fs::path image = bench.write_image();
    const fs::path installation = bench.work() / "Tumble Weed";
    const fs::path err = bench.work() / "stderr.txt";
    ASSERT_EQ(install_silently(bench, image, installation, err), 0) << text_of(err);
    test::put_the_release_runner(installation);

    const fs::path menu_entry = bench.menu_folder() / shortcut_name;
    std::string named_class;
    for (const std::string& line : test::lines_of(menu_entry))
        if (line.starts_with("StartupWMClass="))
            named_class = line.substr(15);
    EXPECT_EQ(named_class, "qorn");

    AdoptedRunner runner(fs::canonical(installation / "qorn"));
    ASSERT_TRUE(runner.adopting()) << std::strerror(errno);
    std::vector<std::pair<std::string, std::string>> variables = {
        {"TMPDIR", bench.work().string()}, {"DISPLAY", std::getenv("DISPLAY")}, {"SDL_AUDIO_DRIVER", "dummy"}};
    const int launched = test::launch_as_a_desktop(bench, menu_entry, variables, err);
    const std::vector<std::pair<std::string, std::string>> session = test::desktop_session_variables(bench);
    variables.insert(variables.end(), session.begin(), session.end());
    ASSERT_EQ(launched, 0) << text_of(err);
    const int pid = runner.find(std::chrono::seconds(60));
    ASSERT_NE(pid, 0) << "the runner did not start";

    test::XScreen screen;
    const auto class_of_window = [&](int of) -> std::string {
        const std::optional<test::XWindowPlace> window = screen.window_of(of, std::chrono::seconds(60));
        if (!window)
            return "no window";
        const std::optional<std::pair<std::string, std::string>> names = screen.window_class(window->window);
        return names ? names->second : "no class";
    };
    EXPECT_EQ(class_of_window(pid), named_class);
    // A stop signal ends the game as a quit does.
    EXPECT_EQ(runner.stop(SIGTERM), 0);

    // The class is the game's, not its file's: a runner under another name has it too.
    fs::copy_file(installation / "qorn", installation / "renamed");
    const int renamed = test::start_program(installation / "renamed", {}, variables, {"WAYLAND_DISPLAY"},
                                            bench.work() / "stdout.txt", err, installation);
    EXPECT_EQ(class_of_window(renamed), named_class);
    ::kill(renamed, SIGTERM);
    EXPECT_EQ(test::wait_for_program(renamed), 0) << text_of(err);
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
