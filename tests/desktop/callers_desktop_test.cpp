// The window tests run from a terminal on a user's desktop: an X server with a reparenting
// window manager (openbox) that DISPLAY names, with its cookie in XAUTHORITY, and a Wayland
// display, video driver and session bus named beside it. The project's window test programs,
// started there one test to a process and all at once as CTest starts them, pass and leave
// that desktop alone: no window of theirs is made, shown or framed on it, its pointer stays
// where it was, and nothing connects to its Wayland display or its session bus. A window in
// the window manager's frame is found where it shows, and a click aimed at a point of it lands
// there.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/environment.h"
#include "support/private_display.h"
#include "support/program_run.h"
#include "support/temp_directory.h"
#include "support/x_screen.h"

namespace qorn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far more than the window tests take together on a slow machine, yet within the limit of a
// test.
constexpr std::chrono::seconds window_tests_limit(200);
// Where the test sets the desktop's pointer before the window tests start.
constexpr int pointer_x = 17, pointer_y = 23;

// Windows come and go on the desktop while the test looks at them.
int ignore_error(Display*, XErrorEvent*)
{
    return 0;
}

std::string text_of(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string last_lines(const std::string& text, std::size_t count = 40)
{
    std::size_t start = text.size();
    for (std::size_t lines = 0; start > 0 && lines <= count; --start)
        if (text[start - 1] == '\n')
            ++lines;
    return text.substr(start);
}

// An X authority file with one cookie for every display of every host, as a desktop session
// writes one for its own display; the desktop's server takes the same file.
void write_cookie(const fs::path& path)
{
    std::random_device random;
    std::string cookie;
    for (int i = 0; i < 16; ++i)
        cookie.push_back(static_cast<char>(random() & 0xFF));
    const auto counted = [](const std::string& text) {
        return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)} + text;
    };
    // Family "wild" (0xFFFF), no address and no display number: the entry matches any.
    write_file(path, std::string("\xFF\xFF", 2) + counted("") + counted("") + counted("MIT-MAGIC-COOKIE-1") +
                         counted(cookie));
}

// Ends what start_program_in_own_group started: a stop signal first, which lets the X servers among
// them remove their sockets and locks, then a kill for what is left.
void end_group(int pid)
{
    kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(100ms);
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// The user's desktop: an X server that accepts only the holders of its cookie, with openbox
// managing its windows, and a Wayland socket and a session bus's where a program that tried
// them would connect.
class CallersDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(QORN_OPENBOX, X_OK) != 0)
            GTEST_SKIP() << "no openbox for a desktop with a window manager";
        for (const char* name : {"home", "config", "cache", "data", "state", "run", "tmp"})
            fs::create_directories(folder / name);
        write_cookie(cookie);
        server.emplace(1920, 1080, std::vector<std::string>{"-auth", cookie.string()});
        if (server->display().empty())
            GTEST_SKIP() << no_private_display;

        openbox = start_program(QORN_OPENBOX, {"--sm-disable"}, user_environment(), {"SESSION_MANAGER"},
                                folder / "openbox-out.txt", folder / "openbox-err.txt");
        {
            const ScopedVariable authority("XAUTHORITY", cookie.string());
            display = XOpenDisplay(server->display().c_str());
            xcb_connection_t* other = xcb_connect(server->display().c_str(), nullptr);
            if (xcb_connection_has_error(other) == 0)
                client_bits = ~xcb_get_setup(other)->resource_id_mask;
            xcb_disconnect(other);
        }
        ASSERT_NE(display, nullptr) << "cannot connect to the desktop " << server->display();
        ASSERT_NE(client_bits, 0u);
        previous_handler = XSetErrorHandler(ignore_error);
        root = DefaultRootWindow(display);
        XSelectInput(display, root, SubstructureNotifyMask);
        XSync(display, False);
        const Window manager = window_manager(60s);
        ASSERT_NE(manager, 0u) << "openbox did not take the desktop: " << text_of(folder / "openbox-err.txt");
        // What the desktop holds now is openbox's; so are windows made later by a client that
        // owned one of them.
        known_clients.insert(manager & client_bits);
        Window top = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, root, &top, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                known_clients.insert(children[i] & client_bits);
            XFree(children);
        }

        for (const auto& [path, listener] : {std::pair{&wayland, &wayland_listener}, std::pair{&bus, &bus_listener}})
            ASSERT_NO_FATAL_FAILURE(listen_at(*path, *listener));
    }

    static void listen_at(const fs::path& socket_path, int& listener)
    {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket_path.string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        ASSERT_EQ(listen(listener, 16), 0);
    }

    // Connections made to the socket since the last look, each closed at once.
    static int accepted(int listener)
    {
        int count = 0;
        for (int connection; (connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count)
            close(connection);
        return count;
    }

    void TearDown() override
    {
        for (const int listener : {wayland_listener, bus_listener})
            if (listener >= 0)
                close(listener);
        if (display != nullptr) {
            XCloseDisplay(display);
            XSetErrorHandler(previous_handler);
        }
        if (openbox > 0) {
            kill(openbox, SIGTERM);
            wait_for_program(openbox);
        }
        server.reset();
    }

    // The user's own folders and session, in the test's folder.
    std::vector<std::pair<std::string, std::string>> user_environment() const
    {
        return {{"HOME", (folder / "home").string()},
                {"XDG_CONFIG_HOME", (folder / "config").string()},
                {"XDG_CACHE_HOME", (folder / "cache").string()},
                {"XDG_DATA_HOME", (folder / "data").string()},
                {"XDG_STATE_HOME", (folder / "state").string()},
                {"XDG_RUNTIME_DIR", (folder / "run").string()},
                {"TMPDIR", (folder / "tmp").string()},
                {"DISPLAY", server->display()},
                {"XAUTHORITY", cookie.string()}};
    }

    // The window that openbox names on the root once it manages the desktop; 0 when it did not
    // within `limit`.
    Window window_manager(std::chrono::seconds limit)
    {
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            Window found = 0;
            if (XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left,
                                   &data) == Success &&
                type == XA_WINDOW && format == 32 && count == 1)
                found = *reinterpret_cast<const Window*>(data);
            if (data != nullptr)
                XFree(data);
            if (found != 0)
                return found;
            if (waitpid(openbox, nullptr, WNOHANG) == openbox) {
                openbox = -1;
                return 0;
            }
            std::this_thread::sleep_for(100ms);
        }
        return 0;
    }

    // Takes in what reached the desktop since the last look: windows of any client but
    // openbox, and connections to the Wayland socket (closed at once, so that a program that
    // tried it goes on to another display instead of waiting for an answer).
    void look()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            Window window = 0;
            const char* what = "";
            if (event.type == CreateNotify) {
                window = event.xcreatewindow.window;
                what = "made";
            } else if (event.type == MapNotify) {
                window = event.xmap.window;
                what = "shown";
            } else if (event.type == ReparentNotify) {
                window = event.xreparent.window;
                what = "put into the window manager's frame";
            }
            if (window != 0 && !known_clients.contains(window & client_bits))
                foreign.push_back(describe(window) + " " + what);
        }
        wayland_connections += accepted(wayland_listener);
        bus_connections += accepted(bus_listener);
    }

    std::string describe(Window window)
    {
        char number[32];
        std::snprintf(number, sizeof number, "0x%lx", window);
        std::string text = std::string("window ") + number;
        char* name = nullptr;
        if (XFetchName(display, window, &name) != 0 && name != nullptr) {
            text += " \"" + std::string(name) + "\"";
            XFree(name);
        }
        return text;
    }

    TempDirectory folder;
    const fs::path cookie = folder / "Xauthority";
    const fs::path wayland = folder / "run" / "wayland-0";
    std::optional<XvfbServer> server;
    int openbox = -1;
    Display* display = nullptr;
    int (*previous_handler)(Display*, XErrorEvent*) = nullptr;
    Window root = 0;
    Window client_bits = 0;
    std::set<Window> known_clients;
    const fs::path bus = folder / "run" / "bus";
    int wayland_listener = -1;
    int bus_listener = -1;
    std::vector<std::string> foreign;
    int wayland_connections = 0;
    int bus_connections = 0;
};

// One window test in a process of its own, as CTest runs it.
struct WindowTest {
    const char* program;
    const char* data; // what CTest gives its program as QORN_TEST_DATA
    const char* name;
};

// The setup's window driven by the keyboard and by the pointer, the runner's window, and the
// overlay in a window of the test process's own.
const WindowTest window_tests[] = {
    {QORN_SETUP_TESTS, QORN_SETUP_TEST_DATA, "SetupWindowKeyboard.TheKeyboardAloneInstalls"},
    {QORN_SETUP_TESTS, QORN_SETUP_TEST_DATA,
     "SetupWindowPickers.ACancelledPickerKeepsItsBoxAndAChosenPathShowsWithoutOtherInput"},
    {QORN_RUNNER_TESTS, QORN_RUNNER_TEST_DATA, "RunnerProgram.TheStartUpWindowOnAnXServerShowsTheStartUpColour"},
    {QORN_RUNNER_TESTS, QORN_RUNNER_TEST_DATA,
     "RunnerFilePicker.ACancelledPickerKeepsItsFieldAndEachPickerOpensBesideTheGameFilesWhereverTheRunnerStarted"},
    {QORN_OVERLAY_TESTS, QORN_OVERLAY_TEST_DATA, "OverlayWindow.AClickOnPlayGameRequestsPlay"},
};

TEST_F(CallersDesktop, WindowTestsStartedOnItPassAndLeaveItAlone)
{
    XWarpPointer(display, None, root, 0, 0, 0, 0, pointer_x, pointer_y);
    XSync(display, False);

    std::vector<std::pair<std::string, std::string>> variables = user_environment();
    // A Wayland desktop's own names, which the window library would follow before DISPLAY.
    variables.emplace_back("WAYLAND_DISPLAY", wayland.string());
    variables.emplace_back("SDL_VIDEO_DRIVER", "wayland");
    // And its session bus, through which a program would hold off its screen saver.
    variables.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus.string());
    struct Run {
        const WindowTest* test;
        int pid;
        std::optional<int> exit_code;
    };
    std::vector<Run> runs;
    for (const WindowTest& test : window_tests) {
        std::vector<std::pair<std::string, std::string>> own = variables;
        own.emplace_back("QORN_TEST_DATA", test.data);
        const std::string tag = std::to_string(runs.size());
        runs.push_back({&test,
                        test::start_program_in_own_group(test.program, {std::string("--gtest_filter=") + test.name},
                                                         own, {}, folder / ("out-" + tag + ".txt"),
                                                         folder / ("err-" + tag + ".txt")),
                        std::nullopt});
    }

    const auto deadline = std::chrono::steady_clock::now() + window_tests_limit;
    for (bool running = true; running;) {
        look();
        running = false;
        for (Run& run : runs) {
            if (run.exit_code)
                continue;
            int status = 0;
            if (waitpid(run.pid, &status, WNOHANG) == run.pid)
                run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            else
                running = true;
        }
        if (running && std::chrono::steady_clock::now() > deadline) {
            for (Run& run : runs)
                if (!run.exit_code)
                    end_group(run.pid);
            FAIL() << "the window tests did not end within " << window_tests_limit.count() << " s";
        }
        std::this_thread::sleep_for(100ms);
    }
    look();

    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::string out = text_of(folder / ("out-" + std::to_string(i) + ".txt"));
        EXPECT_TRUE(runs[i].exit_code == 0 && out.find(std::string("[       OK ] ") + runs[i].test->name) !=
                                                  std::string::npos)
            << runs[i].test->name << " did not pass (exit code " << runs[i].exit_code.value_or(-1) << "):\n"
            << last_lines(out) << last_lines(text_of(folder / ("err-" + std::to_string(i) + ".txt")));
    }
    std::string seen;
    for (const std::string& line : foreign)
        seen += "\n  " + line;
    EXPECT_TRUE(foreign.empty()) << "on the desktop " << server->display() << ":" << seen;
    Window pointer_root = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    XQueryPointer(display, root, &pointer_root, &child, &x, &y, &window_x, &window_y, &buttons);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(pointer_x, pointer_y)) << "the desktop's pointer moved";
    EXPECT_EQ(wayland_connections, 0) << "connections to the desktop's Wayland display";
    EXPECT_EQ(bus_connections, 0) << "connections to the desktop's session bus";
}

TEST_F(CallersDesktop, AWindowInTheWindowManagersFrameIsFoundWhereItShows)
{
    // A top-level window named with this process's id, as the window library makes one.
    const Window own = XCreateSimpleWindow(display, root, 40, 30, 200, 120, 0, 0, 0);
    const long pid = getpid();
    XChangeProperty(display, own, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display, own, ButtonPressMask | StructureNotifyMask);
    // openbox that has only just taken the desktop may lose a window's first request to be
    // shown; it is asked again until it frames the window.
    bool framed = false;
    for (int ask = 0; ask < 30 && !framed; ++ask) {
        XMapWindow(display, own);
        XSync(display, False);
        for (int i = 0; i < 20 && !framed; ++i) {
            XEvent event;
            if (XCheckTypedWindowEvent(display, own, ReparentNotify, &event))
                framed = event.xreparent.parent != root;
            else
                std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(framed) << "openbox put no frame around the window";

    const ScopedVariable on("DISPLAY", server->display());
    const ScopedVariable authority("XAUTHORITY", cookie.string());
    XScreen screen;
    ASSERT_TRUE(screen.usable());
    const std::optional<XWindowPlace> place = screen.window_of(static_cast<int>(pid), 60s);
    ASSERT_TRUE(place.has_value()) << "the window in openbox's frame was not found";
    EXPECT_EQ(place->window, own);
    EXPECT_EQ(std::make_pair(place->width, place->height), std::make_pair(200, 120));
    Window top = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ASSERT_TRUE(XQueryTree(display, own, &top, &parent, &children, &count));
    if (children != nullptr)
        XFree(children);
    ASSERT_NE(parent, root) << "the window left openbox's frame";

    screen.click(*place, 150, 90);
    std::optional<std::pair<int, int>> pressed;
    for (int i = 0; i < 300 && !pressed; ++i) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, own, ButtonPress, &event))
            pressed = std::make_pair(event.xbutton.x, event.xbutton.y);
        else
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(pressed.has_value()) << "the click did not reach the window";
    EXPECT_EQ(*pressed, std::make_pair(150, 90));
}

} // namespace
} // namespace qorn::test
