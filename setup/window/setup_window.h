#pragma once
// The setup's one window, for an installation or an uninstallation. The player picks a disc
// image and a folder and presses Install; the job then runs on a thread of its own while the
// window shows its step, percentage, status and elapsed time, offers cancellation, and after
// success offers to play. The window thread never waits for the job: the job publishes its
// progress into the shared state, and a 100 ms timer compares that with what the window
// showed last and repaints only what changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "setup_context.h"

namespace qorn::setup {

// The commands of the window's buttons.
enum class SetupCommand { browse_image = 101, browse_folder = 102, primary = 103, close = 104 };

// What the controls show and whether they take input; the window thread's own.
struct SetupControls {
    std::string image_text;
    std::string folder_text;
    bool keep_copy = true;
    bool desktop_shortcut = false;
    bool inputs_visible = true;
    bool inputs_enabled = true;
    bool primary_enabled = false;
    bool close_enabled = true;
    std::string primary_text = "Install";
    std::string close_text = "Close";
    std::uint32_t progress_position = 0;
};

// The window's behaviour, apart from how it is drawn.
class SetupWindow {
public:
    explicit SetupWindow(SetupContext& context);

    // The boxes' first values: the uninstalled folder, or for an installation the default
    // folder, or the registered installation with its image and choices.
    void load_initial_values();

    bool setup_inputs_ready() const;
    void update_primary_button();
    void timer_tick();
    void command(SetupCommand command);
    void close_request();
    // A stop signal: the window closes as soon as no job runs, and an install is cancelled
    // while it still can be (an uninstall, and an install past its last chance, run to their end).
    void stop_request();
    // A failure while the window handles something: shown in its error line.
    void show_error(const std::string& message);
    void invalidate_progress_area();

    bool closed() const { return closed_; }
    bool progress_invalid() const { return progress_invalid_; }
    void validate() { progress_invalid_ = false; }
    std::uint64_t repaint_count() const { return repaint_count_; }
    bool uninstall_window() const;

    SetupControls controls;

    // Starts the job's thread and keeps it as the state's worker; a test replaces it to make
    // the start fail.
    std::function<void(std::function<void()>)> start_thread;
    // Asks the player for a path (a folder when `folder` is set); the answer comes later
    // through `choose_path`. Without it the Browse buttons do nothing.
    std::function<void(bool folder)> pick_setup_path;
    void choose_path(bool folder, const std::string& path);

private:
    void start_setup_job();
    void play();

    SetupContext& context_;
    SetupUiState& state_;
    std::uint64_t last_generation_ = 0;
    std::uint64_t last_elapsed_ = 0;
    std::uint64_t repaint_count_ = 0;
    bool progress_invalid_ = true;
    bool closed_ = false;
    bool stopping_ = false;
};

// Runs the window until it closes; with a `preview` path it is never shown, but drawn into
// that picture file instead, which is described beside it.
void run_setup_window(const std::filesystem::path& preview, SetupContext& context);

} // namespace qorn::setup
