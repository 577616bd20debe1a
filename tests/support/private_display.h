#pragma once
// An X server for tests that need real windows: the display given in DISPLAY when there is
// one, otherwise a private Xvfb of the test's own (kept from resetting between the tests of
// one process and ended through its process id). Neither: not usable, and the test skips.
#include <string>

#include <sys/types.h>

namespace qorn::test {

class PrivateDisplay {
public:
    // The screen of a private server, as Xvfb takes it ("WIDTHxHEIGHTxDEPTH").
    explicit PrivateDisplay(const char* screen = "320x240x24");
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    bool usable() const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace qorn::test
