/*
 * Runs the setup program in the bench's folders and drives its window by reading pixels and
 * clicking. A windowed run goes through start(), then show(), which fills `window`; the pixel,
 * pointer and keyboard calls dereference `window`, so they need show() or show_window() to have
 * returned true first. What the window shows is judged from its pixels alone, in loops that poll
 * until a deadline. `pid` is nonzero only while a started setup has yet to be collected, and
 * finish(), finish_within() and the destructor all go by it.
 */
#include "setup_on_screen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "support/program_run.h"

namespace qorn::test {
namespace {

using namespace std::chrono_literals;

// The cream of the letters and the text cursor on the dark boxes.
bool is_cream(std::uint32_t p)
{
    // Blue is not looked at. The cream 0xFFF2C9 has red 255 and green 242 and passes; the ink
    // 0x1E1E09 has 30 in both and fails.
    return (p >> 16 & 0xFF) > 160 && (p >> 8 & 0xFF) > 140;
}

// The subreaper mark survives execve but is not inherited through fork, so the child has to set it
// on itself between the two.
int start_reaping_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& variables,
                          const std::vector<std::string>& removed, const std::filesystem::path& out,
                          const std::filesystem::path& err)
{
    // Built before the fork, so that the child allocates nothing and makes only system calls until
    // it becomes the program.
    ExecLists lists(program, arguments, variables, removed);
    const int out_file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_file < 0)
        throw std::system_error(errno, std::generic_category(), out.string());
    const int err_file = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_file < 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(out_file);
        throw std::system_error(error, std::generic_category(), err.string());
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 leaves descriptors 1 and 2 without the close-on-exec flag, so they reach the
        // program while the two opened files close. If a step fails, the child ends with 127,
        // which the caller sees as the exit code.
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 && ::dup2(out_file, 1) == 1 && ::dup2(err_file, 2) == 2)
            ::execve(lists.argv[0], lists.argv.data(), lists.envp.data());
        ::_exit(127);
    }
    const int error = errno;
    ::close(out_file);
    ::close(err_file);
    if (pid < 0)
        throw std::system_error(error, std::generic_category(), "fork");
    return pid;
}

} // namespace

SetupOnScreen::~SetupOnScreen()
{
    // With a pid of 0, kill would signal the test's own process group. Waiting after the kill
    // collects the child, so no zombie stays behind.
    if (pid != 0) {
        ::kill(pid, SIGKILL);
        wait_for_program(pid);
    }
}

std::vector<std::pair<std::string, std::string>> SetupOnScreen::environment() const
{
    return {{"HOME", bench.home().string()},
            {"XDG_DATA_HOME", bench.data_folder().string()},
            {"XDG_CONFIG_HOME", (bench.home() / ".config").string()},
            {"XDG_STATE_HOME", bench.state_folder().string()},
            {"TMPDIR", bench.work().string()}};
}

std::vector<std::pair<std::string, std::string>> SetupOnScreen::screen_environment()
{
    // The connection is made on the first call and shared by later runs of this object.
    if (!screen_)
        screen_.emplace();
    std::vector<std::pair<std::string, std::string>> variables = environment();
    // DISPLAY must be set by now, as a null pointer cannot become a string.
    variables.emplace_back("DISPLAY", std::getenv("DISPLAY"));
    variables.emplace_back("SDL_VIDEO_DRIVER", "x11");
    for (const auto& variable : picker.variables())
        variables.push_back(variable);
    return variables;
}

void SetupOnScreen::start(bool reaping, const std::vector<std::string>& arguments)
{
    std::vector<std::pair<std::string, std::string>> variables = screen_environment();
    // A left-out name is dropped from the variables set here and also listed in `removed`, so that
    // the caller's own value does not come through instead.
    std::erase_if(variables, [this](const auto& variable) {
        return std::find(left_out.begin(), left_out.end(), variable.first) != left_out.end();
    });
    std::vector<std::string> removed = left_out;
    removed.emplace_back("WAYLAND_DISPLAY");
    const std::filesystem::path out = bench.work() / "stdout.txt", err = bench.work() / "stderr.txt";
    pid = reaping ? start_reaping_program(QORN_SETUP_FIXTURE_PATH, arguments, variables, removed, out, err)
                  : start_program(QORN_SETUP_FIXTURE_PATH, arguments, variables, removed, out, err);
}

bool SetupOnScreen::show()
{
    return show_window(pid);
}

// `pid` is not set and `left_out` is not applied, so finish() and the destructor do not know of a
// process started from this.
ChildProgram SetupOnScreen::program(std::vector<std::string> arguments)
{
    ChildProgram child{QORN_SETUP_FIXTURE_PATH, std::move(arguments), screen_environment(),
                       bench.work() / "stdout.txt", bench.work() / "stderr.txt", RLIM_INFINITY, {}};
    child.variables.emplace_back("WAYLAND_DISPLAY", "");
    return child;
}

bool SetupOnScreen::show_window(int of, std::chrono::seconds limit)
{
    // A failed search also clears the window that an earlier one found.
    window = screen_->window_of(of, limit);
    return window.has_value();
}

std::vector<std::uint32_t> SetupOnScreen::pixels(const Box& box)
{
    return screen_->pixels(*window, box.x, box.y, box.width, box.height);
}

bool SetupOnScreen::wait_for_change(const Box& box, const std::vector<std::uint32_t>& before,
                                    std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The pixels are compared before the time is checked, so even a limit of zero looks once.
    while (pixels(box) == before) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool SetupOnScreen::wait_for_pixels(const Box& box, const std::vector<std::uint32_t>& expected,
                                    std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pixels(box) != expected) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool SetupOnScreen::wait_for_text(const Box& box, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::vector<std::uint32_t> shown = pixels(box);
        // A text cursor alone is too few of the letters' pixels.
        if (std::count_if(shown.begin(), shown.end(), is_cream) > 100)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

bool SetupOnScreen::wait_for_cursor(const Box& box, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::vector<std::uint32_t> shown = pixels(box);
        for (int column = 0; !shown.empty() && column < box.width; ++column) {
            int cream = 0;
            // The pixels lie row by row. In a box 26 high, 13 cream pixels in one column are
            // enough, and they need not touch.
            for (int row = 0; row < box.height; ++row)
                cream += is_cream(shown[static_cast<std::size_t>(row) * box.width + column]) ? 1 : 0;
            if (2 * cream >= box.height)
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

bool SetupOnScreen::shows_focus(const Box& face, std::uint32_t colour)
{
    // The rectangle's top line, 4 units inside the face, clear of the text and the rounded corners.
    const std::vector<std::uint32_t> line = pixels({face.x + 8, face.y + 4, face.width - 16, 1});
    // Red, green and blue may each differ by up to 24; the top byte is ignored.
    const auto near = [colour](std::uint32_t p) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>(p >> shift & 0xFF) - static_cast<int>(colour >> shift & 0xFF)) > 24)
                return false;
        return true;
    };
    return !line.empty() && std::all_of(line.begin(), line.end(), near);
}

bool SetupOnScreen::wait_for_focus(const Box& face, std::uint32_t colour, bool shown, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shows_focus(face, colour) != shown) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool SetupOnScreen::take_keyboard()
{
    return screen_->focus(window->window);
}

void SetupOnScreen::browse(int y)
{
    screen_->click(*window, browse_x, y);
}

void SetupOnScreen::click(int x, int y)
{
    screen_->click(*window, x, y);
}

bool SetupOnScreen::choose_image(const std::filesystem::path& image)
{
    // The click must come first, as it is what makes the setup start the picker. The image box
    // should be empty before, since text already in it would end the last wait at once.
    browse(browse_image_y);
    if (!picker.wait_for_start(60s))
        return false;
    picker.answer(image.string());
    // Install takes a press only once the chosen image shows in its box.
    return wait_for_text(image_box, 60s);
}

int SetupOnScreen::finish()
{
    const int code = wait_for_program(pid);
    // The number may go to another process once collected, so the destructor must not kill it.
    pid = 0;
    return code;
}

std::optional<int> SetupOnScreen::finish_within(std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Returns 0 while the setup still runs. On a timeout `pid` is kept, so a later call or the
        // destructor can still end it.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            pid = 0;
            // A setup ended by a signal has no exit code and gives -1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (ended < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Needs no screen and leaves `pid` alone, but writes to the same output files as start().
int SetupOnScreen::run_silent(const std::vector<std::string>& arguments)
{
    std::vector<std::pair<std::string, std::string>> variables = environment();
    variables.emplace_back("DISPLAY", "");
    variables.emplace_back("SDL_VIDEO_DRIVER", "dummy");
    return wait_for_program(start_program(QORN_SETUP_FIXTURE_PATH, arguments, variables, {"WAYLAND_DISPLAY"},
                                          bench.work() / "stdout.txt", bench.work() / "stderr.txt"));
}

std::string SetupOnScreen::error_output() const
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream file(bench.work() / "stderr.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace qorn::test
