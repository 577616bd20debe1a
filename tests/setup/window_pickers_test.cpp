// The real setup program's window on a private X server, its buttons pressed with the
// pointer, where the desktop's file picker is a stand-in zenity that answers as the test says
// (the session bus leads nowhere, so no portal comes first): a cancelled picker keeps its box,
// a chosen path shows without any other input, each picker opens where its box points, the
// game that Play starts is not left a zombie, and a picker still open goes when the setup
// ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/process.h"
#include "setup_bench.h"
#include "support/private_display.h"
#include "support/program_run.h"
#include "support/stand_in_picker.h"
#include "support/x_screen.h"

namespace qorn::setup {
namespace {

using namespace std::chrono_literals;

// The window's places at 96 DPI: the image box and the folder box (their insides), and the
// Browse button beside each.
struct Box {
    int x, y, width, height;
};
constexpr Box image_box{54, 176, 656, 26};
constexpr Box folder_box{54, 290, 656, 26};
constexpr int browse_x = 780;
constexpr int browse_image_y = 189;
constexpr int browse_folder_y = 303;
constexpr int primary_x = 684;
constexpr int primary_y = 657;

// Starts the program as a child subreaper (prctl(2)), as it is when it is the first process of
// a container or a namespace of its own: then the processes whose parents end before them are
// its own to wait for. Otherwise as test::start_program does.
int start_reaping_program(const std::filesystem::path& program,
                          const std::vector<std::pair<std::string, std::string>>& variables,
                          const std::vector<std::string>& removed, const std::filesystem::path& out,
                          const std::filesystem::path& err)
{
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    std::vector<std::string> environment = test::child_environment(variables, removed);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int out_file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_file < 0)
        throw std::system_error(errno, std::generic_category(), out.string());
    const int err_file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_file < 0) {
        const int error = errno;
        ::close(out_file);
        throw std::system_error(error, std::generic_category(), err.string());
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 && ::dup2(out_file, 1) == 1 && ::dup2(err_file, 2) == 2)
            ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    const int error = errno;
    ::close(out_file);
    ::close(err_file);
    if (pid < 0)
        throw std::system_error(error, std::generic_category(), "fork");
    return pid;
}

// A setup started from the desktop: its window on the X display, the picker a stand-in.
class SetupOnScreen {
public:
    explicit SetupOnScreen(bool reaping = false)
    {
        std::vector<std::pair<std::string, std::string>> variables = {
            {"HOME", bench.home().string()},
            {"XDG_DATA_HOME", bench.data_folder().string()},
            {"XDG_CONFIG_HOME", (bench.home() / ".config").string()},
            {"XDG_STATE_HOME", bench.state_folder().string()},
            {"TMPDIR", bench.work().string()},
            {"DISPLAY", std::getenv("DISPLAY")},
            {"SDL_VIDEO_DRIVER", "x11"}};
        for (const auto& variable : picker.variables())
            variables.push_back(variable);
        const std::filesystem::path out = bench.work() / "stdout.txt", err = bench.work() / "stderr.txt";
        pid = reaping ? start_reaping_program(QORN_SETUP_FIXTURE_PATH, variables, {"WAYLAND_DISPLAY"}, out, err)
                      : test::start_program(QORN_SETUP_FIXTURE_PATH, {}, variables, {"WAYLAND_DISPLAY"}, out, err);
    }
    ~SetupOnScreen()
    {
        if (pid != 0) {
            ::kill(pid, SIGKILL);
            test::wait_for_program(pid);
        }
    }

    // False when no window came.
    bool show()
    {
        window = screen.window_of(pid, 60s);
        return window.has_value();
    }
    std::vector<std::uint32_t> pixels(const Box& box)
    {
        return screen.pixels(*window, box.x, box.y, box.width, box.height);
    }
    // Waits until the box shows other pixels than `before` or the time is up.
    bool wait_for_change(const Box& box, const std::vector<std::uint32_t>& before, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pixels(box) == before) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // Waits until the box shows text or the time is up.
    bool wait_for_text(const Box& box, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::vector<std::uint32_t> shown = pixels(box);
            // Cream letters on the dark box; a text cursor alone is too few of them.
            const auto bright = std::count_if(shown.begin(), shown.end(), [](std::uint32_t p) {
                return (p >> 16 & 0xFF) > 160 && (p >> 8 & 0xFF) > 140;
            });
            if (bright > 100)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }
    void browse(int y) { screen.click(*window, browse_x, y); }
    int finish()
    {
        const int code = test::wait_for_program(pid);
        pid = 0;
        return code;
    }
    std::string error_output() const
    {
        std::ifstream file(bench.work() / "stderr.txt", std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    test::SetupBench bench;
    test::StandInPicker picker{bench.work() / "picker"};
    test::XScreen screen;
    std::optional<test::XWindowPlace> window;
    int pid = 0;
};

bool x_screen_usable(std::string& why)
{
    if (!test::ensure_x_display(1920, 1080)) {
        why = "no X display and no Xvfb";
        return false;
    }
    if (!test::XScreen().usable()) {
        why = "the X display has no test extension";
        return false;
    }
    return true;
}

// The processes running `program`.
std::vector<int> processes_running(const std::filesystem::path& program)
{
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == program)
            found.push_back(std::stoi(name));
    }
    return found;
}

bool wait_for(const std::filesystem::path& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool asks_for_folder(const std::vector<std::string>& arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--directory") != arguments.end();
}

TEST(SetupWindowPickers, ACancelledPickerKeepsItsBoxAndAChosenPathShowsWithoutOtherInput)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup;
    ASSERT_TRUE(setup.show());
    ASSERT_TRUE(setup.wait_for_text(folder_box, 60s)) << "the default folder";
    const std::vector<std::uint32_t> folder = setup.pixels(folder_box);

    setup.browse(browse_folder_y);
    ASSERT_TRUE(setup.picker.wait_for_start(60s));
    EXPECT_TRUE(asks_for_folder(setup.picker.arguments()));
    setup.picker.answer("");

    setup.browse(browse_image_y);
    ASSERT_TRUE(setup.picker.wait_for_start(60s));
    EXPECT_FALSE(asks_for_folder(setup.picker.arguments()));
    // The pointer rests on the button from now on, and nothing else happens.
    setup.picker.answer("/discs/Picked Game.iso");
    EXPECT_TRUE(setup.wait_for_text(image_box, 30s)) << "the chosen image";
    EXPECT_TRUE(setup.pixels(folder_box) == folder) << "the folder box changed with the cancelled picker";

    ::kill(setup.pid, SIGTERM);
    EXPECT_EQ(setup.finish(), 0) << setup.error_output();
}

// The path that the picker was asked to open with.
std::string start_of(const std::vector<std::string>& arguments)
{
    const auto at = std::find(arguments.begin(), arguments.end(), "--filename");
    return at == arguments.end() || at + 1 == arguments.end() ? std::string() : *(at + 1);
}

TEST(SetupWindowPickers, EachPickerOpensWhereItsBoxPoints)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup;
    // A desktop's data folder, before the first install has made the default folder in it.
    std::filesystem::create_directories(setup.bench.data_folder());
    const std::filesystem::path games = setup.bench.work() / "Games";
    std::filesystem::create_directories(games);
    const std::filesystem::path image = setup.bench.write_image();
    ASSERT_TRUE(setup.show());
    ASSERT_TRUE(setup.wait_for_text(folder_box, 60s));

    struct Case {
        int y;
        std::string start;
        std::string answer;
        Box shows;
    } cases[] = {
        // The default folder is not there yet: its nearest parent that is.
        {browse_folder_y, (std::filesystem::canonical(setup.bench.data_folder()) / "").string(), games.string(),
         folder_box},
        // A folder that is there: in it.
        {browse_folder_y, (games / "").string(), "", folder_box},
        // No image chosen yet: where the desktop chooses.
        {browse_image_y, "", image.string(), image_box},
        // In the chosen image's folder, the image filled in.
        {browse_image_y, image.string(), "", image_box},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> before = setup.pixels(c.shows);
        setup.browse(c.y);
        ASSERT_TRUE(setup.picker.wait_for_start(60s)) << c.start;
        EXPECT_EQ(start_of(setup.picker.arguments()), c.start);
        setup.picker.answer(c.answer);
        // The next picker opens once the box shows the answer.
        if (!c.answer.empty())
            ASSERT_TRUE(setup.wait_for_change(c.shows, before, 30s)) << c.answer;
    }
    ::kill(setup.pid, SIGTERM);
    EXPECT_EQ(setup.finish(), 0) << setup.error_output();
}

// Play starts the installed runner, which the setup does not leave behind as a zombie of its
// own once it has ended, however long the setup stays open.
TEST(SetupWindowPickers, TheGameThatPlayStartedIsNotLeftAZombieOfTheSetup)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    SetupOnScreen setup(true);
    const std::filesystem::path image = setup.bench.write_image();
    const std::filesystem::path folder = setup.bench.data_folder() / "Tumblewick";
    ASSERT_TRUE(setup.show());
    ASSERT_TRUE(setup.wait_for_text(folder_box, 60s));
    setup.browse(browse_image_y);
    ASSERT_TRUE(setup.picker.wait_for_start(60s));
    setup.picker.answer(image.string());
    ASSERT_TRUE(setup.wait_for_text(image_box, 30s));

    setup.screen.click(*setup.window, primary_x, primary_y);
    ASSERT_TRUE(wait_for(folder / "install-manifest.txt", 120s)) << setup.error_output();
    // The stand-in runner waits for the test once started; the button plays once the install's
    // end has been shown.
    test::write_file(folder / "hold", "");
    const std::filesystem::path started = folder / "started-qorn.txt";
    for (int i = 0; i < 120 && !std::filesystem::exists(started); ++i) {
        setup.screen.click(*setup.window, primary_x, primary_y);
        wait_for(started, 1s);
    }
    const std::vector<int> runners = processes_running(std::filesystem::canonical(folder / "qorn"));
    ASSERT_FALSE(runners.empty()) << "no runner started";
    test::write_file(folder / "release", "");
    for (const int runner : runners)
        ASSERT_TRUE(host::wait_for_process_end(static_cast<std::uint32_t>(runner), 60'000));
    const auto zombies = [&] {
        const std::vector<test::ChildProcess> children = test::child_processes(setup.pid);
        return std::count_if(children.begin(), children.end(),
                             [](const test::ChildProcess& child) { return child.state == 'Z'; });
    };
    for (int i = 0; i < 600 && zombies() != 0; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(zombies(), 0);
    ::kill(setup.pid, SIGTERM);
    EXPECT_EQ(setup.finish(), 0) << setup.error_output();
}

// Ended by a stop signal, which the setup takes as a request to close its window.
TEST(SetupWindowPickers, APickerStillOpenWhenTheSetupEndsGoesWithIt)
{
    std::string why;
    if (!x_screen_usable(why))
        GTEST_SKIP() << why;
    for (const int signal : {SIGTERM, SIGHUP}) {
        SetupOnScreen setup;
        ASSERT_TRUE(setup.show()) << strsignal(signal);
        ASSERT_TRUE(setup.wait_for_text(folder_box, 60s)) << strsignal(signal);
        setup.browse(browse_image_y);
        ASSERT_TRUE(setup.picker.wait_for_start(60s)) << strsignal(signal);
        const int picker = setup.picker.pid();
        ::kill(setup.pid, signal);
        setup.finish();
        EXPECT_TRUE(host::wait_for_process_end(static_cast<std::uint32_t>(picker), 30'000)) << strsignal(signal);
    }
}

} // namespace
} // namespace qorn::setup
