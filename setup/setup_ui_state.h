#pragma once
// The record where the setup's window, its job thread and the progress of an installation or
// uninstallation meet. The command line fills some fields before a window exists, the job
// writes its progress into it, and the window reads it on its timer and paints from it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qorn::setup {

struct SetupUiState {
    // Guards phase, error, percent, stage, busy, done and generation; every writer of them
    // increments generation while holding it, so that a reader sees whether anything changed.
    std::mutex lock;
    std::string phase = "Choose your game image and installation folder.";
    std::string error;
    std::uint32_t percent = 0;
    std::uint32_t stage = 0;
    bool busy = false;
    bool done = false;
    std::uint64_t generation = 1;

    // Asks the running installation to stop; written by exchange, read by the installation.
    std::atomic<bool> cancel_requested{false};
    // 101 never triggers: percentages run from 0 to 100.
    std::uint32_t cancel_after_percent = 101;

    // Written on the window thread only, or before the window exists.
    bool uninstall_mode = false;
    std::filesystem::path uninstall_target;
    std::uint32_t preview_dpi = 0;
    std::uint32_t dpi = 96;
    std::uint64_t start_tick = 0;
    std::thread worker;
};

// The one record of the process.
SetupUiState& setup_ui_state();

// Milliseconds of a clock that never goes back.
std::uint64_t current_tick();

// Stores the step, its percentage and the status text, writes an "install_progress" record
// to the event log, and asks for cancellation once step 3 has reached the cancellation
// percentage of the command line.
void report_install_progress(SetupUiState& state, std::uint32_t stage, std::uint32_t percent, std::string_view phase);

} // namespace qorn::setup
