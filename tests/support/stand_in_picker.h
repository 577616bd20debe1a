#pragma once
// A zenity that stands in for the desktop's file picker, which the window library runs where
// no desktop portal answers (the caller points the session bus at nothing). Each start
// records its arguments and its process id, then waits until the test answers for the
// player: with a path, which it prints as zenity does for a choice, or with nothing, which it
// ends with exit code 1 as zenity does for Cancel and Escape.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qorn::test {

class StandInPicker {
public:
    // The stand-in and what it records live in `folder`, which it makes.
    explicit StandInPicker(const std::filesystem::path& folder);
    // Ends a stand-in that still waits.
    ~StandInPicker();
    StandInPicker(const StandInPicker&) = delete;
    StandInPicker& operator=(const StandInPicker&) = delete;

    // For the program that is to find it: PATH holds the stand-in alone, and the session bus
    // leads nowhere.
    std::vector<std::pair<std::string, std::string>> variables() const;

    // Waits until a stand-in has started and waits for its answer; false after `limit`.
    bool wait_for_start(std::chrono::seconds limit);
    // The waiting stand-in's process id and arguments.
    int pid() const;
    std::vector<std::string> arguments() const;
    // The player's answer, an empty path for Cancel; returns when the stand-in has ended, which
    // makes room for the next start.
    void answer(const std::string& path);

private:
    std::filesystem::path folder_;
};

} // namespace qorn::test
