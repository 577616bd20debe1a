/*
 * Sends key presses through the X server as if they were typed, over one display connection that
 * the constructor opens and the other methods share. Callers check usable before anything else,
 * because the rest needs an open display, then focus a window and press keys. Keys still down are
 * remembered, so that the destructor can release them.
 */
#include "x_keys.h"

#include <algorithm>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qorn::test {

struct XKeys::Connection {
    Display* display = nullptr;
    bool extension = false;
    std::vector<KeyCode> held;
};

XKeys::XKeys() : connection_(std::make_unique<Connection>())
{
    connection_->display = XOpenDisplay(nullptr);
    if (connection_->display == nullptr)
        return;
    int event = 0, error = 0, major = 0, minor = 0;
    connection_->extension = XTestQueryExtension(connection_->display, &event, &error, &major, &minor);
}

XKeys::~XKeys()
{
    if (connection_->display == nullptr)
        return;
    // Key state belongs to the server, so a key left down here would stay down for other clients.
    for (KeyCode code : connection_->held)
        XTestFakeKeyEvent(connection_->display, code, False, CurrentTime);
    XSync(connection_->display, False);
    XCloseDisplay(connection_->display);
}

bool XKeys::usable() const
{
    return connection_->display != nullptr && connection_->extension;
}

void XKeys::focus(std::uint64_t window)
{
    XSetInputFocus(connection_->display, static_cast<Window>(window), RevertToParent, CurrentTime);
    XSync(connection_->display, False);
}

namespace {

// Searches depth first, the window itself before its children, and stops at the first exact match;
// 0 means none.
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
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = titled(display, children[i], title);
    // The child list is Xlib's allocation and is freed only after the recursion has read it.
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

std::uint64_t XKeys::window_titled(const char* title)
{
    return titled(connection_->display, DefaultRootWindow(connection_->display), title);
}

void XKeys::press(const char* name, bool down)
{
    const KeyCode code = XKeysymToKeycode(connection_->display, XStringToKeysym(name));
    XTestFakeKeyEvent(connection_->display, code, down ? True : False, CurrentTime);
    // Waits until the server has handled the key, so the event exists when press returns.
    XSync(connection_->display, False);
    std::vector<KeyCode>& held = connection_->held;
    // A release drops every entry of the key, so two presses and one release leave nothing held.
    if (down)
        held.push_back(code);
    else
        held.erase(std::remove(held.begin(), held.end(), code), held.end());
}

} // namespace qorn::test
