#pragma once
// Real key presses for a window on the X display, through the server's test extension; kept
// apart from the test's own headers, whose names the X headers' macros would clash with.
#include <cstdint>
#include <memory>

namespace qorn::test {

class XKeys {
public:
    // Connects to $DISPLAY; `usable` is false when the server has no test extension.
    XKeys();
    ~XKeys();
    XKeys(const XKeys&) = delete;
    XKeys& operator=(const XKeys&) = delete;
    bool usable() const;
    // Gives the keyboard to the X window with this number.
    void focus(std::uint64_t window);
    // The number of a window on the display with this title; 0 when there is none.
    std::uint64_t window_titled(const char* title);
    // A key by its X name ("a", "space"); a held key is released again with the connection.
    void press(const char* name, bool down);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace qorn::test
