/*
 * Drives and inspects other programs' windows through one Xlib connection. A window is found by
 * walking the window tree from the root, by process or by title, and its number or place then goes
 * into the calls that click, focus, close or read pixels. Pointer and key events are injected
 * through the test extension, each followed by a sync so that the server has handled it before any
 * wait begins. Keys still down are remembered in the connection and released when it ends. Callers
 * must see that the connection is usable before they use the rest.
 */
#include "support/x_screen.h"

#include <algorithm>
#include <string>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/private_display.h"

namespace qorn::test {
namespace {

// Long enough for a program that draws only after an event to draw a frame for each step.
constexpr std::chrono::milliseconds pointer_rest(200);
// Between the keys that a test types; a program that takes each key in a frame of its own
// falls behind without losing any.
constexpr std::chrono::milliseconds key_rest(20);

// The programs' windows come and go while they are looked at: a request about one that has
// just gone fails, which is no reason to end the test's process (Xlib's own handler would).
int ignore_error(Display*, XErrorEvent*)
{
    return 0;
}

// Swaps in the ignoring handler for one scope. Xlib keeps a single handler for the whole process,
// so nested scopes must end in reverse order, as local objects do.
class ErrorsIgnored {
public:
    explicit ErrorsIgnored(Display* display) : display_(display), previous_(XSetErrorHandler(ignore_error)) {}
    ~ErrorsIgnored()
    {
        // Errors arrive after the requests that caused them. The sync collects those still on
        // their way while the ignoring handler is in place; without it they would reach the
        // previous one.
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorsIgnored(const ErrorsIgnored&) = delete;
    ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;

private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*);
};

// Gives -1 when the window has no such property or it is not exactly one 32-bit cardinal.
long window_pid(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<const long*>(data);
    if (data != nullptr)
        XFree(data);
    return pid;
}

// Looks at the window itself, then at its children depth first, and stops at the first exact
// match. A window whose children cannot be listed counts as having none.
Window titled(Display* display, Window window, const char* title)
{
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool same = std::string(name) == title;
        XFree(name);
        if (same)
            return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    // The child list belongs to the caller of XQueryTree, so the loop ends through its condition
    // and not by a return, which would skip the XFree below.
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = titled(display, children[i], title);
    if (children != nullptr)
        XFree(children);
    return found;
}

// The shown top-level window of the process `pid` at or below `window`. Without a window
// manager it is a child of the root; a reparenting one puts a frame of its own between the
// two. A window that names its process is a program's top-level window: what lies below it
// is that program's own and is not searched.
std::optional<XWindowPlace> shown_client(Display* display, Window window, Atom property, long pid)
{
    if (const long named = window_pid(display, window, property); named >= 0) {
        XWindowAttributes attributes{};
        if (named != pid || !XGetWindowAttributes(display, window, &attributes) ||
            attributes.map_state != IsViewable)
            return std::nullopt;
        // The position is left at zero, since the attributes give it relative to the parent, which
        // may be a window manager's frame. window_of() fills in the place on the screen.
        return XWindowPlace{window, 0, 0, attributes.width, attributes.height};
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return std::nullopt;
    std::optional<XWindowPlace> found;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = shown_client(display, children[i], property, pid);
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

// Holds the Xlib types that the header only declares by name. A null display means that the
// connection failed.
struct XScreen::Connection {
    Display* display = nullptr;
    bool extension = false;
    // Key codes pressed and not yet released; the destructor lets go of each, so that none stays
    // down after the connection.
    std::vector<KeyCode> held;
};

XScreen::XScreen() : connection_(std::make_unique<Connection>())
{
    // A failure does not throw: the display stays null, which usable() reports and the destructor
    // checks.
    connection_->display = XOpenDisplay(nullptr);
    if (connection_->display == nullptr)
        return;
    int event = 0, error = 0, major = 0, minor = 0;
    connection_->extension = XTestQueryExtension(connection_->display, &event, &error, &major, &minor);
}

XScreen::~XScreen()
{
    if (connection_->display == nullptr)
        return;
    for (KeyCode code : connection_->held)
        XTestFakeKeyEvent(connection_->display, code, False, CurrentTime);
    XSync(connection_->display, False);
    XCloseDisplay(connection_->display);
}

bool XScreen::usable() const
{
    // The other calls hand the display to Xlib unchecked, so this must have been true before them.
    return connection_->display != nullptr && connection_->extension;
}

std::optional<XWindowPlace> XScreen::window_of(int pid, std::chrono::seconds limit)
{
    Display* display = connection_->display;
    const ErrorsIgnored ignored(display);
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(display);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Looks anew about every 50 ms, because the program may still be starting. The steady clock
    // keeps the limit true when the system time is changed. With a limit of zero the loop ends
    // without a look.
    while (std::chrono::steady_clock::now() < deadline) {
        Window child = 0;
        // The window's own corner (0, 0) is translated to root coordinates, which holds with or
        // without a frame. If the window goes between the two calls, the translation fails and the
        // loop tries again.
        if (std::optional<XWindowPlace> place = shown_client(display, root, property, pid);
            place && XTranslateCoordinates(display, static_cast<Window>(place->window), root, 0, 0, &place->x,
                                           &place->y, &child))
            return place;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::uint64_t XScreen::window_titled(const char* title)
{
    return titled(connection_->display, DefaultRootWindow(connection_->display), title);
}

std::optional<std::pair<std::string, std::string>> XScreen::window_class(std::uint64_t window)
{
    Display* display = connection_->display;
    const ErrorsIgnored ignored(display);
    XClassHint hint{};
    if (XGetClassHint(display, static_cast<Window>(window), &hint) == 0)
        return std::nullopt;
    // The names are copied before Xlib's strings are freed; a missing one becomes an empty string.
    std::pair<std::string, std::string> names(hint.res_name != nullptr ? hint.res_name : "",
                                              hint.res_class != nullptr ? hint.res_class : "");
    if (hint.res_name != nullptr)
        XFree(hint.res_name);
    if (hint.res_class != nullptr)
        XFree(hint.res_class);
    return names;
}

int XScreen::process_of(std::uint64_t window)
{
    Display* display = connection_->display;
    const ErrorsIgnored ignored(display);
    const long pid = window_pid(display, static_cast<Window>(window), XInternAtom(display, "_NET_WM_PID", False));
    // Both the -1 of a window without the property and a stored 0 come back as 0.
    return pid > 0 ? static_cast<int>(pid) : 0;
}

// This only asks: the program may take its time or refuse, and the call does not wait for the
// window to go.
void XScreen::close(std::uint64_t window)
{
    Display* display = connection_->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const ErrorsIgnored ignored(display);
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it selected.
    XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    XSync(display, False);
}

// The point is relative to the window: (10, 20) in a window at (100, 50) is (110, 70) on the
// screen. The place is the one found earlier, so it must be looked up again if the window has
// moved. The three rests make the call last at least 600 ms.
void XScreen::click(const XWindowPlace& window, int x, int y)
{
    Display* display = connection_->display;
    XTestFakeMotionEvent(display, DefaultScreen(display), window.x + x, window.y + y, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(pointer_rest);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(pointer_rest);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(pointer_rest);
}

bool XScreen::focus(std::uint64_t window)
{
    Display* display = connection_->display;
    {
        // The inner scope ends with a sync, so a refusal, such as for a window that is not shown,
        // is swallowed before the server is asked who has the focus. That answer, not the request,
        // decides the result.
        const ErrorsIgnored ignored(display);
        XSetInputFocus(display, static_cast<Window>(window), RevertToParent, CurrentTime);
    }
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    return focused == static_cast<Window>(window);
}

void XScreen::press(const char* name, bool down)
{
    const KeyCode code = XKeysymToKeycode(connection_->display, XStringToKeysym(name));
    XTestFakeKeyEvent(connection_->display, code, down ? True : False, CurrentTime);
    XSync(connection_->display, False);
    std::vector<KeyCode>& held = connection_->held;
    // A key pressed twice is listed twice, but one release removes both entries.
    if (down)
        held.push_back(code);
    else
        held.erase(std::remove(held.begin(), held.end(), code), held.end());
}

void XScreen::tap(const char* name, bool shift)
{
    // Shift goes down before the key and comes up after it, so both the press and the release of
    // the key happen under it.
    if (shift)
        press("Shift_L", true);
    press(name, true);
    press(name, false);
    if (shift)
        press("Shift_L", false);
    std::this_thread::sleep_for(key_rest);
}

void XScreen::type(const std::string& text)
{
    Display* display = connection_->display;
    for (const char c : text) {
        // The keysyms of printable ASCII are its codes.
        const auto symbol = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(display, symbol);
        // Shift is needed when the key's plain symbol is not the wanted one: the key for A gives a
        // without it, so A is typed shifted and a is not.
        const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        // tap() takes names, and a symbol's name can differ from its character: a blank is called
        // space.
        tap(XKeysymToString(symbol), shift);
    }
}

std::vector<std::uint32_t> XScreen::pixels(const XWindowPlace& window, int x, int y, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    const ErrorsIgnored ignored(connection_->display);
    // The rectangle is relative to the window, so the stored screen position plays no part. The
    // read fails, and the result is empty, when the window is not shown or the rectangle reaches
    // beyond it.
    XImage* image = XGetImage(connection_->display, static_cast<Window>(window.window), x, y,
                              static_cast<unsigned int>(width), static_cast<unsigned int>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

bool x_screen_usable(std::string& why)
{
    // The display must be set up first, because the XScreen below connects to whatever $DISPLAY
    // names at that moment. That connection is a temporary one and closes at once.
    if (!ensure_x_display(1920, 1080)) {
        why = no_private_display;
        return false;
    }
    if (!XScreen().usable()) {
        why = "the X display has no test extension";
        return false;
    }
    return true;
}

} // namespace qorn::test
