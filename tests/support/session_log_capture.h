#pragma once
// The session log of a test program, opened once in a private state folder, and the lines
// written to it while one capture lives.
#include <cstdint>
#include <filesystem>
#include <string>

namespace qorn::test {

class SessionLogCapture {
public:
    // Opens the log when no other code of the process has; then the test cannot see it and
    // `usable` is false.
    SessionLogCapture();
    bool usable() const { return !path_.empty(); }
    // What was written since the capture began.
    std::string text() const;

private:
    std::filesystem::path path_;
    std::uintmax_t start_ = 0;
};

} // namespace qorn::test
