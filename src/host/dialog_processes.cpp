#include "host/dialog_processes.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/process.h"

namespace qorn::host {

namespace {

// Dialogs shown and not yet answered; read by the stop handler.
std::atomic<int> unanswered{0};

} // namespace

void note_file_dialog_shown()
{
    unanswered.fetch_add(1, std::memory_order_acq_rel);
}

void note_file_dialog_answered()
{
    unanswered.fetch_sub(1, std::memory_order_acq_rel);
}

void end_open_file_dialogs()
{
    if (unanswered.load(std::memory_order_acquire) == 0)
        return;
    // The zenity of a file dialog is the child started with the argument that asks for one.
    if (signal_child_processes("--file-selection", SIGTERM) == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (unanswered.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace qorn::host
